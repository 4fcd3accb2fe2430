#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include "Platform/CoreData/CoreDataErrors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace {

// SQLite's memory statistics take a process-wide mutex around each of its allocations (several per
// statement run, thousands per save); nothing here reads them. Set at load, before the library's
// first use, which is the only time it can be set.
[[maybe_unused]] const int sqliteStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

std::string tableName(const NSEntityDescription& entity)
{
    return "\"Z_" + entity.name() + "\"";
}
std::string joinTableName(const NSEntityDescription& entity, const NSRelationshipDescription& r)
{
    return "\"Z_" + entity.name() + "_" + r.name + "\"";
}
std::string column(const std::string& name)
{
    return "\"Z" + name + "\"";
}

// The highest row number ever given to the entity: the larger of its table's highest row and
// the number kept in Z_PRIMARYKEY (rows deleted since, or a file written before the table).
std::string highestRowSQL(const NSEntityDescription& entity)
{
    return "SELECT MAX(COALESCE((SELECT MAX(Z_PK) FROM " + tableName(entity)
        + "), 0), COALESCE((SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '" + entity.name() + "'), 0))";
}

const char* sqlType(NSAttributeType type)
{
    switch (type) {
    case NSAttributeType::String:
        return "TEXT";
    case NSAttributeType::Double:
    case NSAttributeType::Date:
        return "REAL";
    case NSAttributeType::Binary:
        return "BLOB";
    default:
        return "INTEGER";
    }
}

