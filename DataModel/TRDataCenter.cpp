#include "DataModel/TRDataCenter.h"

#include "DataModel/TRLog.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/TarvoDataModel.h"
#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/Dispatch/DispatchMainWaitCheck.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

struct TRDataCenter::Stack {
    std::string path; // the store's file
    std::atomic<bool> retired { false }; // by a user switch: its file is closing or closed
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> writer;
};

struct TRDataCenter::Lookups {
    std::string entityName;
    std::shared_ptr<NSManagedObjectContext> context;
    struct Answer {
        std::shared_ptr<NSManagedObject> object; // the first found
        size_t count { 0 };
    };
    std::unordered_map<std::string, Answer> answers;
};

std::shared_ptr<TRDataCenter::Stack>& TRDataCenter::stackSlot()
{
    static std::shared_ptr<Stack> stack;
    return stack;
}

std::mutex& TRDataCenter::stackLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

// How long opening the store waits for another process's lock on the file. The store is
// opened on the main thread during launch: a file held longer is left for the next launch.
constexpr double kOpenBusySeconds = 0.25;

// Whether the file can never open as this model's store: no database, damaged, or made for
// another model (none can be migrated). A busy, full, unreadable or read-only file may open
// later and is not.
bool storeCanNeverOpen(const Error& error)
{
    return error.domain == NSCocoaErrorDomain
        && (error.code == NSPersistentStoreOpenError || error.code == NSPersistentStoreIncompatibleVersionHashError);
}

// Tells the member, on the main queue, that the store stays closed for this run.
void announceStoreUnavailable(const std::string& path, const Error& error)
{
    DispatchQueue::main()->async([info = Value::makeDictionary({ { NSFilePathErrorKey, path },
                                      { NSLocalizedDescriptionKey, error.description() } })] {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            TRDataCenterStoreUnavailableNotification, nullptr, info);
    });
}

// Opens the user's store. A file that can never open is moved aside (kept) and a fresh one
// made, since everything in it can be fetched from the service again. A file that cannot open
// now (busy, full, I/O, read-only) is left as it is: the member is told, this run goes on
// without a store, and the next launch (or sign-in) opens it again. A coordinator without a
// store is returned then, and when even a fresh store fails: fetches report errors and saves fail.
std::shared_ptr<NSPersistentStoreCoordinator> openCoordinator(const std::string& path)
{
    auto coordinator = NSPersistentStoreCoordinator::make(TarvoDataModel());
    coordinator->setOpenBusyTimeout(kOpenBusySeconds);
    auto added = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, path);
    if (added)
        return coordinator;
    TRLogError("Failed to open the store %@: %@", path, added.error().description());
    if (!storeCanNeverOpen(added.error())) {
        TRLogError("The store %@ is kept as it is and opened again at the next launch", path);
        announceStoreUnavailable(path, added.error());
        return coordinator;
    }
    auto moved = NSPersistentStoreCoordinator::moveStoreAside(path);
    if (!moved) {
        TRLogError("Failed to move the store %@ aside: %@", path, moved.error().description());
        announceStoreUnavailable(path, added.error());
        return coordinator;
    }
    TRLogError("Moved the unreadable store to %@; a new store is opened in its place", *moved);
    auto again = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, path);
    if (!again) {
        TRLogError("Failed to open a new store %@: %@", path, again.error().description());
        announceStoreUnavailable(path, again.error());
    }
    return coordinator;
}

// The claims of all stores and the background turn (see TRDataCenter.h). Never destroyed: a
// store may still end while the process exits.
struct StoreTurn {
    std::mutex lock;
    std::condition_variable changed;
    const TRDataCenter* background { nullptr }; // the background centre storing now, until its save
    // Its context, for the check of a wait for the main thread; held while it holds the turn.
    std::shared_ptr<NSManagedObjectContext> backgroundContext;
    std::unordered_map<std::string, const TRDataCenter*> claims; // entity '\0' identifier -> holder
    size_t waiting { 0 }; // stores waiting for claims
    size_t mainWaiting { 0 }; // of them, main-queue stores: the background centre pushes for them
    uint64_t mainSaves { 0 }; // saves of the main context into the writer so far
};

StoreTurn& storeTurn()
{
    static auto* turn = new StoreTurn();
    return *turn;
}

// Records a background centre stores between the pushes of its pieces into the main context:
// small enough that pushing them, saving them from the main context and merging them there each
// take well under a frame.
constexpr size_t kStorePiece = 64;

// How long a background centre waits, before it pushes a piece, for the main context to have
// saved its last one into the writer. Pieces pushed faster than the main thread saves them would
// pile up in the main context, and its next save would carry them all in one turn. A main thread
// busy elsewhere (or blocked) holds the store back no longer than this.
constexpr auto kHandOnWait = std::chrono::milliseconds(250);

