// NSPersistentStoreCoordinator: one SQLite file behind the root context. Thread-safe: every
// call takes the coordinator's lock, except the look-ups and registrations of IDs, which take only
// the ID maps' own lock, so that they never wait for a write. A save is one SQLite transaction; the file runs
// in WAL mode so that a committed save survives a killed process. A file that is not a database, or that
// holds another schema, is refused with an error; `moveStoreAside` keeps it under a new name so a fresh store
// can be opened in its place.
#pragma once

#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectID.h"
#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/WriteHold.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class NSManagedObject;
struct sqlite3;
struct sqlite3_stmt;

inline constexpr const char* NSSQLiteStoreType = "SQLite";

class NSPersistentStoreCoordinator final : public Object {
public:
    static std::shared_ptr<NSPersistentStoreCoordinator> make(std::shared_ptr<NSManagedObjectModel> model);
    ~NSPersistentStoreCoordinator() override;

    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return _model; }
    // Opens (or creates) the SQLite store at `path`. One store per coordinator. The error tells
    // a file that can never open (NSPersistentStoreOpenError: no database or damaged;
    // NSPersistentStoreIncompatibleVersionHashError: another model) from one that cannot open
    // now (NSSQLiteError with SQLite's code: busy, I/O, full, read-only).
    Result<void> addPersistentStoreWithType(const std::string& type, const std::string& path);
    // How long opening waits for another connection's lock before failing as busy (seconds; 5
    // unless set). Set before addPersistentStoreWithType.
    void setOpenBusyTimeout(double seconds) { _openBusyTimeout = seconds; }
    bool hasStore() const;
    std::string storePath() const;
    // Closes the store: later fetches and saves fail as they do without one.
    void removePersistentStore();
    // Renames a refused store file (and its journal files) beside itself; returns the new path.
    static Result<std::string> moveStoreAside(const std::string& path);

    // Row access for contexts. A row's version grows with every save that writes it (1 when
    // inserted), so a context that read a row at some version knows its copy is still current.
    struct Row {
        std::shared_ptr<NSManagedObjectID> objectID;
        int64_t version { 0 };
        std::vector<Value> values;
        std::vector<std::shared_ptr<NSManagedObjectID>> toOne; // per relationship; null for to-many
        // Set when the caller said it already holds this version: values and toOne are not read,
        // and objectID may be left null (the caller's object has it).
        NSManagedObject* current { nullptr };
    };
    // Asked for each row before its columns are read; answers the caller's object when it
    // already holds the row at that version (the columns are then skipped), `unusedRow` when the
    // caller will drop the row (another state of it wins; its columns are skipped too), else null.
    static NSManagedObject* const unusedRow;
    using CurrentObject
        = std::function<NSManagedObject*(const std::shared_ptr<NSManagedObjectID>&, int64_t version)>;
    Result<std::vector<Row>> fetchRows(const NSEntityDescription& entity, const NSPredicate* predicate,
        const std::vector<NSSortDescriptor>& sorts, size_t limit,
        const CurrentObject& currentObject = nullptr);
    // nullopt when the row no longer exists.
    Result<std::optional<Row>> rowForObjectID(const NSManagedObjectID& objectID);
    Result<std::vector<std::shared_ptr<NSManagedObjectID>>> toManyTargets(
        const NSManagedObjectID& owner, size_t relationshipIndex);
    // Whether the file holds the object's row now (false for a new object's temporary ID).
    Result<bool> hasRow(const NSManagedObjectID& objectID);
    std::shared_ptr<NSManagedObjectID> objectIDForRow(const NSEntityDescription& entity, int64_t rowID);
    // New objects' IDs, so that a did-save notification's URIs can be resolved.
    void registerTemporaryID(const std::shared_ptr<NSManagedObjectID>& objectID);
    // The live ID for a URI from URIRepresentation(), or null when none is known.
    std::shared_ptr<NSManagedObjectID> managedObjectIDForURIRepresentation(const std::string& uri);

    struct Change {
        enum class Kind { Insert, Update, Delete } kind { Kind::Insert };
        // The object's ID and its attributes' values, held by the caller through the save (read
        // in place, bound without a copy).
        const std::shared_ptr<NSManagedObjectID>* objectID { nullptr };
        const std::vector<Value>* values { nullptr };
        std::vector<std::shared_ptr<NSManagedObjectID>>
            toOne; // per relationship; may be empty when all are null
        // Changed to-many relationships: index -> ordered targets, held by the caller through the save.
        std::vector<std::pair<size_t, const std::vector<std::shared_ptr<NSManagedObjectID>>*>> toMany;
        // An update or delete: the row's version the caller's change went on; the row is written
        // only while it still has it (0: whatever it has).
        int64_t expectedVersion { 0 };
    };
    // All or nothing, in one transaction. Temporary IDs of inserted objects get their rows.
    // `versions`, when given, receives each change's row version as written (0 for a delete,
    // or an update whose row was gone), in the order of `changes`. A change whose row is no
    // longer at its expected version (another connection wrote or deleted it; a delete of a row
    // already gone is none) fails the save with NSManagedObjectMergeError, every such change's
    // place in `changes` put in `conflicts`.
    // Every to-one and list entry written names a row the file holds, as read in the same
    // transaction: with `gone`, a link to a row that is no longer there is left out (none) and
    // the row's ID put in `gone` (once); without, it fails the save as a conflict of the change
    // that links to it.
    Result<void> save(const std::vector<Change>& changes, std::vector<int64_t>* versions = nullptr,
        std::vector<size_t>* conflicts = nullptr,
        std::vector<std::shared_ptr<NSManagedObjectID>>* gone = nullptr);
    // Runs `body` holding the file's write lock (and the coordinator's, which this thread may
    // take again inside): no other connection commits between what `body` reads and what its
    // save() writes. A save() inside commits the whole; whatever else `body` leaves is rolled back.
    // Inside the calling thread's beginWrite, `body` runs in that write.
    Result<void> performWrite(const std::function<Result<void>()>& body);
    // Takes the file's write lock for the calling thread, until its endWrite (nested calls of the
    // holder pass). While another connection writes, it waits holding no lock a reader needs (the
    // coordinator's is let go between tries; WAL lets this connection read meanwhile) and tries
    // again until the write-lock timeout has passed, then fails with the file's "database is
    // locked" error. While another thread of this coordinator writes, it waits for its end. Call it
    // before taking a context's lock, so that fetches through that context never wait for it.
    Result<void> beginWrite();
    // Ends the calling thread's write: what it left uncommitted is rolled back.
    void endWrite();
    // Whether another thread writes the file now (between its beginWrite and endWrite); reads do
    // not count. A thread that must not wait for a write can leave what it would do for later, and
    // have `wake` run (on the writing thread, no lock held) once the write ends: true then, else
    // nothing is kept.
    bool isWrittenByAnotherThread() const { return _writeHold.heldByAnotherThread(); }
    bool wakeWhenWriteEnds(std::function<void()> wake) { return _writeHold.wakeWhenLetGo(std::move(wake)); }
    // How long a write waits for another connection's write lock before failing (seconds;
    // 60 unless set).
    void setWriteLockTimeout(double seconds);
    // Grows with every save through this coordinator; read without the coordinator's lock, so a
    // context can tell whether its fetches could answer differently without waiting for a save.
    uint64_t saveCount() const { return _saveCount.load(); }
    // Moves whenever another connection commits to the file (never with this one's own saves).
    Result<int64_t> commitsByOthers();
    // The same, or nothing at once while another thread uses the file (a query under way).
    std::optional<Result<int64_t>> commitsByOthersUnlessBusy();

