// NSManagedObjectContext: a scratch pad of managed objects over a parent context or, at the
// root, a persistent store coordinator.
//
// Threads: a context runs its work on its own queue (a private serial queue, or the main
// queue); callers use performBlock / performBlockAndWait, or the main thread for a main-queue
// context. Its objects are used only there. Internally every context guards its state with
// its own lock, taken child before parent, so that a child may read its ancestors while it
// fetches and push into its parent while it saves without waiting for the parent's queue.
//
// Fetches see the pending inserts and changes of the context and of all its ancestors, and
// none of their pending deletes. `save` pushes a child's changes into its parent (checking
// for conflicts when the merge policy is error-on-conflict) or, at the root, writes them to
// the store in one transaction; after a successful save the context posts
// NSManagedObjectContextDidSaveNotification on the saving thread: object the context,
// userInfo "inserted", "updated" and "deleted", each an array of the changed objects' ID URIs
// (`objectIDsInDidSaveNotification` turns them back into IDs).
#pragma once

#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/CoreData/PointerMap.h"
#include "Platform/CoreData/WriteHold.h"
#include "Platform/Foundation/NSNotification.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DispatchQueue;

enum NSManagedObjectContextConcurrencyType {
    NSPrivateQueueConcurrencyType = 1,
    NSMainQueueConcurrencyType = 2,
};

// By property, store trumps (a child's save into its parent only): an attribute or a to-one the
// child changed that the parent changed too since the child read it keeps the parent's value, and
// so does a list without an inverse, as a whole; a list with an inverse follows its items' to-ones
// (the child's step on an item the parent moved since is not taken, its other steps are). The
// child's other changes are taken; a delete on either side stands. Neither fails the save.
enum class NSMergePolicyType {
    NSErrorMergePolicyType,
    NSOverwriteMergePolicyType,
    NSMergeByPropertyStoreTrumpMergePolicyType
};

inline constexpr const char* NSManagedObjectContextDidSaveNotification
    = "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* NSInsertedObjectsKey = "inserted";
inline constexpr const char* NSUpdatedObjectsKey = "updated";
inline constexpr const char* NSDeletedObjectsKey = "deleted";

class NSManagedObjectContext final : public Object {
public:
    static std::shared_ptr<NSManagedObjectContext> make(NSManagedObjectContextConcurrencyType type);
    ~NSManagedObjectContext() override;

    NSManagedObjectContextConcurrencyType concurrencyType() const { return _concurrencyType; }
    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
    // The root's coordinator, for any context of the tree.
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(std::shared_ptr<NSManagedObjectContext> parent);
    const std::shared_ptr<NSManagedObjectContext>& parentContext() const { return _parent; }
    NSMergePolicyType mergePolicy() const { return _mergePolicy; }
    void setMergePolicy(NSMergePolicyType policy) { _mergePolicy = policy; }

    // Runs the block on the context's queue, later / now (inline when already on it).
    void performBlock(std::function<void()> block);
    void performBlockAndWait(const std::function<void()>& block);
    // Whether the calling thread runs a block of this context now (through either of the above).
    bool isRunningOnCallingThread() const;
    // Blocks handed to performBlock, of any context, that have not ended yet: what a block queues
    // (a hop to the main queue) is queued once its count is gone. For waiting until work such as a
    // reply being stored in the background has ended.
    static size_t blocksUnderWay();
    // Run by a fetch in a context below another (see executeFetchRequest) after it read the file
    // and before it takes the contexts above, for tests that save meanwhile. Empty to stop.
    static void setAfterFileReadForTesting(std::function<void()> hook);