// Told after each save of the main context into the writer.
void mainContextSaved()
{
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    ++turn.mainSaves;
    turn.changed.notify_all();
}

void saveUpward(const std::shared_ptr<NSManagedObjectContext>& context);

// A save that failed because a switch closed its file (a retired store's late piece, at whatever
// level it was on its way up when the file closed) is told as such; any other failure as itself.
void logSaveError(const NSManagedObjectContext& context, const Error& error)
{
    if (auto coordinator = context.persistentStoreCoordinator(); coordinator && !coordinator->hasStore())
        TRLogError(
            "Save context error: the store was switched to another user and closed; late changes of the "
            "previous user are not saved");
    else if (context.parentContext())
        TRLogError("Save context unresolved error %@, %@", error.description(), error.userInfo);
    else
        TRLogError("WriteManagedObjectContext save context unresolved error %@, %@", error.description(),
            error.userInfo);
}

void mergePendingPieces();

// Main-queue contexts whose save was put off (below) and is still to be made. A quit makes them
// at once, waiting for whatever holds them (see waitForWriter).
std::mutex putOffLock;
std::vector<std::shared_ptr<NSManagedObjectContext>>& putOffContexts()
{
    static auto* contexts = new std::vector<std::shared_ptr<NSManagedObjectContext>>();
    return *contexts;
}

void notePutOff(const std::shared_ptr<NSManagedObjectContext>& context, bool putOff)
{
    std::lock_guard guard(putOffLock);
    auto& contexts = putOffContexts();
    auto found = std::find(contexts.begin(), contexts.end(), context);
    if (putOff && found == contexts.end())
        contexts.push_back(context);
    else if (!putOff && found != contexts.end())
        contexts.erase(found);
}

// Saves one level and hands the save on to the level above. On the main thread, a save that
// another thread's change holds up (the writer writing pieces to the file, a background store
// pushing a piece into the context) is put off until that change ends, which wakes it (again each
// time it comes back to one), so that the main loop never waits for a write: that is tens of
// milliseconds a piece, and seconds for a directory written at once. A read under way holds no
// save back: it is waited for, a moment.
void saveLevel(const std::shared_ptr<NSManagedObjectContext>& context)
{
    if (context->hasChanges()) {
        auto& parent = context->parentContext();
        std::optional<Result<void>> attempt;
        if (parent && NSThread::isMainThread()) {
            // One wake a context: saves asked for again meanwhile are made by it.
            static auto* awaiting = new std::set<const NSManagedObjectContext*>();
            bool awaited = awaiting->count(context.get()) > 0;
            std::function<void()> wake;
            if (!awaited)
                wake = [context] {
                    // On the thread letting go: the save goes back to the main queue.
                    context->performBlock([context] {
                        awaiting->erase(context.get());
                        saveLevel(context);
                    });
                };
            attempt = context->saveUnlessHeld(wake);
            if (!attempt && !awaited)
                awaiting->insert(context.get());
        } else {
            attempt = context->save();
        }
        if (!attempt) {
            notePutOff(context, true);
            return;
        }
        notePutOff(context, false);
        auto& saved = *attempt;
        if (!saved) {
            logSaveError(*context, saved.error());
            return;
        }
        if (context->concurrencyType() == NSMainQueueConcurrencyType)
            mainContextSaved();
    } else {
        notePutOff(context, false);
    }
    saveUpward(context->parentContext());
}

// At a quit (or any wait for the writer), on the main thread: every save put off is made now,
// waiting for whatever holds its context or the file, and handed on. Whether there was one.
bool makePutOffSaves()
{
    std::vector<std::shared_ptr<NSManagedObjectContext>> contexts;
    {
        std::lock_guard guard(putOffLock);
        contexts.swap(putOffContexts());
    }
    for (auto& context : contexts) {
        if (context->hasChanges()) {
            auto saved = context->save();
            if (!saved) {
                logSaveError(*context, saved.error());
                continue;
            }
            if (context->concurrencyType() == NSMainQueueConcurrencyType)
                mainContextSaved();
        }
        saveUpward(context->parentContext());
    }
    return !contexts.empty();
}