// `kept`: the value outlives the statement's run, so SQLite need not copy text and bytes.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v, bool kept = false)
{
    auto lifetime = kept ? SQLITE_STATIC : SQLITE_TRANSIENT;
    if (v.isNil()) {
        sqlite3_bind_null(stmt, index);
    } else if (auto s = v.string()) {
        sqlite3_bind_text(stmt, index, s->data(), int(s->size()), lifetime);
    } else if (v.isInteger() || v.isBoolean()) {
        sqlite3_bind_int64(stmt, index, v.intValue());
    } else if (auto d = v.date()) {
        sqlite3_bind_double(stmt, index, d->timeIntervalSince1970);
    } else if (v.isReal()) {
        sqlite3_bind_double(stmt, index, *v.real());
    } else if (auto data = v.data()) {
        sqlite3_bind_blob(stmt, index, data->length() ? data->bytes() : reinterpret_cast<const uint8_t*>(""),
            int(data->length()), lifetime);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

Value readColumn(sqlite3_stmt* stmt, int index, NSAttributeType type)
{
    int kind = sqlite3_column_type(stmt, index);
    if (kind == SQLITE_NULL)
        return Value::null();
    switch (type) {
    case NSAttributeType::String: {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        return Value(std::string(text ? text : "", size_t(sqlite3_column_bytes(stmt, index))));
    }
    case NSAttributeType::Boolean:
        return Value(sqlite3_column_int64(stmt, index) != 0);
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        return Value(int64_t(sqlite3_column_int64(stmt, index)));
    case NSAttributeType::Double:
        return Value(sqlite3_column_double(stmt, index));
    case NSAttributeType::Date:
        return Value(Date::fromTimeIntervalSince1970(sqlite3_column_double(stmt, index)));
    case NSAttributeType::Binary: {
        auto bytes = sqlite3_column_blob(stmt, index);
        return Value(Data(bytes, size_t(sqlite3_column_bytes(stmt, index))));
    }
    }
    return Value::null();
}

// A binding as part of a query's key: its kind as bound, then its content.
std::string bindingKey(const Value& v)
{
    std::string key(1, '\x1f');
    if (v.isNil()) {
        key += 'n';
    } else if (auto s = v.string()) {
        key += 's' + std::to_string(s->size()) + ':' + *s;
    } else if (v.isInteger() || v.isBoolean()) {
        key += 'i' + std::to_string(v.intValue());
    } else if (v.isDate() || v.isReal()) {
        double d = v.date() ? v.date()->timeIntervalSince1970 : *v.real();
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "r%a", d);
        key += buffer;
    } else if (auto data = v.data()) {
        key += 'b' + std::to_string(data->length()) + ':' + data->toString();
    } else {
        key += 'n';
    }
    return key;
}

// A save's changes are read ahead of their writing, while SQLite writes the ones before: the
// objects, IDs, values and texts were last written by another thread, and waiting for each of
// them in turn was most of the binding's time. Three steps, each needing the one before landed:
// the object's fields, then its ID and value array, then the texts and data the values hold.
void prefetchObject(const NSPersistentStoreCoordinator::Change& c)
{
    __builtin_prefetch(c.objectID);
    __builtin_prefetch(c.values);
}

void prefetchIDAndValues(const NSPersistentStoreCoordinator::Change& c)
{
    __builtin_prefetch(c.objectID->get());
    if (!c.values)
        return;
    auto bytes = reinterpret_cast<const char*>(c.values->data());
    for (size_t offset = 0; offset < c.values->size() * sizeof(Value); offset += 64)
        __builtin_prefetch(bytes + offset);
}

void prefetchValueContents(const NSPersistentStoreCoordinator::Change& c)
{
    if (!c.values)
        return;
    for (auto& v : *c.values)
        if (auto s = v.string())
            __builtin_prefetch(s->data());
        else if (auto data = v.data())
            __builtin_prefetch(data);
}

// Queries of fewer rows are cheaper to read again than to check.
constexpr size_t kSnapshotRows = 16;
// A data version no store has: the query is known to be large, its rows are not kept yet.
constexpr int64_t kNotKept = -1;

// What every call that needs the file answers before a store is added or after it is removed.
Error noStoreError()
{
    return Error::make(
        NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The coordinator has no store");
}

} // namespace

namespace {
alignas(16) char unusedRowMark; // only its address is used
} // namespace
NSManagedObject* const NSPersistentStoreCoordinator::unusedRow
    = reinterpret_cast<NSManagedObject*>(&unusedRowMark);

std::shared_ptr<NSPersistentStoreCoordinator> NSPersistentStoreCoordinator::make(
    std::shared_ptr<NSManagedObjectModel> model)
{
    return std::shared_ptr<NSPersistentStoreCoordinator>(new NSPersistentStoreCoordinator(std::move(model)));
}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator()
{
    std::lock_guard guard(_lock);
    closeLocked();
}

void NSPersistentStoreCoordinator::closeLocked()
{
    _snapshots.clear();
    _fetchStatements.clear();
    _writeSQL.clear();
    for (auto& [sql, stmt] : _statements)
        sqlite3_finalize(stmt);
    _statements.clear();
    if (_db)
        sqlite3_close_v2(_db);
    _db = nullptr;
    _opened = false;
}

Error NSPersistentStoreCoordinator::sqliteError(const std::string& what) const
{
    int code = _db ? sqlite3_extended_errcode(_db) : SQLITE_CANTOPEN;
    std::string message = what + ": " + (_db ? sqlite3_errmsg(_db) : "cannot open");
    auto userInfo = Value::makeDictionary({ { NSLocalizedDescriptionKey, message },
        { NSSQLiteErrorDomain, int64_t(code) }, { NSFilePathErrorKey, _path } });
    long errorCode = (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT
        ? NSPersistentStoreOpenError
        : NSSQLiteError;
    return Error(NSCocoaErrorDomain, errorCode, userInfo);
}

Result<void> NSPersistentStoreCoordinator::execute(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        return sqliteError(sql);
    }
    return {};
}

Result<sqlite3_stmt*> NSPersistentStoreCoordinator::statement(const std::string& sql)
{
    if (!_db)
        return noStoreError();
    auto it = _statements.find(sql);
    if (it != _statements.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(_db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return sqliteError("prepare");
    _statements.emplace(sql, stmt);
    return stmt;
}

Result<sqlite3_stmt*> NSPersistentStoreCoordinator::statement(WriteStatement& write)
{
    if (!write.stmt) {
        auto prepared = statement(write.sql);
        if (prepared)
            write.stmt = *prepared;
        return prepared;
    }
    // Every write binds each of its parameters before it runs: no binding is cleared.
    sqlite3_reset(write.stmt);
    return write.stmt;
}

Result<void> NSPersistentStoreCoordinator::addPersistentStoreWithType(
    const std::string& type, const std::string& path)
{
    std::lock_guard guard(_lock);
    if (type != NSSQLiteStoreType)
        return Error::make(
            NSCocoaErrorDomain, NSPersistentStoreInvalidTypeError, "Unsupported store type " + type);
    if (_db)
        return Error::make(
            NSCocoaErrorDomain, NSPersistentStoreOpenError, "The coordinator already has a store");
    _path = path;
    if (sqlite3_open_v2(
            path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        auto error = sqliteError("open " + path);
        closeLocked();
        return error;
    }
    _opened = true;
    // Opening may wait for another connection's lock only as long as its caller allows (a launch
    // on the main thread does not wait long); the store's reads wait longer once it is open.
    sqlite3_busy_timeout(_db, int(_openBusyTimeout * 1000));
    auto fail = [&](Error error) -> Result<void> {
        closeLocked();
        return error;
    };
    // A file this process may not write (its mode, a read-only file system) opens read-only:
    // refused, so that no save fails later on a store that seemed to open.
    if (sqlite3_db_readonly(_db, "main") == 1)
        return fail(Error(NSCocoaErrorDomain, NSSQLiteError,
            Value::makeDictionary({ { NSLocalizedDescriptionKey, "open " + path + ": the file is read-only" },
                { NSSQLiteErrorDomain, int64_t(SQLITE_READONLY) }, { NSFilePathErrorKey, path } })));
    // Reading the schema is the first touch of the file: a file that is no database fails here.
    if (auto r = execute("PRAGMA journal_mode=WAL"); !r)
        return fail(r.error());
    if (auto r = execute("PRAGMA synchronous=NORMAL"); !r)
        return fail(r.error());
    auto tables = statement("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    if (!tables)
        return fail(tables.error());
    if (sqlite3_step(*tables) != SQLITE_ROW)
        return fail(sqliteError("read schema"));
    int64_t tableCount = sqlite3_column_int64(*tables, 0);
    sqlite3_reset(*tables);
    if (tableCount == 0) {
        if (auto r = createSchema(); !r)
            return fail(r.error());
    } else {
        // A database without the metadata table is another program's: no model of ours. Any
        // other failure to read it (busy, I/O) says nothing about the model and is reported.
        auto meta = statement("SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'model'");
        std::string hash;
        if (!meta && (sqlite3_extended_errcode(_db) & 0xff) != SQLITE_ERROR)
            return fail(meta.error());
        if (meta) {
            int stepped = sqlite3_step(*meta);
            if (stepped == SQLITE_ROW) {
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(*meta, 0));
                hash = text ? text : "";
            } else if (stepped != SQLITE_DONE) {
                return fail(sqliteError("read the model"));
            }
            sqlite3_reset(*meta);
        }
        if (hash != _model->versionHash())
            return fail(Error(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                Value::makeDictionary(
                    { { NSLocalizedDescriptionKey, "The store at " + path + " was made for another model" },
                        { NSFilePathErrorKey, path } })));
    }
    if (auto r = keepHighestRows(); !r)
        return fail(r.error());
    _selectLists.clear();
    _readLists.clear();
    _writeSQL.clear();
    _nextRowID.clear();
    for (auto& entity : _model->entities()) {
        std::string list;
        for (auto& a : entity->attributes())
            list += ", " + column(a.name);
        for (auto& r : entity->relationships())
            if (!r.toMany)
                list += ", " + column(r.name);
        _selectLists.push_back("Z_PK" + list);
        _readLists.push_back("Z_PK, Z_OPT" + list);
        // A save's statements, the same text for every row.
        std::string insert
            = "INSERT INTO " + tableName(*entity) + " (" + _selectLists.back() + ", Z_OPT) VALUES (?";
        std::string update = "UPDATE " + tableName(*entity) + " SET Z_OPT = Z_OPT + 1";
        // Numbered like the full update's parameters, so that both bind alike. SQLite rewrites
        // an index's entry for every column set, even to the same value; this one sets the
        // other columns and only where the indexed ones already equal the new values. Left out
        // for a column without affinity (BLOB), where values comparing equal (1 and 1.0) are
        // stored differently.
        std::string keeping = update, indexedEqual;
        bool indexedBlob = false;
        int parameter = 0;
        for (auto& a : entity->attributes()) {
            insert += ", ?";
            update += ", " + column(a.name) + " = ?";
            auto number = std::to_string(++parameter);
            if (!a.indexed)
                keeping += ", " + column(a.name) + " = ?" + number;
            else if (a.attributeType == NSAttributeType::Binary)
                indexedBlob = true;
            else
                indexedEqual += " AND " + column(a.name) + " IS ?" + number;
        }
        for (auto& r : entity->relationships())
            if (!r.toMany) {
                insert += ", ?";
                update += ", " + column(r.name) + " = ?";
                keeping += ", " + column(r.name) + " = ?" + std::to_string(++parameter);
            }
        bool canKeep = !indexedEqual.empty() && !indexedBlob;
        // Only while the row is at the version the change went on (the last parameter; 0 for
        // any version): a row another connection wrote since is left alone and reported.
        auto expected = "?" + std::to_string(parameter + 2);
        auto atVersion = " AND (" + expected + " = 0 OR Z_OPT = " + expected + ")";
        // No RETURNING: SQLite opens a temporary table per row for it; the version is read by
        // the row's number in the same transaction instead.
        WriteSQL write { { insert + ", 1)" }, { update + " WHERE Z_PK = ?" + atVersion },
            { "DELETE FROM " + tableName(*entity) + " WHERE Z_PK = ?1 AND (?2 = 0 OR Z_OPT = ?2)" },
            { canKeep ? keeping + " WHERE Z_PK = ?" + std::to_string(parameter + 1) + atVersion + indexedEqual
                      : std::string() },
            { "SELECT Z_OPT FROM " + tableName(*entity) + " WHERE Z_PK = ?" }, {}, {}, {} };
        for (auto& other : _model->entities())
            for (auto& r : other->relationships()) {
                if (!r.toMany)
                    continue;
                bool owner = other.get() == entity.get(),
                     target = r.destinationEntityIndex == entity->index();
                if (owner || target)
                    write.removeLinks.push_back({ "DELETE FROM " + joinTableName(*other, r) + " WHERE "
                        + (owner && target ? "Z_OWNER = ?1 OR Z_TARGET = ?1"
                                : owner    ? "Z_OWNER = ?1"
                                           : "Z_TARGET = ?1") });
            }
        for (auto& r : entity->relationships()) {
            auto join = r.toMany ? joinTableName(*entity, r) : std::string();
            write.clearLinks.push_back(
                { r.toMany ? "DELETE FROM " + join + " WHERE Z_OWNER = ?" : std::string() });
            write.addLink.push_back(
                { r.toMany ? "INSERT INTO " + join + " (Z_OWNER, Z_TARGET, Z_ORD) VALUES (?, ?, ?)"
                           : std::string() });
        }
        _writeSQL.push_back(std::move(write));
        auto max = statement(highestRowSQL(*entity));
        if (!max || sqlite3_step(*max) != SQLITE_ROW)
            return fail(max ? sqliteError("read rows") : max.error());
        _nextRowID.push_back(sqlite3_column_int64(*max, 0) + 1);
        sqlite3_reset(*max);
    }
    sqlite3_busy_timeout(_db, 5000);
    return {};
}

Result<void> NSPersistentStoreCoordinator::keepHighestRows()
{
    // A file made before the numbers were kept gets the table, each entity starting from its
    // highest row (what was deleted above it before is not known any more).
    auto count = statement("SELECT count(*) FROM Z_PRIMARYKEY");
    int64_t kept = 0;
    if (count) {
        kept = sqlite3_step(*count) == SQLITE_ROW ? sqlite3_column_int64(*count, 0) : 0;
        sqlite3_reset(*count);
    }
    if (kept == int64_t(_model->entities().size()))
        return {};
    std::string sql = "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS Z_PRIMARYKEY (Z_NAME TEXT PRIMARY KEY, "
                      "Z_MAX INTEGER);";
    for (auto& entity : _model->entities())
        sql += "INSERT OR IGNORE INTO Z_PRIMARYKEY SELECT '" + entity->name()
            + "', COALESCE(MAX(Z_PK), 0) FROM " + tableName(*entity) + ";";
    sql += "COMMIT;";
    auto r = execute(sql);
    if (!r)
        (void)execute("ROLLBACK");
    return r;
}

Result<void> NSPersistentStoreCoordinator::createSchema()
{
    std::string sql = "BEGIN; CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT);"
                      "INSERT INTO Z_METADATA VALUES ('model', '"
        + _model->versionHash() + "');";
    for (auto& entity : _model->entities()) {
        sql += "CREATE TABLE " + tableName(*entity) + " (Z_PK INTEGER PRIMARY KEY, Z_OPT INTEGER";
        for (auto& a : entity->attributes())
            sql += ", " + column(a.name) + " " + sqlType(a.attributeType);
        for (auto& r : entity->relationships())
            if (!r.toMany)
                sql += ", " + column(r.name) + " INTEGER";
        sql += ");";
        for (auto& a : entity->attributes())
            if (a.indexed)
                sql += "CREATE INDEX \"Z_" + entity->name() + "_" + a.name + "_INDEX\" ON "
                    + tableName(*entity) + " (" + column(a.name) + ");";
        for (auto& r : entity->relationships())
            if (r.toMany) {
                auto join = joinTableName(*entity, r);
                sql += "CREATE TABLE " + join + " (Z_OWNER INTEGER, Z_TARGET INTEGER, Z_ORD INTEGER);";
                sql += "CREATE INDEX \"Z_" + entity->name() + "_" + r.name + "_OWNER\" ON " + join
                    + " (Z_OWNER);";
                sql += "CREATE INDEX \"Z_" + entity->name() + "_" + r.name + "_TARGET\" ON " + join
                    + " (Z_TARGET);";
            }
    }
    sql += "COMMIT;";
    auto r = execute(sql);
    if (!r)
        (void)execute("ROLLBACK");
    return r;
}

bool NSPersistentStoreCoordinator::hasStore() const
{
    // Without the lock, which a query under way holds: a main-thread save asks first.
    return _opened.load(std::memory_order_acquire);
}

void NSPersistentStoreCoordinator::removePersistentStore()
{
    std::lock_guard guard(_lock);
    closeLocked();
}

std::string NSPersistentStoreCoordinator::storePath() const
{
    std::lock_guard guard(_lock);
    return _path;
}

Result<std::string> NSPersistentStoreCoordinator::moveStoreAside(const std::string& path)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = path + ".corrupt-" + stamp;
    std::string target = base;
    struct stat st { };
    for (int n = 1; ::stat(target.c_str(), &st) == 0; ++n)
        target = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), target.c_str()) != 0 && errno != ENOENT)
        return Error::posix(errno, path);
    for (const char* suffix : { "-wal", "-shm" }) {
        std::string from = path + suffix;
        if (::stat(from.c_str(), &st) == 0 && std::rename(from.c_str(), (target + suffix).c_str()) != 0)
            return Error::posix(errno, from);
    }
    return target;
}

