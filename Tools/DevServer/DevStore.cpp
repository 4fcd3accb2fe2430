/*
 * Keeps JSON documents and named byte strings in two SQLite tables over one connection. A document
 * is turned to text on the way in and parsed again on the way out, so callers get values of their
 * own and must put a changed one back. Each call prepares its SQL, binds, steps and finalizes
 * while holding one mutex, which the connection needs because it is opened without SQLite's own
 * locking.
 */
#include "Tools/DevServer/DevStore.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <sqlite3.h>

namespace {

// Finalizes its statement at scope end. Callers declare it after the lock guard, so it is
// destroyed first, with the mutex still held.
struct Statement {
    sqlite3_stmt* stmt { nullptr };
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    // Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the text, so a
    // temporary may be passed.
    void bind(int index, const std::string& text) { sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT); }
    std::string column(int index)
    {
        // The text is fetched before its byte count, since fetching may convert the value and
        // change the length.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, index))) : std::string();
    }
};

// Fragments are allowed so that a bare "null" or number parses too; unreadable text becomes a null
// value.
Value parse(const std::string& text)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(text, NSJSONReadingAllowFragments);
    return parsed.ok() ? parsed.value() : Value::null();
}

} // namespace

Result<std::unique_ptr<DevStore>> DevStore::open(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Error::make("DevStore", 1, "cannot open " + path + ": " + message);
    }
    const char* schema = "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE IF NOT EXISTS docs (kind TEXT NOT NULL, id TEXT NOT NULL, json TEXT NOT NULL,"
                         " seq INTEGER NOT NULL, PRIMARY KEY (kind, id));"
                         "CREATE TABLE IF NOT EXISTS files (name TEXT PRIMARY KEY, bytes BLOB NOT NULL);";
    char* message = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "schema failed";
        sqlite3_free(message);
        sqlite3_close(db);
        return Error::make("DevStore", 2, text);
    }
    return std::unique_ptr<DevStore>(new DevStore(db));
}

// SQLite refuses to close while statements are open; here each one ends with the call that made
// it.
DevStore::~DevStore() { sqlite3_close(_db); }

// With seq 1, 2, 3 in a kind, a new id gets 4, while putting the second again leaves it at 2.
void DevStore::put(const std::string& kind, const std::string& id, const Value& document)
{
    auto json = NSJSONSerialization::stringWithJSONObject(document);
    std::lock_guard guard(_lock);
    // Updates keep their place in the list; new documents go last.
    Statement statement(_db,
        "INSERT INTO docs (kind, id, json, seq) VALUES (?1, ?2, ?3,"
        " (SELECT COALESCE(MAX(seq), 0) + 1 FROM docs WHERE kind = ?1))"
        " ON CONFLICT (kind, id) DO UPDATE SET json = excluded.json");
    statement.bind(1, kind);
    statement.bind(2, id);
    // A document that cannot be serialized is stored as "null", so get() returns a null value for
    // it, not nullopt.
    statement.bind(3, json.ok() ? json.value() : "null");
    sqlite3_step(statement.stmt);
}

std::optional<Value> DevStore::get(const std::string& kind, const std::string& id) const
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "SELECT json FROM docs WHERE kind = ?1 AND id = ?2");
    statement.bind(1, kind);
    statement.bind(2, id);
    if (sqlite3_step(statement.stmt) != SQLITE_ROW)
        return std::nullopt;
    return parse(statement.column(0));
}

std::vector<Value> DevStore::list(const std::string& kind) const
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "SELECT json FROM docs WHERE kind = ?1 ORDER BY seq");
    statement.bind(1, kind);
    std::vector<Value> documents;
    while (sqlite3_step(statement.stmt) == SQLITE_ROW)
        documents.push_back(parse(statement.column(0)));
    return documents;
}

bool DevStore::remove(const std::string& kind, const std::string& id)
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "DELETE FROM docs WHERE kind = ?1 AND id = ?2");
    statement.bind(1, kind);
    statement.bind(2, id);
    sqlite3_step(statement.stmt);
    // The change count belongs to the connection, so it is read before the lock is released.
    return sqlite3_changes(_db) > 0;
}

size_t DevStore::count(const std::string& kind) const
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "SELECT COUNT(*) FROM docs WHERE kind = ?1");
    statement.bind(1, kind);
    return sqlite3_step(statement.stmt) == SQLITE_ROW ? size_t(sqlite3_column_int64(statement.stmt, 0)) : 0;
}

void DevStore::putFile(const std::string& name, const std::string& bytes)
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "INSERT OR REPLACE INTO files (name, bytes) VALUES (?1, ?2)");
    statement.bind(1, name);
    sqlite3_bind_blob(statement.stmt, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_step(statement.stmt);
}

std::optional<std::string> DevStore::file(const std::string& name) const
{
    std::lock_guard guard(_lock);
    Statement statement(_db, "SELECT bytes FROM files WHERE name = ?1");
    statement.bind(1, name);
    if (sqlite3_step(statement.stmt) != SQLITE_ROW)
        return std::nullopt;
    auto bytes = static_cast<const char*>(sqlite3_column_blob(statement.stmt, 0));
    // SQLite returns a null pointer for an empty blob, so an empty file comes back as an empty
    // string, while nullopt means no such name.
    return std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(statement.stmt, 0)));
}