// Saves each level above a saved context in that level's own queue, up to the file. Handed up
// from the main queue, the next level's save waits for the main queue's next turn, and when the
// saving turn queued more blocks behind it (a screen's fetch and reload of what it stored), for
// those too: they read the parent before the writer holds it for the whole write to the file,
// instead of waiting for that write, and the screen draws while the file is written.
void saveUpward(const std::shared_ptr<NSManagedObjectContext>& context)
{
    if (!context)
        return;
    if (context->concurrencyType() != NSMainQueueConcurrencyType && NSThread::isMainThread()) {
        auto queuedAt = std::make_shared<uint64_t>();
        *queuedAt = DispatchQueue::main()->asyncCounted([context, queuedAt] {
            auto handOff = [context] { context->performBlock([context] { saveLevel(context); }); };
            // Once only, so that a busy main queue cannot hold the write back for long.
            if (DispatchQueue::main()->enqueuedCount() != *queuedAt)
                DispatchQueue::main()->async(handOff);
            else
                handOff();
        });
        return;
    }
    context->performBlock([context] { saveLevel(context); });
}

} // namespace

namespace {
// Old users' stacks still closing on a background queue (see the working folder's reset), by
// file. A stack for one of those files opens only once they are closed: saves the old writer
// took are in the file by then, and later ones are dropped, so the new stack's lookups find every
// row the old one wrote and nothing is written beside them afterwards. A wait for the writer
// waits for them too, so that once it returns no old file is still being written or
// checkpointed, and a caller may move or remove it.
std::mutex retiringLock;
std::condition_variable retiringDone;
std::unordered_map<std::string, size_t> retiringFiles;
size_t retiring = 0;
} // namespace

std::shared_ptr<TRDataCenter::Stack> TRDataCenter::currentStack(bool build)
{
    std::unique_lock guard(stackLock());
    auto& stack = stackSlot();
    while (!stack && build) {
        auto path = stringByAppendingPathComponent(
            TRWorkingFolder::sharedWorkingFolder()->dataModelPath(), "TarvoData.sqlite");
        {
            // Waited for without the stack's lock: the old writer's last saves notify the main
            // centre, which may be asking for the stack meanwhile. A switch retires the current
            // stack under that lock, so one found closed here stays so until this one is made.
            std::unique_lock retiringGuard(retiringLock);
            if (retiringFiles.count(path)) {
                guard.unlock();
                DispatchBlockingScope blocking;
                retiringDone.wait(retiringGuard, [&] { return !retiringFiles.count(path); });
                retiringGuard.unlock();
                guard.lock();
                continue;
            }
        }
        stack = std::make_shared<Stack>();
        stack->path = path;
        stack->coordinator = openCoordinator(path);
        stack->writer = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        stack->writer->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        stack->writer->setPersistentStoreCoordinator(stack->coordinator);
    }
    return stack;
}

std::shared_ptr<TRDataCenter> TRDataCenter::makeInstance(bool isMain)
{
    static std::once_flag checkInstalled;
    std::call_once(checkInstalled, [] { DispatchSetMainWaitCheck(&TRDataCenter::checkWaitForMainThread); });
    auto center = std::shared_ptr<TRDataCenter>(new TRDataCenter());
    center->_isMain = isMain;
    std::weak_ptr<TRDataCenter> weak = center;
    auto notifications = NSNotificationCenter::defaultCenter();
    notifications->addObserver(
        center,
        [weak](const NSNotification& n) {
            if (auto self = weak.lock())
                self->didReceiveWorkingFolderRestNotification(n);
        },
        TRWorkingFolderResetNotification);
    if (isMain) {
        notifications->addObserver(
            center,
            [weak](const NSNotification& n) {
                if (auto self = weak.lock())
                    self->managedObjectContextDidSave(n);
            },
            NSManagedObjectContextDidSaveNotification);
        // The writer saves in the background: an orderly exit waits for it, so that nothing a
        // save already answered for is lost with the process.
        notifications->addObserver(
            center, [](const NSNotification&) { waitForWriter(); }, "UIApplicationWillTerminateNotification");
    }
    return center;
}

std::shared_ptr<TRDataCenter> TRDataCenter::mainCenter()
{
    static std::shared_ptr<TRDataCenter> center = makeInstance(true);
    return center;
}

std::shared_ptr<TRDataCenter> TRDataCenter::make()
{
    return makeInstance(false);
}

TRDataCenter::~TRDataCenter()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // A store dropped without its save lets the others go on.
    endStoreTurn();
}

std::string TRDataCenter::claimKey(const char* entityName, const std::string& identifier)
{
    std::string key(entityName);
    key.push_back('\0');
    key += identifier;
    return key;
}

size_t TRDataCenter::storesWaitingForClaims()
{
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    return turn.waiting;
}