std::shared_ptr<NSManagedObjectID> NSPersistentStoreCoordinator::objectIDForRow(
    const NSEntityDescription& entity, int64_t rowID)
{
    std::lock_guard idsGuard(_idsLock);
    auto [it, added] = _ids.try_emplace(std::make_pair(entity.index(), rowID));
    if (!added)
        if (auto id = it->second.lock())
            return id;
    auto id = NSManagedObjectID::make(_model->entities()[entity.index()], rowID);
    it->second = id;
    // Expired entries are reused in place; the map is swept only when it has grown well past
    // its last live size, so reading rows already mapped costs no sweep.
    if (added && _ids.size() > 2 * _idsAfterSweep + 4096) {
        std::erase_if(_ids, [](auto& entry) { return entry.second.expired(); });
        _idsAfterSweep = _ids.size();
    }
    return id;
}

void NSPersistentStoreCoordinator::readValues(sqlite3_stmt* stmt, const NSEntityDescription& entity, Row& row)
{
    int col = 2;
    auto& attributes = entity.attributes();
    row.values.reserve(attributes.size());
    for (auto& a : attributes)
        row.values.push_back(readColumn(stmt, col++, a.attributeType));
    auto& relationships = entity.relationships();
    row.toOne.resize(relationships.size());
    for (size_t i = 0; i < relationships.size(); ++i) {
        auto& r = relationships[i];
        if (r.toMany)
            continue;
        if (sqlite3_column_type(stmt, col) != SQLITE_NULL)
            row.toOne[i] = objectIDForRow(
                *_model->entities()[r.destinationEntityIndex], sqlite3_column_int64(stmt, col));
        ++col;
    }
}

