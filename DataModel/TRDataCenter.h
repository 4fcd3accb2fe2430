// TRDataCenter: the facade of the signed-in user's local store.
//
// One stack per user: a SQLite file ("TarvoData.sqlite" in the working folder's DataModel
// directory), its coordinator and a private-queue writer context that alone writes the file.
// The main centre (`mainCenter`) owns the main-queue context, a child of the writer. Other
// instances (`make`) get, on first use of their context, a main-queue context on the same
// writer when asked on the main thread, or a private-queue child of the main context when
// asked on any other thread. `saveContext` saves an instance's context and hands the save on
// to each level above in that level's own queue, up to the file.
//
// On "TRWorkingFolderResetNotification" the main centre drops the stack and the next use
// builds the new user's; the old stack closes its file in the background once the saves its
// writer already took are in (later ones are dropped), and a stack for the same file opens only
// after that, so the two never write one file side by side. Every other instance bound to the old
// stack is retired: it keeps its context, which a block of its queue may be using, until it goes,
// and its saves answer NO. Only saves of the current user's stack are merged into the main
// context. A store file that can never open (no database, damaged, another model) is moved
// aside (kept) and a fresh one opened. One that cannot open now (busy, full, I/O errors,
// read-only) is kept untouched for the next launch; then, and when even a fresh store fails,
// "TRDataCenterStoreUnavailableNotification" is posted on the main queue (userInfo: the file's
// path, the error's description) and fetches report errors and saves answer NO. On
// "UIApplicationWillTerminateNotification" the main centre waits for the writer.
//
// Threads: the main centre's context is used on the main thread; another instance's context
// inside its performBlock. The insert-or-update operations never save a main-queue context;
// callers save a batch (a background centre's pieces, below, go to the main context only).
//
// Stores claim the identifiers they look up, so that no two look for one record at once and both
// insert it: an upsert, or a reply's lookup batch, waits while another store holds a claim on one
// of its identifiers (entity and identifier). A store on a main-queue context lets its claims go
// at the end of each upsert or batch, since its records are seen by every background store at
// once. Background centres (private contexts) store one at a time: one holds the background turn
// from its first upsert until its `saveContext` (or until it is retired or dropped), and keeps its
// claims until its records are in the main context, since other stores see them only from then.
// So that the main thread never waits long for it, a background centre pushes what it stored so
// far into the main context (and on towards the file) every few hundred records, at the start of
// its next upsert, letting its claims go; a big reply so reaches the main context in pieces small
// enough for a frame (what it pushed it reads again on its next use, as others may change it
// since). It pushes at once, at its next upsert, when a main-thread store waits for
// one of its claims: a main-thread upsert of an identifier a background store holds waits for
// that store's current upsert at most; one of another identifier never waits.
// No store waits while it holds claims: an upsert that nests others (a discussion's pinned
// comments) claims their identifiers with its own, all at once, and a background centre pushes
// what it holds before it waits. So no two stores ever wait for each other.
// A background centre's upserts and its save belong in one block of its queue, and such a block
// must not wait for the main thread in between: in a Debug build a sync onto the main queue from
// it while it holds claims throws NSInternalInconsistencyException.
#pragma once

#include "DataModel/Activity.h"
#include "DataModel/Comment.h"
#include "DataModel/Help.h"
#include "DataModel/Information.h"
#include "DataModel/Message.h"
#include "DataModel/User.h"
#include "DataModel/Vote.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/Foundation/NSNotification.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr const char* TRDataCenterStoreUnavailableNotification = "TRDataCenterStoreUnavailableNotification";

class TRDataCenter final : public Object {
public:
    static std::shared_ptr<TRDataCenter> mainCenter();
    static std::shared_ptr<TRDataCenter> make();
    ~TRDataCenter() override;

    std::shared_ptr<NSManagedObjectContext> managedObjectContext();
    void setManagedObjectContext(std::shared_ptr<NSManagedObjectContext> context);
    bool saveContext();
    std::shared_ptr<NSManagedObjectModel> managedObjectModel();
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator();
    // Returns once every save already handed towards the file has been written (or has
    // failed), and every earlier user's store has been closed: for orderly shutdown, so that no
    // saved change is left in memory, and before a store's files are moved or removed.
    static void waitForWriter();
    // Stores waiting now for another store's claims (see above), for tests that need one waiting.
    static size_t storesWaitingForClaims();
    // Run by a discussion's upsert after it read the comments it pinned before and before it
    // claims them (given their identifiers), for tests that change one of them in between. Empty
    // to stop.
    static void setBeforePinnedCommentsClaimedForTesting(
        std::function<void(const std::vector<std::string>&)> hook);
    // Called as a store's save begins, once it has found its stack not retired, for tests that
    // switch members right then. Empty to stop.
    static void setBeforeSaveForTesting(std::function<void()> hook);