void TRDataCenter::takeStoreTurn(std::vector<std::string> keys)
{
    // Asked before the turn's lock: making the context may take the main centre's.
    auto context = managedObjectContext();
    bool background = context->concurrencyType() == NSPrivateQueueConcurrencyType;
    auto& turn = storeTurn();
    std::unique_lock guard(turn.lock);
    auto claimedByOther = [&] {
        return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            auto found = turn.claims.find(key);
            return found != turn.claims.end() && found->second != this;
        });
    };
    if (background) {
        if (turn.background != this) {
            if (turn.background) {
                // A worker waiting here lets the pool start another, so the holder's queue still runs.
                DispatchBlockingScope blocking;
                turn.changed.wait(guard, [&] { return !turn.background; });
            }
            turn.background = this;
            turn.backgroundContext = context;
        }
        // Between upserts, what is held goes to the main context first when a full piece is
        // stored, when a main-queue store waits for it, and before this store waits itself.
        bool between = _turnDepth == 0 && !_lookups && !_claims.empty();
        if (between && (_claims.size() >= kStorePiece || turn.mainWaiting > 0 || claimedByOther())) {
            // A full piece waits for the main thread to have saved the last one on, unless a
            // main-queue store waits for this one's claims.
            if (_piecePushed && turn.mainWaiting == 0 && !claimedByOther()) {
                DispatchBlockingScope blocking;
                turn.changed.wait_for(guard, kHandOnWait,
                    [&] { return turn.mainSaves != _mainSavesAtPush || turn.mainWaiting > 0; });
            }
            guard.unlock();
            pushStoredPiece();
            guard.lock();
        }
    }
    if (claimedByOther()) {
        // A store waiting while it holds claims could wait for one waiting for those: nested
        // upserts claim with their outer one, at once, so none does.
        if (!_claims.empty()) {
#ifndef NDEBUG
            throw NSException(NSInternalInconsistencyException,
                "a store would wait for another store's claims while holding claims of its own");
#endif
        }
        DispatchBlockingScope blocking;
        ++turn.waiting;
        if (!background) {
            ++turn.mainWaiting;
            turn.changed.notify_all(); // a background centre waiting to push pushes now
        }
        turn.changed.wait(guard, [&] { return !claimedByOther(); });
        --turn.waiting;
        if (!background)
            --turn.mainWaiting;
    }
    for (auto& key : keys)
        if (turn.claims.try_emplace(key, this).second)
            _claims.push_back(std::move(key));
    ++_turnDepth;
}

void TRDataCenter::leaveStoreTurn()
{
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    if (_turnDepth == 0 || --_turnDepth > 0 || turn.background == this)
        return;
    // A main-queue store's records are seen by every other store at once: its claims go now.
    for (auto& key : _claims)
        turn.claims.erase(key);
    _claims.clear();
    turn.changed.notify_all();
}

void TRDataCenter::endStoreTurn()
{
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    for (auto& key : _claims)
        turn.claims.erase(key);
    _claims.clear();
    _turnDepth = 0;
    _piecePushed = false;
    if (turn.background == this) {
        turn.background = nullptr;
        turn.backgroundContext.reset();
    }
    turn.changed.notify_all();
}

bool TRDataCenter::pushStoredPiece()
{
    bool pushed = saveChanges();
    // Once its claims go, other stores may change what it pushed: what it holds of that is read
    // again on its next use (under a claim of its own again), so that it never changes an old copy.
    if (auto context = managedObjectContext(); pushed)
        context->refreshUnchangedObjects();
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    // A save of the main context that ends after the push began after it (the push holds the main
    // context), so it carries the piece.
    _piecePushed = pushed;
    _mainSavesAtPush = turn.mainSaves;
    for (auto& key : _claims)
        turn.claims.erase(key);
    _claims.clear();
    turn.changed.notify_all();
    return pushed;
}

void TRDataCenter::checkWaitForMainThread()
{
#ifndef NDEBUG
    if (NSThread::isMainThread())
        return;
    auto& turn = storeTurn();
    std::lock_guard guard(turn.lock);
    if (!turn.background || turn.background->_claims.empty() || !turn.backgroundContext
        || !turn.backgroundContext->isRunningOnCallingThread())
        return;
    throw NSException(NSInternalInconsistencyException,
        "a background store waits for the main thread between its upserts and its save, while the main "
        "thread may wait for its records");
#endif
}

std::shared_ptr<NSManagedObjectModel> TRDataCenter::managedObjectModel()
{
    return TarvoDataModel();
}

std::shared_ptr<NSPersistentStoreCoordinator> TRDataCenter::persistentStoreCoordinator()
{
    {
        std::lock_guard guard(_lock);
        if (_retired)
            return nullptr;
        if (_stack)
            return _stack->coordinator;
    }
    // Opened without the centre's lock: see managedObjectContext().
    auto stack = currentStack(true);
    std::lock_guard guard(_lock);
    if (_retired)
        return nullptr;
    if (!_stack)
        _stack = std::move(stack);
    return _stack->coordinator;
}