private:
    explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
        : _model(std::move(model))
    {
    }

    Result<void> createSchema();
    // Makes sure the file keeps each entity's highest row number ever given (Z_PRIMARYKEY).
    Result<void> keepHighestRows();
    Result<sqlite3_stmt*> statement(const std::string& sql);
    Error sqliteError(const std::string& what) const;
    // Reads a row of a statement over readList(): Z_PK, Z_OPT, the attributes, the to-ones.
    Row readRow(
        sqlite3_stmt* stmt, const NSEntityDescription& entity, const CurrentObject& currentObject = nullptr);
    void readValues(sqlite3_stmt* stmt, const NSEntityDescription& entity, Row& row);
    Result<void> execute(const std::string& sql);
    void closeLocked();

    std::shared_ptr<NSManagedObjectModel> _model;
    mutable std::recursive_mutex _lock;
    // The write (see beginWrite), under _lock: its thread, how often it was begun, and the end of
    // each write told to those waiting for it.
    std::thread::id _writer;
    size_t _writeDepth { 0 };
    std::condition_variable_any _writeEnded;
    WriteHold _writeHold; // the same write, told without _lock, which reads hold
    double _writeLockTimeout { 60 };
    double _openBusyTimeout { 5 };
    sqlite3* _db { nullptr };
    std::string _path;
    std::unordered_map<std::string, sqlite3_stmt*> _statements;
    // The statements of a fetch, by entity number and the query after the table: the whole
    // rows, and only their numbers and versions (tried first while the last run found every
    // row held current by the caller).
    struct FetchStatements {
        sqlite3_stmt* full { nullptr };
        sqlite3_stmt* narrow { nullptr };
        bool narrowFirst { true };
    };
    std::unordered_map<std::string, FetchStatements> _fetchStatements;
    std::vector<std::string> _selectLists; // Z_PK, the attributes, the to-ones (inserts)
    std::vector<std::string> _readLists; // Z_PK, Z_OPT, then the same (reads)
    // A save's statement: its text, made when the store opens, and the statement prepared on
    // its first use and kept (owned by _statements), so that each row's write finds it without
    // hashing the text.
    struct WriteStatement {
        std::string sql;
        sqlite3_stmt* stmt { nullptr };
    };
    Result<sqlite3_stmt*> statement(WriteStatement& write);
    struct WriteSQL {
        WriteStatement insert, update, remove;
        // The update without the indexed columns, for a row whose indexed columns already hold the
        // new values (empty when the entity has no index it can skip).
        WriteStatement updateKeepingIndexes;
        WriteStatement version; // the row's Z_OPT, read after its update
        std::vector<WriteStatement>
            removeLinks; // the join rows naming a removed row, per to-many touching the entity
        std::vector<WriteStatement> clearLinks, addLink; // per relationship (to-many ones only)
    };
    std::vector<WriteSQL> _writeSQL; // per entity
    std::vector<int64_t> _nextRowID;
    // Hashed: every row a fetch reads looks its ID up here.
    struct RowKeyHash {
        size_t operator()(const std::pair<size_t, int64_t>& key) const noexcept
        {
            return std::hash<uint64_t>()(uint64_t(key.second) * 0x9E3779B97F4A7C15ull ^ key.first);
        }
    };
    // The live IDs of rows and of new objects, under a lock of their own, taken last: a new object's
    // registration and a did-save notification's look-ups never wait for a write to the file.
    mutable std::mutex _idsLock;
    std::unordered_map<std::pair<size_t, int64_t>, std::weak_ptr<NSManagedObjectID>, RowKeyHash> _ids;
    size_t _idsSweep { 0 };
    size_t _idsAfterSweep { 0 };
    std::unordered_map<uint64_t, std::weak_ptr<NSManagedObjectID>> _temporaryIDs;

    // The rows (ID, version) the last runs of a few queries gave, by SQL text and bindings, with
    // the file's state they were read in: every save through this coordinator counts one up
    // `_generation`, and SQLite's data version tells of commits by other connections. While
    // both stand, the same query gives the same rows, so a caller that holds all of them at
    // those versions gets them without SQLite reading the table again.
    struct QuerySnapshot {
        uint64_t generation { 0 };
        int64_t dataVersion { 0 };
        std::vector<std::pair<std::shared_ptr<NSManagedObjectID>, int64_t>> rows;
    };
    Result<int64_t> dataVersion();
    std::unordered_map<std::string, QuerySnapshot> _snapshots;
    uint64_t _generation { 0 };
    std::atomic<uint64_t> _saveCount { 0 };
    std::atomic<bool> _opened { false }; // _db open, told without _lock
};