NSPersistentStoreCoordinator::Row NSPersistentStoreCoordinator::readRow(
    sqlite3_stmt* stmt, const NSEntityDescription& entity, const CurrentObject& currentObject)
{
    Row row;
    row.objectID = objectIDForRow(entity, sqlite3_column_int64(stmt, 0));
    row.version = sqlite3_column_int64(stmt, 1);
    if (currentObject)
        row.current = currentObject(row.objectID, row.version);
    if (!row.current)
        readValues(stmt, entity, row);
    return row;
}

Result<std::vector<NSPersistentStoreCoordinator::Row>> NSPersistentStoreCoordinator::fetchRows(
    const NSEntityDescription& entity, const NSPredicate* predicate,
    const std::vector<NSSortDescriptor>& sorts, size_t limit, const CurrentObject& currentObject)
{
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    std::vector<Value> bindings;
    // The query after its table, behind the entity's number: fetch statements are kept by it,
    // so the full text (the long column list first) is made only to prepare one.
    std::string shape = std::to_string(entity.index()) + ":";
    size_t shapeStart = shape.size();
    if (predicate) {
        auto where = predicate->sqlWhere(entity, bindings);
        if (!where)
            return where.error();
        shape += " WHERE " + *where;
    }
    shape += " ORDER BY ";
    for (auto& s : sorts) {
        if (!entity.attributeIndex(s.key))
            return Error::make(NSCocoaErrorDomain, NSCoreDataError,
                "keypath " + s.key + " not found in entity " + entity.name());
        shape += column(s.key) + (s.ascending ? " ASC, " : " DESC, ");
    }
    shape += "Z_PK";
    if (limit)
        shape += " LIMIT " + std::to_string(limit);
    // Only queries that gave many rows last time are worth the data version's statement; a
    // query's first large run marks it, and the version is read before each later run, so the
    // rows kept are never newer than the version kept with them.
    std::string key;
    std::optional<int64_t> version;
    auto snapshot = _snapshots.end();
    if (currentObject) {
        key = shape;
        for (auto& b : bindings)
            key += bindingKey(b);
        snapshot = _snapshots.find(key);
        if (snapshot != _snapshots.end())
            if (auto v = dataVersion())
                version = *v;
    }
    if (version && snapshot->second.dataVersion != kNotKept && snapshot->second.generation == _generation
        && snapshot->second.dataVersion == *version) {
        std::vector<Row> rows;
        rows.reserve(snapshot->second.rows.size());
        for (auto& [id, rowVersion] : snapshot->second.rows) {
            auto* current = currentObject(id, rowVersion);
            if (!current)
                break; // the caller needs this row's columns: read them all anew
            rows.push_back(Row { nullptr, rowVersion, {}, {}, current });
        }
        if (rows.size() == snapshot->second.rows.size())
            return rows;
    }
    auto kept = _fetchStatements.find(shape);
    if (kept == _fetchStatements.end()) {
        auto tail = " FROM " + tableName(entity) + shape.substr(shapeStart);
        auto full = statement("SELECT " + _readLists[entity.index()] + tail);
        if (!full)
            return full.error();
        auto narrow = statement("SELECT Z_PK, Z_OPT" + tail);
        if (!narrow)
            return narrow.error();
        kept = _fetchStatements.emplace(shape, FetchStatements { *full, *narrow, true }).first;
    }
    auto run = [&](sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < bindings.size(); ++i)
            bindValue(stmt, int(i + 1), bindings[i]);
    };
    std::vector<Row> rows;
    int rc = SQLITE_DONE;
    // Rows the caller holds current need no columns: when the last run needed none, the row
    // numbers and versions are read first, and the whole query is run again (one snapshot of
    // the file, never a mix) as soon as one row is not held so.
    bool narrowAnswered = false;
    if (currentObject && kept->second.narrowFirst) {
        run(kept->second.narrow);
        narrowAnswered = true;
        while ((rc = sqlite3_step(kept->second.narrow)) == SQLITE_ROW) {
            Row row;
            row.objectID = objectIDForRow(entity, sqlite3_column_int64(kept->second.narrow, 0));
            row.version = sqlite3_column_int64(kept->second.narrow, 1);
            row.current = currentObject(row.objectID, row.version);
            if (!row.current) {
                narrowAnswered = false;
                break;
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(kept->second.narrow);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return sqliteError("fetch " + entity.name());
    }
    if (!narrowAnswered) {
        rows.clear();
        auto stmt = kept->second.full;
        run(stmt);
        bool allCurrent = true;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            rows.push_back(readRow(stmt, entity, currentObject));
            allCurrent = allCurrent && rows.back().current;
        }
        sqlite3_reset(stmt);
        kept->second.narrowFirst = allCurrent;
    }
    if (rc != SQLITE_DONE)
        return sqliteError("fetch " + entity.name());
    if (!key.empty() && rows.size() >= kSnapshotRows) {
        if (snapshot == _snapshots.end()) {
            if (_snapshots.size() >= 16)
                _snapshots.clear();
            _snapshots.emplace(
                std::move(key), QuerySnapshot { 0, kNotKept, {} }); // kept from the next run on
        } else {
            auto& kept = snapshot->second;
            kept.generation = _generation;
            kept.dataVersion = version.value_or(kNotKept);
            kept.rows.clear();
            if (version) {
                kept.rows.reserve(rows.size());
                for (auto& row : rows)
                    kept.rows.emplace_back(row.objectID, row.version);
            }
        }
    } else if (snapshot != _snapshots.end()) {
        _snapshots.erase(snapshot);
    }
    return rows;
}