void TRDataCenter::setManagedObjectContext(std::shared_ptr<NSManagedObjectContext> context)
{
    std::lock_guard guard(_lock);
    _managedObjectContext = std::move(context);
}

std::shared_ptr<NSManagedObjectContext> TRDataCenter::managedObjectContext()
{
    for (;;) {
        {
            std::lock_guard guard(_lock);
            if (_managedObjectContext)
                return _managedObjectContext;
            if (_retired) {
                // Retired before it ever had a context: one of its own with no store, so late
                // work neither crashes nor lands in the new user's store. Its saves fail.
                _managedObjectContext = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
                _managedObjectContext->setPersistentStoreCoordinator(
                    NSPersistentStoreCoordinator::make(TarvoDataModel()));
                return _managedObjectContext;
            }
        }
        // Opened without the centre's lock: opening may wait for an old stack of the same file to
        // close, and that stack's last saves notify the main centre, which takes its lock.
        auto stack = currentStack(true);
        bool onMainQueue = _isMain || NSThread::isMainThread();
        auto parent = onMainQueue ? stack->writer : mainCenter()->managedObjectContext();
        std::lock_guard guard(_lock);
        if (_managedObjectContext)
            return _managedObjectContext;
        // A switch came in between: bind to what is current now.
        if (_retired || stack != currentStack(false))
            continue;
        if (!onMainQueue && parent->parentContext() != stack->writer)
            continue;
        auto context = NSManagedObjectContext::make(
            onMainQueue ? NSMainQueueConcurrencyType : NSPrivateQueueConcurrencyType);
        // A background store's save into the main context keeps what the member changed there
        // since the store read it (a read mark, an edit) and takes the store's other changes; a
        // conflict must not refuse the whole save and lose every record the store holds.
        context->setMergePolicy(onMainQueue ? NSMergePolicyType::NSOverwriteMergePolicyType
                                            : NSMergePolicyType::NSMergeByPropertyStoreTrumpMergePolicyType);
        context->setParentContext(parent);
        _managedObjectContext = context;
        _stack = stack;
        return _managedObjectContext;
    }
}

bool TRDataCenter::saveContext()
{
    if (_isMain && !NSThread::isMainThread()) {
        TRLogError("Can not use Main DataCenter in other threads!");
        return false;
    }
    // Once the records are in the main context (or could not be saved) the next store may look.
    struct EndsTurn {
        TRDataCenter* center;
        ~EndsTurn() { center->endStoreTurn(); }
    } endsTurn { this };
    _applied.clear();
    return saveChanges();
}

const Value* TRDataCenter::appliedBefore(const char* entityName, const std::string& identifier) const
{
    auto found = _applied.find(claimKey(entityName, identifier));
    return found == _applied.end() ? nullptr : &found->second;
}

void TRDataCenter::applied(const char* entityName, const std::string& identifier, const Value& record)
{
    // A main-queue store reads its copy and writes it in one upsert: nothing comes in between.
    if (_isMain || managedObjectContext()->concurrencyType() != NSPrivateQueueConcurrencyType)
        return;
    // A field a later record leaves out (or null) is left as it was: what this store copied into
    // it is still the earlier record's value.
    auto [kept, first] = _applied.try_emplace(claimKey(entityName, identifier), record);
    if (!first && kept->second.isDictionary() && record.isDictionary())
        for (auto& [key, value] : *record.dictionary())
            if (!value.isNull())
                kept->second.set(key, value);
}