    // A reply's lookups by identifier in one query. While the returned batch lives, looking up
    // one of the records' identifiers (`activityWithIdentifier`, `messageWithIdentifier`, so
    // also the upserts) is answered from that query, as it found the context and the file, and
    // from the objects the upserts insert meanwhile for identifiers it found nowhere. An
    // identifier found more than once, an answer since deleted or given another identifier,
    // and every other identifier are looked up singly, as without a batch. Made and dropped
    // within one reply's handling, on the context's queue; while one lives, another is empty.
    class LookupBatch {
    public:
        LookupBatch(const LookupBatch&) = delete;
        LookupBatch& operator=(const LookupBatch&) = delete;
        ~LookupBatch();

    private:
        friend class TRDataCenter;
        explicit LookupBatch(TRDataCenter* center)
            : _center(center)
        {
        }
        TRDataCenter* _center;
    };
    [[nodiscard]] LookupBatch lookUpActivities(const Value& records);
    // The archived fields and JSON texts of a reply's activity records, made side by side for their
    // upserts; made before the reply's lookups, they are made while those and the upserts run.
    [[nodiscard]] static TRPreparedArchives archiveActivityFields(const Value& records);
    [[nodiscard]] LookupBatch lookUpMessages(const Value& records);

    // Comments (TRDataCenter+Comment.cpp).
    std::shared_ptr<Comment> newCommentWithJsonObject(const Value& json);
    std::shared_ptr<Comment> commentWithIdentifier(const std::string& identifier);
    std::shared_ptr<NSFetchedResultsController> allCommentsControllerWithTopicID(
        const std::string& topicID, unsigned topicType, const Value& limit);
    std::shared_ptr<NSFetchedResultsController> allCommentsControllerWithTopicIDTopicTypeLimitSticky(
        const std::string& topicID, unsigned topicType, const Value& limit, bool sticky);
    std::shared_ptr<CommentUserInfo> newCommentUserInfoWithJsonObject(const Value& json);

    // Users (TRDataCenter+User.cpp).
    std::shared_ptr<User> newUserWithJsonObject(const Value& json);
    std::shared_ptr<User> userWithIdentifier(const std::string& identifier);
    // Null on a fetch error.
    std::optional<std::vector<std::shared_ptr<User>>> allFriends();

    // Activities (TRDataCenter+Activity.cpp).
    std::shared_ptr<Activity> newActivityWithJsonObject(const Value& json);
    std::shared_ptr<Activity> activityWithIdentifier(const std::string& identifier);
    std::shared_ptr<Activity> newActivity();
    std::shared_ptr<NSFetchedResultsController> allongoningActivitysController();
    std::shared_ptr<NSFetchedResultsController> allHistoryActivitysControllerWithTag(
        const std::string& tag, const Value& limit);
    std::shared_ptr<NSFetchedResultsController> allMyActivitysControllerWithLimit(const Value& limit);
    std::shared_ptr<ActivityDetail> newActivityDetailWithJsonObject(const Value& json);
    std::optional<std::vector<std::shared_ptr<ActivityDetail>>> allActivityDetails();

    // Help posts, discussions and votes (TRDataCenter+Function.cpp).
    std::shared_ptr<Help> newHelpWithJsonObject(const Value& json);
    std::shared_ptr<Help> helpWithIdentifier(const std::string& identifier);
    std::shared_ptr<Help> discussionWithIdentifier(const std::string& identifier);
    void deleteHelpWithIdentifier(const std::string& identifier);
    void deleteDiscussionWithIdentifier(const std::string& identifier);
    std::shared_ptr<NSFetchedResultsController> allHelpsControllerWithType(unsigned type, const Value& limit);
    std::shared_ptr<NSFetchedResultsController> allDiscussionControllerWithLimit(const Value& limit);
    std::shared_ptr<Vote> newVoteWithJsonObject(const Value& json);
    std::shared_ptr<Vote> voteWithIdentifier(const std::string& identifier);
    std::shared_ptr<NSFetchedResultsController> allVotesControllerWithLimit(const Value& limit);