    bool hasChanges() const;
    // Whether another thread changes the context at this moment: its own save (a root's write to
    // the file) or a child's save pushed into it. Reads under way do not count: they end soon. A
    // caller that must not wait can put its change of this context off.
    bool isSavedIntoByAnotherThread() const;
    // While another thread changes the context so: keeps `wake`, run on that thread (no lock held)
    // once it ends, and answers true; else keeps nothing and answers false.
    bool wakeWhenSavedInto(std::function<void()> wake);
    std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(std::string_view entityName);
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);
    // A context with more than one context above it (a private child of the main context) reads
    // the file before it takes the contexts above, so that the main context is not held through
    // the query; the rows stand when no save reached the file meanwhile, else they are read again.
    Result<std::vector<std::shared_ptr<NSManagedObject>>> executeFetchRequest(const NSFetchRequest& request);
    Result<void> save();
    // The same save, but only when no other thread saves into this context or its parent, nor
    // writes their file, as it begins (see isSavedIntoByAnotherThread): nothing when it did not
    // save, and then `wake`, when given, runs once that holder has let go (on its thread, no lock
    // held). A read under way is waited for: it ends soon. For a thread that should not wait for
    // a write, the main thread.
    std::optional<Result<void>> saveUnlessHeld(const std::function<void()>& wake = {});
    // The context's object for an ID (a fault, read on first use, when not yet registered).
    std::shared_ptr<NSManagedObject> objectWithID(const std::shared_ptr<NSManagedObjectID>& objectID);
    std::vector<std::shared_ptr<NSManagedObject>> insertedObjects() const;
    std::vector<std::shared_ptr<NSManagedObject>> updatedObjects() const;
    std::vector<std::shared_ptr<NSManagedObject>> deletedObjects() const;
    // Forgets every object; pending changes are dropped.
    void reset();
    // Every object without pending changes is read again on its next use (from the nearest
    // pending state above, else the file), so that what other contexts saved since is seen and a
    // later change of it is made to that, not to what was read before.
    void refreshUnchangedObjects();
    // The same for one object of this context: one read before its reader could rely on it.
    void refreshUnchangedObject(NSManagedObject& object);
    // Brings the saves another context made into this one: unchanged objects are read again,
    // deleted ones are dropped. Call on this context's queue.
    void mergeChangesFromContextDidSaveNotification(const NSNotification& notification);
    // The IDs of one key ("inserted", "updated", "deleted") of a did-save notification that
    // are still known to this context's store.
    std::vector<std::shared_ptr<NSManagedObjectID>> objectIDsInDidSaveNotification(
        const NSNotification& notification, const std::string& key) const;

    // Listeners told (on the context's queue) that objects changed by a save, a child's save
    // or a merge; fetched-results controllers use it. Held weakly by their owner.
    void addChangeListener(const std::shared_ptr<Object>& owner, std::function<void()> listener);
    void removeChangeListener(const Object* owner);
    // Changes whenever what a fetch on this context can answer may have changed: any change of
    // objects in this context or a context above it (pending, saved, merged, reset) and every
    // save to the store. Read without any context's lock. Only changes within this coordinator's
    // tree are counted, as only they reach listeners.
    uint64_t changeStamp() const;