namespace {
std::function<void()>& beforeSave()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace

void TRDataCenter::setBeforeSaveForTesting(std::function<void()> hook)
{
    beforeSave() = std::move(hook);
}

bool TRDataCenter::saveChanges()
{
    std::shared_ptr<NSManagedObjectContext> context;
    auto retired = [&] {
        std::lock_guard guard(_lock);
        context = _managedObjectContext;
        return _retired || (_stack && _stack->retired);
    };
    auto switched = [] {
        TRLogError("Save context error: the store was switched to another user; changes of the previous user "
                   "are not saved");
        return false;
    };
    // A centre whose stack a switch retired, told of the switch after the main centre.
    if (retired())
        return switched();
    if (!context)
        return true;
    if (auto& hook = beforeSave())
        hook();
    // No file behind the stack (even a fresh one could not be opened): nothing can be kept. A file
    // closed since the look above was closed by a switch, which retires the stack first.
    if (auto coordinator = context->persistentStoreCoordinator(); !coordinator || !coordinator->hasStore()) {
        if (retired())
            return switched();
        TRLogError("Save context error: the store is not open; changes are not saved");
        return false;
    }
    if (context->hasChanges()) {
        // The main context's save waits neither for a writer writing to the file nor for a
        // background store's push into it: it is put off as its hand-offs are (see saveLevel).
        if (context->parentContext() && NSThread::isMainThread()) {
            saveLevel(context);
            return true;
        }
        auto attempt = context->save();
        if (!attempt) {
            logSaveError(*context, attempt.error());
            return false;
        }
        if (context->concurrencyType() == NSMainQueueConcurrencyType)
            mainContextSaved();
    }
    saveUpward(context->parentContext());
    return true;
}

// Every save already handed towards the file is written (or has failed, logged), and every earlier
// user's store closed, before it returns; a main-thread save put off while another thread held
// its context or the file is made here, waiting for that hold.
void TRDataCenter::waitForWriter()
{
    auto stack = currentStack(false);
    // Saves pass through the main queue on their way to the writer (the main context's save, then
    // the hand-off to the writer on the main queue's next turn, put off once more behind blocks
    // queued after it): let those run first. A main-queue save put off while another thread held
    // its context or the file is made here, waiting for that hold, and handed to the writer; a
    // round more takes what that queued. Rounds go on while a round made such a save.
    constexpr int kRounds = 1000; // only against a main queue that saves again on every turn
    bool madeSaves = false;
    int round = 0;
    for (; round < kRounds && (round < 2 || madeSaves); ++round) {
        if (NSThread::isMainThread()) {
            while (DispatchQueue::drainMainQueue()) { }
            mergePendingPieces();
            madeSaves = makePutOffSaves();
        } else {
            for (int turn = 0; turn < 3; ++turn)
                DispatchQueue::main()->sync([] {});
            DispatchQueue::main()->sync([&] {
                mergePendingPieces();
                madeSaves = makePutOffSaves();
            });
        }
        if (stack)
            stack->writer->performBlockAndWait([] {});
    }
    if (madeSaves) {
        std::lock_guard guard(putOffLock);
        if (!putOffContexts().empty())
            TRLogError("Save context error: %@ saves were still put off after %@ rounds of waiting for the "
                       "writer; their changes are not in the file",
                Value(putOffContexts().size()), Value(round));
    }
    std::unique_lock guard(retiringLock);
    retiringDone.wait(guard, [] { return retiring == 0; });
}

void TRDataCenter::didReceiveWorkingFolderRestNotification(const NSNotification&)
{
    std::unique_lock guard(_lock);
    if (_isMain) {
        // The main-queue context goes here, where its objects are used; the rest of the old stack
        // (the writer's copy of every object, the file's connection and its last checkpoint) goes
        // on a background queue: for a big directory that is tens of milliseconds of the main loop.
        auto oldMain = std::move(_managedObjectContext);
        _stack.reset();
        // The saves below notify this centre, which takes its lock.
        guard.unlock();
        std::shared_ptr<Stack> old;
        {
            std::lock_guard stackGuard(stackLock());
            old = std::move(stackSlot());
            if (old) {
                old->retired = true;
                std::lock_guard retiringGuard(retiringLock);
                ++retiring;
                ++retiringFiles[old->path];
            }
        }
        if (old) {
            // What the member saved is handed to the writer now, ahead of the close: its way up
            // through the main queue would reach the writer only after the file is closed.
            if (oldMain && oldMain->parentContext() == old->writer && oldMain->hasChanges()) {
                if (auto saved = oldMain->save(); !saved)
                    logSaveError(*oldMain, saved.error());
            }
            old->writer->performBlock([writer = old->writer] { saveLevel(writer); });
            DispatchQueue::global(DispatchQueuePriority::Background)->async([old = std::move(old)]() mutable {
                // The saves the writer took before this commit; the file is closed after them, so
                // saves still on their way up (a retired store's last piece) are dropped.
                old->writer->performBlockAndWait([&] { old->coordinator->removePersistentStore(); });
                auto path = std::move(old->path);
                old.reset();
                std::lock_guard retiringGuard(retiringLock);
                if (auto found = retiringFiles.find(path);
                    found != retiringFiles.end() && --found->second == 0)
                    retiringFiles.erase(found);
                --retiring;
                retiringDone.notify_all();
            });
        }
        // The new user's store is opened on the main queue right away, not on some later
        // first use, so the first screen after the switch finds it ready.
        std::weak_ptr<TRDataCenter> weak = std::static_pointer_cast<TRDataCenter>(shared_from_this());
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                self->managedObjectContext();
        });
        return;
    }
    // Its context stays: a block of its queue may be storing into it right now. Bound to the old
    // stack, whose file is closed once the saves the writer took are in, its later work lands
    // nowhere, and its saves answer NO.
    if (_stack || _managedObjectContext) {
        _retired = true;
        _stack.reset();
    }
    endStoreTurn();
}