    // News and messages (TRDataCenter+Information.cpp, TRDataCenter+Message.cpp).
    std::shared_ptr<Information> newInformationWithJsonObject(const Value& json);
    std::shared_ptr<Information> informationWithIdentifier(const std::string& identifier);
    std::shared_ptr<NSFetchedResultsController> allInformationsControllerWithType(
        unsigned type, const Value& limit);
    std::shared_ptr<Message> newMessageWithJsonObject(const Value& json);
    std::shared_ptr<Message> messageWithIdentifier(const std::string& identifier);
    // The unread messages of the type; null on a fetch error.
    std::optional<std::vector<std::shared_ptr<Message>>> messagesWithMessageType(
        const std::string& messageType);
    std::shared_ptr<NSFetchedResultsController> allMessagesController();

private:
    TRDataCenter() = default;
    static std::shared_ptr<TRDataCenter> makeInstance(bool isMain);
    void didReceiveWorkingFolderRestNotification(const NSNotification& notification);
    void managedObjectContextDidSave(const NSNotification& notification);

    struct Lookups;
    LookupBatch lookUp(const char* entityName, const Value& records,
        std::optional<std::string> (*identifierOf)(const Value&));
    // The open batch's answer for the identifier, or nothing when it has none to give.
    std::optional<std::shared_ptr<NSManagedObject>> batchedLookup(
        const char* entityName, const std::string& identifier);
    // Tells the open batch that the upsert inserted `object` for an identifier found nowhere.
    void batchInserted(const char* entityName, const std::string& identifier,
        const std::shared_ptr<NSManagedObject>& object);
    // Lookup by identifier: the single match, the first of several (logged), or null.
    std::shared_ptr<NSManagedObject> objectWithIdentifier(const std::string& entityName,
        std::shared_ptr<NSPredicate> predicate, const char* duplicatesFormat, const std::string& identifier);
    std::shared_ptr<NSFetchedResultsController> controller(const std::string& entityName,
        std::shared_ptr<NSPredicate> predicate, const std::string& sortKey, size_t limit,
        std::string sectionNameKeyPath = {});

    // The stores' claims (see the header's comment): taken before an upsert's or a batch's lookup
    // (again by the holder, nested), left at its end, and ended by a background centre's save.
    // Each claim is an entity and an identifier (claimKey); an upsert takes those of the upserts
    // it nests with its own, all at once, so that no store waits while it holds any.
    static std::string claimKey(const char* entityName, const std::string& identifier);
    void takeStoreTurn(std::vector<std::string> keys);
    void leaveStoreTurn();
    void endStoreTurn();
    // A background centre's records so far, pushed into the main context and on up; its claims go
    // either way (records that could not be pushed are not pushed later either). False when
    // nothing could be saved.
    bool pushStoredPiece();
    bool saveChanges();
    // A background centre's upserts: the records copied into each object (a later one's fields
    // over an earlier one's), by entity and identifier, until its save. A later upsert of the same
    // object leaves the fields its record repeats from those, so that a member's edit made meanwhile
    // stays (see TRCopyFields).
    const Value* appliedBefore(const char* entityName, const std::string& identifier) const;
    void applied(const char* entityName, const std::string& identifier, const Value& record);
    // Installed as the main queue's wait check: throws (Debug builds) when the calling thread runs
    // a block of the background centre holding claims.
    static void checkWaitForMainThread();
    // The rest of a discussion's upsert, under its claims: `help` is the one found, or null.
    std::shared_ptr<Help> storeHelp(
        std::shared_ptr<Help> help, const std::string& identifier, const Value& json);
    struct TurnScope {
        TurnScope(TRDataCenter& center, const char* entityName, const std::string& identifier)
            : TurnScope(center, std::vector<std::string> { claimKey(entityName, identifier) })
        {
        }
        TurnScope(TRDataCenter& center, std::vector<std::string> keys)
            : center(center)
        {
            center.takeStoreTurn(std::move(keys));
        }
        ~TurnScope() { center.leaveStoreTurn(); }
        TurnScope(const TurnScope&) = delete;
        TurnScope& operator=(const TurnScope&) = delete;
        TRDataCenter& center;
    };

    struct Stack;
    static std::shared_ptr<Stack> currentStack(bool build);
    static std::shared_ptr<Stack>& stackSlot();
    static std::mutex& stackLock();

    std::mutex _lock;
    bool _isMain { false };
    bool _retired { false };
    std::shared_ptr<NSManagedObjectContext> _managedObjectContext;
    std::shared_ptr<Stack> _stack;
    std::unique_ptr<Lookups> _lookups; // the open batch, used on the context's queue
    std::unordered_map<std::string, Value> _applied; // on the context's queue
    // Under the turn's lock: the claims held, and the upserts and batches under way.
    std::vector<std::string> _claims;
    size_t _turnDepth { 0 };
    // Its last piece pushed, and the main context's saves into the writer counted then.
    bool _piecePushed { false };
    uint64_t _mainSavesAtPush { 0 };
};