Result<int64_t> NSPersistentStoreCoordinator::dataVersion()
{
    auto stmt = statement("PRAGMA data_version");
    if (!stmt)
        return stmt.error();
    int rc = sqlite3_step(*stmt);
    int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(*stmt, 0) : 0;
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW)
        return sqliteError("data version");
    return version;
}

Result<int64_t> NSPersistentStoreCoordinator::commitsByOthers()
{
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    return dataVersion();
}

std::optional<Result<int64_t>> NSPersistentStoreCoordinator::commitsByOthersUnlessBusy()
{
    std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return std::nullopt;
    if (!_db)
        return Result<int64_t>(noStoreError());
    return dataVersion();
}

Result<std::optional<NSPersistentStoreCoordinator::Row>> NSPersistentStoreCoordinator::rowForObjectID(
    const NSManagedObjectID& objectID)
{
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    int64_t row = objectID.rowID();
    if (!row)
        return std::optional<Row>();
    auto& entity = *objectID.entity();
    auto stmt = statement(
        "SELECT " + _readLists[entity.index()] + " FROM " + tableName(entity) + " WHERE Z_PK = ?");
    if (!stmt)
        return stmt.error();
    sqlite3_bind_int64(*stmt, 1, row);
    int rc = sqlite3_step(*stmt);
    std::optional<Row> result;
    if (rc == SQLITE_ROW)
        result = readRow(*stmt, entity);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return sqliteError("read " + entity.name());
    return result;
}

Result<bool> NSPersistentStoreCoordinator::hasRow(const NSManagedObjectID& objectID)
{
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    int64_t row = objectID.rowID();
    if (!row)
        return false;
    auto read = statement(_writeSQL[objectID.entity()->index()].version);
    if (!read)
        return read.error();
    sqlite3_bind_int64(*read, 1, row);
    int rc = sqlite3_step(*read);
    sqlite3_reset(*read);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return sqliteError("read " + objectID.entity()->name());
    return rc == SQLITE_ROW;
}