namespace {

// Objects merged into the main context in one turn of the main queue: a merge of this many takes
// well under a frame.
constexpr size_t kMergePiece = 64;

// A did-save notification's lists of objects, cut into pieces of at most kMergePiece objects in
// all, in the lists' order (deletions last, as the merge applies them).
std::vector<Value> mergePieces(const Value& userInfo)
{
    const char* keys[] = { NSInsertedObjectsKey, NSUpdatedObjectsKey, NSDeletedObjectsKey };
    size_t total = 0;
    for (auto* key : keys)
        total += userInfo[key].count();
    if (total <= kMergePiece)
        return { userInfo };
    std::vector<std::array<Value, 3>> lists;
    size_t inPiece = kMergePiece;
    for (size_t k = 0; k < 3; ++k) {
        auto& list = userInfo[keys[k]];
        for (size_t i = 0; i < list.count(); ++i) {
            if (inPiece == kMergePiece) {
                lists.push_back({ Value::makeArray(), Value::makeArray(), Value::makeArray() });
                inPiece = 0;
            }
            lists.back()[k].append(list[i]);
            ++inPiece;
        }
    }
    std::vector<Value> pieces;
    for (auto& piece : lists) {
        Value info = Value::makeDictionary();
        for (size_t k = 0; k < 3; ++k)
            info.set(keys[k], std::move(piece[k]));
        pieces.push_back(std::move(info));
    }
    return pieces;
}

// Did-save pieces waiting to be merged into the main context, in the order of their saves, over
// all saves: one piece a turn of the main queue, so that a merge of a long save and those of the
// saves after it neither take a turn long nor overtake each other. Used on the main thread only.
struct PendingMerge {
    std::weak_ptr<NSManagedObjectContext> main;
    std::string name;
    Value piece;
};
std::deque<PendingMerge>& pendingMerges()
{
    static std::deque<PendingMerge> merges;
    return merges;
}

void mergeNextPiece()
{
    auto& merges = pendingMerges();
    while (!merges.empty() && merges.front().main.expired())
        merges.pop_front();
    if (merges.empty())
        return;
    auto context = merges.front().main.lock();
    // A background store pushing a piece into the main context holds it for a moment: the merge
    // comes back once the push ends rather than wait for it on the main thread.
    if (context->wakeWhenSavedInto([] { DispatchQueue::main()->async([] { mergeNextPiece(); }); }))
        return;
    auto merge = std::move(merges.front());
    merges.pop_front();
    context->mergeChangesFromContextDidSaveNotification(
        NSNotification { merge.name, nullptr, std::move(merge.piece) });
    if (!merges.empty())
        DispatchQueue::main()->async([] { mergeNextPiece(); });
}

// Merges every piece waiting, for a wait for the writer, which holds the main thread anyway.
void mergePendingPieces()
{
    auto& merges = pendingMerges();
    while (!merges.empty()) {
        auto merge = std::move(merges.front());
        merges.pop_front();
        if (auto context = merge.main.lock())
            context->mergeChangesFromContextDidSaveNotification(
                NSNotification { merge.name, nullptr, std::move(merge.piece) });
    }
}

} // namespace

void TRDataCenter::managedObjectContextDidSave(const NSNotification& notification)
{
    auto saver = std::dynamic_pointer_cast<NSManagedObjectContext>(notification.object);
    std::shared_ptr<NSManagedObjectContext> main;
    std::shared_ptr<Stack> stack;
    {
        std::lock_guard guard(_lock);
        main = _managedObjectContext;
        stack = _stack;
    }
    if (!saver || !main || !stack || saver == main)
        return;
    // Only saves of the signed-in user's own store; a late save of the previous user's stack
    // must not reach this one.
    if (saver->persistentStoreCoordinator() != stack->coordinator)
        return;
    std::weak_ptr<NSManagedObjectContext> weakMain = main;
    // The merge reads only the saved objects' IDs: the queued block does not keep the saving
    // context, or after a user switch the old store would go with the block's end on the main thread.
    // A long save (the writer's write of a directory's pieces at once) is merged a piece at a time,
    // each piece queued once the one before has run, so that the main loop goes on in between.
    auto pieces = mergePieces(notification.userInfo);
    DispatchQueue::main()->async([weakMain, name = notification.name, pieces = std::move(pieces)]() mutable {
        auto& merges = pendingMerges();
        bool running = !merges.empty();
        for (auto& piece : pieces)
            merges.push_back({ weakMain, name, std::move(piece) });
        if (!running)
            mergeNextPiece();
    });
}

TRDataCenter::LookupBatch::~LookupBatch()
{
    if (_center) {
        _center->_lookups.reset();
        _center->leaveStoreTurn();
    }
}