private:
    friend class NSManagedObject;
    explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type);

    using Lock = std::unique_lock<std::recursive_mutex>;
    struct State {
        std::shared_ptr<NSManagedObjectID> objectID;
        bool deleted { false };
        std::vector<Value> values;
        std::vector<std::shared_ptr<NSManagedObjectID>> toOne;
        int64_t rowVersion { 0 }; // of the stored row read; 0 for a pending state
    };
    NSManagedObjectContext* root();
    std::shared_ptr<NSManagedObjectModel> model() const;
    // A registered object of the ID: unread (all null) or, `inserted`, a new one with its
    // entity's defaults, all changed.
    std::shared_ptr<NSManagedObject> makeObject(
        const std::shared_ptr<NSManagedObjectID>& id, bool inserted = false);
    std::shared_ptr<NSManagedObject> registeredObject(const NSManagedObjectID* id) const;
    // The same without taking a reference, for looking only (the context's lock is held).
    NSManagedObject* registered(const NSManagedObjectID* id) const;
    // objectWithID's object without taking a reference: the registry holds it (the lock is held).
    NSManagedObject& registeredOrFault(const std::shared_ptr<NSManagedObjectID>& id);
    // The nearest pending state of the ID at or above this context, else the stored row.
    Result<std::optional<State>> stateForObjectID(
        const std::shared_ptr<NSManagedObjectID>& id, bool includeSelf);
    // The list of the nearest pending state above (else the file's), without the objects
    // deleted in a context above.
    Result<std::vector<std::shared_ptr<NSManagedObjectID>>> toManyTargetsAbove(
        const std::shared_ptr<NSManagedObjectID>& id, size_t relationshipIndex);
    Result<std::vector<std::shared_ptr<NSManagedObjectID>>> listAbove(
        const std::shared_ptr<NSManagedObjectID>& id, size_t relationshipIndex);
    void fireFault(NSManagedObject& object);
    void loadToMany(NSManagedObject& object, size_t relationshipIndex);
    void markPending(NSManagedObject& object);
    void unmarkPending(NSManagedObject& object);
    void beforeChange(NSManagedObject& object);
    void setAttribute(NSManagedObject& object, size_t index, Value value);
    void setToOne(
        NSManagedObject& object, size_t relationshipIndex, NSManagedObject* target, bool maintainInverse);
    void addToMany(
        NSManagedObject& object, size_t relationshipIndex, NSManagedObject& target, bool maintainInverse);
    void removeToMany(
        NSManagedObject& object, size_t relationshipIndex, NSManagedObject& target, bool maintainInverse);
    // Keeps the list as it is before its first change in this context (see _originalLists), a
    // change of this context's own unless a child's save is being applied; null for a new object.
    NSManagedObject::ListAsRead* rememberList(NSManagedObject& object, size_t relationshipIndex);
    // The same before `item` is added to the list or taken off it.
    void rememberListStep(
        NSManagedObject& object, size_t relationshipIndex, const std::shared_ptr<NSManagedObjectID>& item);
    // A child's changed relationship of an object it did not make, applied to this context's
    // object of it: a to-one is set, the owner this context held letting go of the object and
    // the new one taking it (an owner deleted here or above is none); a list gets the child's
    // last step on each item it touched (the child's whole list, in its order, when this
    // context's list is what the child read), without objects deleted here or above.
    // On the store-trump policy (`trumped` given: the child's to-ones, object and relationship,
    // that this context moved since the child read them), a list without an inverse that this
    // context changed since the child read it stays this context's, and a step on an item whose
    // to-one is trumped is not taken.
    using StoreTrumped = std::set<std::pair<const NSManagedObjectID*, size_t>>;
    void pushRelationship(NSManagedObject& target, const NSManagedObject& changed, size_t relationshipIndex,
        const StoreTrumped* trumped = nullptr);
    // Whether the object is deleted in this context or a context above it (pending or merged),
    // or, held by none of them as pending, its row is gone from the file (a delete saved all
    // the way down, by another context or another connection). The file's answer is kept for
    // the rest of the push (_rowsLookedUp).
    bool deletedHereOrAbove(const NSManagedObjectID* id);
    // The object of `id` as this context holds it now: registered (a fault if it was not), read
    // again from above if unchanged here, its fault fired.
    NSManagedObject& presentObject(const std::shared_ptr<NSManagedObjectID>& id);
    // Whether a to-one of `object` points elsewhere in the state `above` (per relationship; may
    // be shorter when all are null) than when the object was first changed here.
    static bool movedAbove(
        const NSManagedObject& object, const std::vector<std::shared_ptr<NSManagedObjectID>>& above);
    // An object this context holds unchanged is brought to what the contexts above hold now
    // before a child's changes go on it (kept when it holds the root's copy at its version).
    void readAgainIfUnchanged(NSManagedObject& object);
    // A child's delete applied here: the objects this context holds related to `gone` let go
    // of it (one another child's save related since is not left pointing at a deleted object).
    void letGoOf(NSManagedObject& gone);
    // Forgets the object; answers the registry's reference to it.
    std::shared_ptr<NSManagedObject> unregister(NSManagedObject& object);
    // The same for an object already out of the pending sets, its change counted.
    std::shared_ptr<NSManagedObject> forget(NSManagedObject& object);
    // Lets go of objects a save dropped, most of them for good (see the definition).
    static void release(std::vector<std::shared_ptr<NSManagedObject>>& objects);
    void deleteLocked(NSManagedObject& object);
    Result<void> validate(NSManagedObject& object) const;
    // Pushes the pending objects into the parent; `gone` receives the objects they were
    // related to that the parent or a context above has deleted (left out there).
    Result<void> pushToParent(
        std::vector<NSManagedObject*>& pending, std::vector<std::shared_ptr<NSManagedObjectID>>& gone);
    // Conflicts a child's save meets on the default policy: an object it changed, or a list it
    // changed itself, that the parent holds otherwise than the child read it.
    Result<void> checkConflicts(const std::vector<NSManagedObject*>& pending);
    // At the root. Writes the pending objects; a row another connection changed since this
    // context read it is read again and merged (overwrite) or refuses the save (default policy),
    // and the write is tried again. `pending` is made again from the pending sets when a merge
    // changed them.
    // Every row written links only to rows the file holds, as read in the write's transaction:
    // a link to one gone refuses the save (default policy) or is left out (overwrite), the
    // objects gone put in `gone`. The merge and its write hold the file's write lock, so no
    // other connection's commit comes between them.
    Result<void> writeToStore(std::vector<NSManagedObject*>& pending, std::vector<int64_t>& versions,
        std::vector<std::shared_ptr<NSManagedObjectID>>& gone);
    // At the root, overwrite: `object`'s row as the file holds it now, taken where this context
    // changed nothing; what it changed stays. The other sides of its relationships follow in
    // `upkeep`, run once every conflicting row is merged.
    Result<void> mergeStoredRow(NSManagedObject& object, std::vector<std::function<void()>>& upkeep);
    // Lets go of the objects the save dropped for good, and the saving context's objects of what
    // a parent had deleted (`gone`) read as deleted, its pushed objects related to none of them.
    void afterPush(const std::vector<NSManagedObject*>& pending,
        const std::vector<std::shared_ptr<NSManagedObjectID>>& gone);
    // The stored row's version that `object` (unchanged here) holds exactly, told by the root
    // context's object for the same row: it must hold that row at a known version, unchanged,
    // with the same values and to-ones, and no context between must have changed it. 0 when
    // not known so. The branch's locks are held, or taken here child before parent.
    // Without `waits`, a context above that another thread holds now answers 0 at once.
    int64_t versionHeldAbove(const NSManagedObject& object, bool waits = true);
    // Whether the object's to-many list is the stored list at the row's `version` (see
    // NSManagedObject::Relationship::version).
    static bool listHeldAt(const NSManagedObject& object, size_t relationshipIndex, int64_t version);
    // Whether `object`, unchanged in its context, holds exactly the pending `state` of the same
    // object above: the very same values (shared, not only equal) and to-ones.
    static bool holdsState(const NSManagedObject& object, const NSManagedObject& state);
    // At the root: after another connection committed to the file, what it holds unchanged is
    // read again on use, so that a child's changes go on the file's present rows and lists (and
    // its row is not written back with the values it held before). Takes the root's lock. Whether
    // another connection had committed.
    // Without `waits`, nothing is done while another thread uses the file (answers false).
    bool catchUpWithOtherConnections(bool waits = true);
    // At the root, before its write when another connection committed: a to-one this context
    // changed (or an object it deleted) whose row is still as read, but whose other side was kept
    // up on an owner held from before, is kept up again on the owners as the file has them now.
    Result<void> keepUpOwnersAsStored();
    // `owner`'s side of its relationship `inverse` to `object`: lets go of it, or takes it.
    void keepUpOwner(
        const std::shared_ptr<NSManagedObjectID>& owner, size_t inverse, NSManagedObject& object, bool takes);
    void notifyListeners();
    std::string indexKey(const Value& v) const;
    void indexInsert(NSManagedObject& object);
    void indexErase(NSManagedObject& object);

    NSManagedObjectContextConcurrencyType _concurrencyType;
    NSMergePolicyType _mergePolicy { NSMergePolicyType::NSErrorMergePolicyType };
    std::shared_ptr<NSManagedObjectContext> _parent;
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::shared_ptr<DispatchQueue> _queue;
    mutable std::recursive_mutex _lock;
    // Taken under _lock by a save that changes this context: its own, or a child's push into it.
    WriteHold _saveHold;
    PointerMap<const NSManagedObjectID*, std::shared_ptr<NSManagedObject>> _registered;
    // Pending (inserted, changed or deleted) objects by entity index.
    std::vector<std::unordered_set<NSManagedObject*>> _pending;
    // Equality indexes over pending objects: entity -> attribute -> value key -> objects.
    std::vector<std::unordered_map<size_t, std::unordered_multimap<std::string, NSManagedObject*>>> _indexes;
    int64_t _commitsByOthers { 0 }; // at the root: the coordinator's count when it last caught up
    // At the root: another connection committed since this context last wrote (see
    // keepUpOwnersAsStored).
    bool _othersCommittedSinceWrite { false };
    // Set while a child's save is applied here: its list steps are not this context's own.
    bool _applyingChildChange { false };
    // While a child's save is applied here: the objects it related to that are deleted here or
    // above, left out.
    std::vector<std::shared_ptr<NSManagedObjectID>> _goneAbove;
    std::unordered_map<const NSManagedObjectID*, bool> _rowsLookedUp; // while a child's save is applied
    std::atomic<uint64_t> _changeCount { 0 }; // changed only under _lock; read without it
    std::mutex _listenersLock;
    std::vector<std::pair<std::weak_ptr<Object>, std::function<void()>>> _listeners;
};