Result<std::vector<std::shared_ptr<NSManagedObjectID>>> NSPersistentStoreCoordinator::toManyTargets(
    const NSManagedObjectID& owner, size_t relationshipIndex)
{
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    std::vector<std::shared_ptr<NSManagedObjectID>> targets;
    if (!owner.rowID())
        return targets;
    auto& entity = *owner.entity();
    auto& r = entity.relationships()[relationshipIndex];
    auto& destination = *_model->entities()[r.destinationEntityIndex];
    auto stmt = statement("SELECT j.Z_TARGET FROM " + joinTableName(entity, r) + " j JOIN "
        + tableName(destination) + " d ON d.Z_PK = j.Z_TARGET WHERE j.Z_OWNER = ? ORDER BY j.Z_ORD");
    if (!stmt)
        return stmt.error();
    sqlite3_bind_int64(*stmt, 1, owner.rowID());
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW)
        targets.push_back(objectIDForRow(destination, sqlite3_column_int64(*stmt, 0)));
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return sqliteError("read " + entity.name() + "." + r.name);
    return targets;
}

Result<void> NSPersistentStoreCoordinator::beginWrite()
{
    auto self = std::this_thread::get_id();
    std::unique_lock guard(_lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(_writeLockTimeout);
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (!_db)
            return noStoreError();
        if (_writer == self) {
            ++_writeDepth;
            return {};
        }
        if (_writer != std::thread::id()) {
            // Another thread of this coordinator writes: its end is told.
            if (_writeEnded.wait_until(guard, deadline) == std::cv_status::timeout
                && _writer != std::thread::id())
                return Error::make(NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError,
                    "database is locked: another write of this store did not end in time");
            continue;
        }
        // Tried without SQLite's own wait, which would hold the coordinator's lock throughout.
        sqlite3_busy_timeout(_db, 0);
        auto begun = execute("BEGIN IMMEDIATE");
        int code = sqlite3_extended_errcode(_db) & 0xff;
        sqlite3_busy_timeout(_db, 5000);
        if (begun) {
            _writer = self;
            _writeDepth = 1;
            _writeHold.take();
            return {};
        }
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
            return begun.error();
        // Another connection writes: wait holding nothing, a little longer each time.
        guard.unlock();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
        guard.lock();
    }
}

void NSPersistentStoreCoordinator::endWrite()
{
    {
        std::lock_guard guard(_lock);
        if (_writer != std::this_thread::get_id() || --_writeDepth > 0)
            return;
        if (_db && !sqlite3_get_autocommit(_db))
            (void)execute("ROLLBACK");
        _writer = std::thread::id();
        _writeEnded.notify_all();
    }
    // Those put off by the write are woken without the coordinator's lock.
    _writeHold.letGo();
}

void NSPersistentStoreCoordinator::setWriteLockTimeout(double seconds)
{
    std::lock_guard guard(_lock);
    _writeLockTimeout = seconds;
}

Result<void> NSPersistentStoreCoordinator::performWrite(const std::function<Result<void>()>& body)
{
    if (auto begun = beginWrite(); !begun)
        return begun;
    struct Ends {
        NSPersistentStoreCoordinator* coordinator;
        ~Ends() { coordinator->endWrite(); }
    } ends { this };
    // The body's reads and writes are one: no other thread reads what it wrote before the commit.
    std::lock_guard guard(_lock);
    return body();
}