TRDataCenter::LookupBatch TRDataCenter::lookUp(
    const char* entityName, const Value& records, std::optional<std::string> (*identifierOf)(const Value&))
{
    auto list = records.array();
    if (_lookups || !list)
        return LookupBatch(nullptr);
    std::vector<std::string> identifiers;
    for (auto& record : *list)
        if (record.isDictionary())
            if (auto identifier = identifierOf(record))
                identifiers.push_back(std::move(*identifier));
    if (identifiers.empty())
        return LookupBatch(nullptr);
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    // The batch's answers stand only while no other store inserts them: it claims them while it lives.
    std::vector<std::string> keys;
    keys.reserve(identifiers.size());
    for (auto& identifier : identifiers)
        keys.push_back(claimKey(entityName, identifier));
    takeStoreTurn(std::move(keys));
    struct Held {
        TRDataCenter* center;
        ~Held()
        {
            if (center)
                center->leaveStoreTurn();
        }
    } held { this };
    auto lookups = std::make_unique<Lookups>();
    lookups->entityName = entityName;
    lookups->context = managedObjectContext();
    // Longer replies take a few queries, each within the store's limit of bound values.
    constexpr size_t kPerQuery = 2048;
    for (size_t start = 0; start < identifiers.size(); start += kPerQuery) {
        std::vector<Value> constants;
        for (size_t i = start; i < std::min(identifiers.size(), start + kPerQuery); ++i)
            constants.emplace_back(identifiers[i]);
        auto request = NSFetchRequest::make(entityName);
        request->setPredicate(NSPredicate::in("identifier", std::move(constants)));
        auto results = lookups->context->executeFetchRequest(*request);
        // No batch then: the single lookups report the error as they meet it.
        if (!results)
            return LookupBatch(nullptr);
        for (auto& object : *results) {
            Value identifier = object->valueForKey("identifier");
            // Matched only as the column converts (a number pending as a text): left to them too.
            if (!identifier.isString())
                return LookupBatch(nullptr);
            auto& answer = lookups->answers[*identifier.string()];
            if (answer.count++ == 0)
                answer.object = object;
        }
    }
    for (auto& identifier : identifiers)
        lookups->answers.try_emplace(std::move(identifier));
    _lookups = std::move(lookups);
    held.center = nullptr; // the batch leaves the turn when it goes
    return LookupBatch(this);
}

std::optional<std::shared_ptr<NSManagedObject>> TRDataCenter::batchedLookup(
    const char* entityName, const std::string& identifier)
{
    if (!_lookups || _lookups->entityName != entityName || _lookups->context != managedObjectContext())
        return std::nullopt;
    auto found = _lookups->answers.find(identifier);
    if (found == _lookups->answers.end())
        return std::nullopt;
    auto& answer = found->second;
    if (answer.count == 0)
        return nullptr;
    // Several are logged by the single lookup; a changed answer is found again.
    if (answer.count > 1 || answer.object->isDeleted())
        return std::nullopt;
    Value stored = answer.object->valueForKey("identifier");
    if (!stored.isString() || *stored.string() != identifier)
        return std::nullopt;
    return answer.object;
}

void TRDataCenter::batchInserted(
    const char* entityName, const std::string& identifier, const std::shared_ptr<NSManagedObject>& object)
{
    if (!_lookups || _lookups->entityName != entityName || !object)
        return;
    // Inserted after a lookup found none, so it is the one match now.
    if (auto found = _lookups->answers.find(identifier); found != _lookups->answers.end())
        found->second = { object, 1 };
}

std::shared_ptr<NSManagedObject> TRDataCenter::objectWithIdentifier(const std::string& entityName,
    std::shared_ptr<NSPredicate> predicate, const char* duplicatesFormat, const std::string& identifier)
{
    auto request = NSFetchRequest::make(entityName);
    request->setPredicate(std::move(predicate));
    auto results = managedObjectContext()->executeFetchRequest(*request);
    if (!results) {
        TRLogError("%@", results.error().description());
        return nullptr;
    }
    if (results->empty())
        return nullptr;
    if (results->size() > 1)
        TRLogError(duplicatesFormat, Value(results->size()), identifier);
    return results->front();
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::controller(const std::string& entityName,
    std::shared_ptr<NSPredicate> predicate, const std::string& sortKey, size_t limit,
    std::string sectionNameKeyPath)
{
    auto request = NSFetchRequest::make(entityName);
    request->setPredicate(std::move(predicate));
    request->setSortDescriptors({ NSSortDescriptor::sortDescriptorWithKey(sortKey, false) });
    request->setFetchLimit(limit);
    return NSFetchedResultsController::make(request, managedObjectContext(), std::move(sectionNameKeyPath));
}