Result<void> NSPersistentStoreCoordinator::save(const std::vector<Change>& changes,
    std::vector<int64_t>* versions, std::vector<size_t>* conflicts,
    std::vector<std::shared_ptr<NSManagedObjectID>>* gone)
{
    if (versions)
        versions->assign(changes.size(), 0);
    if (conflicts)
        conflicts->clear();
    std::vector<size_t> stale; // changes whose rows moved on since they were read
    std::vector<size_t> linking; // changes naming rows that are gone (without `gone`)
    if (gone)
        gone->clear();
    {
        std::lock_guard guard(_lock);
        if (!_db)
            return noStoreError();
    }
    if (changes.empty())
        return {};
    // Within a write of its own: the caller's, or one for this save alone.
    if (auto begun = beginWrite(); !begun)
        return begun;
    struct Ends {
        NSPersistentStoreCoordinator* coordinator;
        ~Ends() { coordinator->endWrite(); }
    } ends { this };
    std::lock_guard guard(_lock);
    if (!_db)
        return noStoreError();
    std::vector<NSManagedObjectID*> assigned;
    auto nextRowIDs = _nextRowID;
    // Inside the write the transaction, and the write lock, stay for another try; a write whose
    // transaction a save already committed begins another.
    bool inWrite = !sqlite3_get_autocommit(_db);
    auto undo = [&](Error error) -> Result<void> {
        (void)execute(inWrite ? "ROLLBACK TO save; RELEASE save" : "ROLLBACK");
        // The rows given are taken back, and so are their IDs' places in the map: another try may
        // number them otherwise, and the rows may be another connection's by then.
        for (auto& id : assigned) {
            std::lock_guard idsGuard(_idsLock);
            if (auto it = _ids.find({ id->entity()->index(), id->rowID() });
                it != _ids.end() && it->second.lock().get() == id)
                _ids.erase(it);
            id->setRowID(0);
        }
        _nextRowID = nextRowIDs;
        return error;
    };
    // Each entity's changes in row order: updates and deletes by row number, then the new rows in
    // the order they were made, numbered in that order. Each b-tree is then walked forward, and
    // each new row is appended to its table, instead of both happening in the pending set's order.
    std::vector<std::pair<uint64_t, size_t>> keyed(changes.size());
    for (size_t k = 0; k < changes.size(); ++k) {
        auto& id = **changes[k].objectID;
        bool fresh = changes[k].kind == Change::Kind::Insert && id.isTemporaryID();
        uint64_t key = fresh ? id._temporaryNumber : uint64_t(id.rowID());
        keyed[k] = { uint64_t(id.entity()->index()) << 55 | uint64_t(fresh) << 54
                | (key & ((uint64_t(1) << 54) - 1)),
            k };
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<size_t> order(changes.size());
    for (size_t k = 0; k < keyed.size(); ++k)
        order[k] = keyed[k].second;
    if (auto r = execute(inWrite ? "SAVEPOINT save" : "BEGIN IMMEDIATE"); !r)
        return r.error();
    // Rows for new objects first, so that links between new objects can be written. Numbered
    // inside the transaction, past the rows another connection may have added since.
    std::vector<bool> counted(_nextRowID.size(), false);
    for (size_t k : order)
        if (auto& id = **changes[k].objectID; changes[k].kind == Change::Kind::Insert && id.isTemporaryID()) {
            auto& entity = *id.entity();
            auto& next = _nextRowID[entity.index()];
            if (!counted[entity.index()]) {
                counted[entity.index()] = true;
                auto max = statement(highestRowSQL(entity));
                if (!max)
                    return undo(max.error());
                bool read = sqlite3_step(*max) == SQLITE_ROW;
                int64_t last = read ? sqlite3_column_int64(*max, 0) : 0;
                sqlite3_reset(*max);
                if (!read)
                    return undo(sqliteError("read rows"));
                next = std::max(next, last + 1);
            }
            id.setRowID(next++);
            assigned.push_back(&id);
        }
    // The highest numbers given, kept in the same transaction: no row number is given twice in
    // the file, by this connection or another, even after the rows holding them are deleted.
    for (size_t e = 0; e < counted.size(); ++e) {
        if (!counted[e])
            continue;
        auto keep = statement("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES (?, ?)");
        if (!keep)
            return undo(keep.error());
        auto& name = _model->entities()[e]->name();
        sqlite3_bind_text(*keep, 1, name.data(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(*keep, 2, _nextRowID[e] - 1);
        int rc = sqlite3_step(*keep);
        sqlite3_reset(*keep);
        if (rc != SQLITE_DONE)
            return undo(sqliteError("keep row numbers"));
    }
    ++_generation; // committed or not, no query's rows are taken as known from here on
    ++_saveCount;
    auto step = [&](sqlite3_stmt* stmt) {
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE;
    };
    // The row's version in the file now; 0 when the row is gone.
    auto versionNow = [&](WriteSQL& sql, int64_t row) -> Result<int64_t> {
        auto read = statement(sql.version);
        if (!read)
            return read.error();
        sqlite3_bind_int64(*read, 1, row);
        int rc = sqlite3_step(*read);
        int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(*read, 0) : 0;
        sqlite3_reset(*read);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return sqliteError("read version");
        return version;
    };
    // Whether the file holds a row a change links to, read in this transaction: no timing can
    // slip between this look and the write. Each row is looked up once a save; the new rows of
    // this save are there.
    std::unordered_map<const NSManagedObjectID*, bool> present;
    for (auto* id : assigned)
        present.emplace(id, true);
    auto linkable = [&](const std::shared_ptr<NSManagedObjectID>& target, size_t at) -> Result<bool> {
        if (!target || !target->rowID())
            return false;
        auto [known, fresh] = present.try_emplace(target.get(), true);
        if (fresh) {
            auto now = versionNow(_writeSQL[target->entity()->index()], target->rowID());
            if (!now)
                return now.error();
            known->second = *now != 0;
            if (!known->second && gone)
                gone->push_back(target);
        }
        if (!known->second && !gone)
            linking.push_back(at);
        return known->second;
    };
    std::vector<int64_t> toOneRows;
    for (size_t k = 0; k < 2 && k < changes.size(); ++k)
        prefetchObject(changes[order[k]]);
    if (!changes.empty())
        prefetchIDAndValues(changes[order[0]]);
    for (size_t place = 0; place < order.size(); ++place) {
        size_t at = order[place], next = place + 1;
        auto& c = changes[at];
        if (next + 2 < changes.size())
            prefetchObject(changes[order[next + 2]]);
        if (next + 1 < changes.size())
            prefetchIDAndValues(changes[order[next + 1]]);
        if (next < changes.size())
            prefetchValueContents(changes[order[next]]);
        auto& id = **c.objectID;
        auto& entity = *id.entity();
        auto& sql = _writeSQL[entity.index()];
        int64_t row = id.rowID();
        if (c.kind == Change::Kind::Delete) {
            if (!row)
                continue;
            auto del = statement(sql.remove);
            if (!del)
                return undo(del.error());
            sqlite3_bind_int64(*del, 1, row);
            sqlite3_bind_int64(*del, 2, c.expectedVersion);
            if (!step(*del))
                return undo(sqliteError("delete " + entity.name()));
            if (c.expectedVersion && sqlite3_changes(_db) == 0) {
                auto now = versionNow(sql, row);
                if (!now)
                    return undo(now.error());
                if (*now) {
                    stale.push_back(at);
                    continue;
                }
            }
            for (auto& write : sql.removeLinks) {
                auto join = statement(write);
                if (!join)
                    return undo(join.error());
                sqlite3_bind_int64(*join, 1, row);
                if (!step(*join))
                    return undo(sqliteError("delete links of " + entity.name()));
            }
            continue;
        }
        toOneRows.assign(entity.relationships().size(), 0);
        for (size_t i = 0; i < c.toOne.size(); ++i) {
            auto linked = linkable(c.toOne[i], at);
            if (!linked)
                return undo(linked.error());
            if (*linked)
                toOneRows[i] = c.toOne[i]->rowID();
        }
        auto bindRow = [&](sqlite3_stmt* stmt) {
            int index = 1;
            if (c.kind == Change::Kind::Insert)
                sqlite3_bind_int64(stmt, index++, row);
            if (c.values)
                for (auto& v : *c.values)
                    bindValue(stmt, index++, v, true);
            for (size_t i = 0; i < entity.relationships().size(); ++i) {
                if (entity.relationships()[i].toMany)
                    continue;
                if (toOneRows[i])
                    sqlite3_bind_int64(stmt, index++, toOneRows[i]);
                else
                    sqlite3_bind_null(stmt, index++);
            }
            if (c.kind == Change::Kind::Update) {
                sqlite3_bind_int64(stmt, index++, row);
                sqlite3_bind_int64(stmt, index++, c.expectedVersion);
            }
        };
        if (c.kind == Change::Kind::Update) {
            // When the update keeping the indexes changes no row, an indexed column changes (or
            // the row is gone): the full update writes it.
            bool done = false;
            for (auto* write : { &sql.updateKeepingIndexes, &sql.update }) {
                if (done || write->sql.empty())
                    continue;
                auto stmt = statement(*write);
                if (!stmt)
                    return undo(stmt.error());
                bindRow(*stmt);
                if (!step(*stmt))
                    return undo(sqliteError("write " + entity.name()));
                done = sqlite3_changes(_db) > 0;
            }
            if (!done && c.expectedVersion) {
                // Written or deleted by another connection since it was read.
                stale.push_back(at);
                continue;
            }
            if (versions && done) {
                auto read = statement(sql.version);
                if (!read)
                    return undo(read.error());
                sqlite3_bind_int64(*read, 1, row);
                int rc = sqlite3_step(*read);
                (*versions)[at] = rc == SQLITE_ROW ? sqlite3_column_int64(*read, 0) : 0;
                sqlite3_reset(*read);
                if (rc != SQLITE_ROW)
                    return undo(sqliteError("read " + entity.name()));
            }
        } else {
            auto stmt = statement(sql.insert);
            if (!stmt)
                return undo(stmt.error());
            bindRow(*stmt);
            if (!step(*stmt))
                return undo(sqliteError("write " + entity.name()));
            if (versions)
                (*versions)[at] = 1;
        }
        if (c.kind == Change::Kind::Insert) {
            std::lock_guard idsGuard(_idsLock);
            _ids[{ entity.index(), row }] = *c.objectID;
        }
        for (auto& [relationshipIndex, targets] : c.toMany) {
            auto& r = entity.relationships()[relationshipIndex];
            auto clear = statement(sql.clearLinks[relationshipIndex]);
            if (!clear)
                return undo(clear.error());
            sqlite3_bind_int64(*clear, 1, row);
            if (!step(*clear))
                return undo(sqliteError("write " + entity.name() + "." + r.name));
            auto add = statement(sql.addLink[relationshipIndex]);
            if (!add)
                return undo(add.error());
            int64_t order = 0;
            for (auto& target : *targets) {
                auto linked = linkable(target, at);
                if (!linked)
                    return undo(linked.error());
                if (!*linked)
                    continue;
                sqlite3_bind_int64(*add, 1, row);
                sqlite3_bind_int64(*add, 2, target->rowID());
                sqlite3_bind_int64(*add, 3, order++);
                if (!step(*add))
                    return undo(sqliteError("write " + entity.name() + "." + r.name));
            }
        }
    }
    if (!stale.empty()) {
        std::sort(stale.begin(), stale.end());
        if (conflicts)
            *conflicts = stale;
        return undo(Error(NSCocoaErrorDomain, NSManagedObjectMergeError,
            Value::makeDictionary({ { NSLocalizedDescriptionKey,
                std::to_string(stale.size()) + " rows were changed by another connection" } })));
    }
    if (!linking.empty()) {
        std::sort(linking.begin(), linking.end());
        linking.erase(std::unique(linking.begin(), linking.end()), linking.end());
        if (conflicts)
            *conflicts = linking;
        return undo(Error(NSCocoaErrorDomain, NSManagedObjectMergeError,
            Value::makeDictionary({ { NSLocalizedDescriptionKey,
                std::to_string(linking.size()) + " rows name rows that are no longer there" } })));
    }
    if (inWrite) {
        if (auto r = execute("RELEASE save"); !r)
            return undo(r.error());
    }
    if (auto r = execute("COMMIT"); !r) {
        if (inWrite) {
            // The savepoint is released: only the whole transaction can be taken back.
            (void)execute("ROLLBACK");
            inWrite = false;
        }
        return undo(r.error());
    }
    return {};
}

void NSPersistentStoreCoordinator::registerTemporaryID(const std::shared_ptr<NSManagedObjectID>& objectID)
{
    std::lock_guard guard(_idsLock);
    _temporaryIDs[objectID->_temporaryNumber] = objectID;
    if (++_idsSweep >= 4096) {
        _idsSweep = 0;
        std::erase_if(_temporaryIDs, [](auto& entry) { return entry.second.expired(); });
        std::erase_if(_ids, [](auto& entry) { return entry.second.expired(); });
        _idsAfterSweep = _ids.size();
    }
}

std::shared_ptr<NSManagedObjectID> NSPersistentStoreCoordinator::managedObjectIDForURIRepresentation(
    const std::string& uri)
{
    static const std::string scheme = "x-coredata://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return nullptr;
    auto slash = uri.find('/', scheme.size());
    if (slash == std::string::npos || slash + 2 > uri.size())
        return nullptr;
    auto entity = _model->entityNamed(std::string_view(uri).substr(scheme.size(), slash - scheme.size()));
    if (!entity)
        return nullptr;
    char kind = uri[slash + 1];
    char* end = nullptr;
    auto number = std::strtoull(uri.c_str() + slash + 2, &end, 10);
    if (!end || *end)
        return nullptr;
    std::lock_guard guard(_idsLock);
    if (kind == 'p') {
        auto it = _ids.find({ entity->index(), int64_t(number) });
        return it == _ids.end() ? nullptr : it->second.lock();
    }
    if (kind == 't') {
        auto it = _temporaryIDs.find(number);
        return it == _temporaryIDs.end() ? nullptr : it->second.lock();
    }
    return nullptr;
}
