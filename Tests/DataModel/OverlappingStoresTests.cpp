// Replies stored at the same time, each on a background store object of its own (and the main
// thread storing beside them), keep one record per entity and identifier: in the file, counted
// with plain SQLite, and in every context after the saves. Checked against a plain set model of
// what was stored over seeded random rounds.
#include "DataModelFixture.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSThread.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

// Lets a number of stores go on only once all have arrived, so that they overlap.
class StartLine {
public:
    explicit StartLine(int stores)
        : _waiting(stores)
    {
    }
    void arriveAndWait()
    {
        DispatchBlockingScope blocking; // a pool worker waiting here lets the pool start another
        std::unique_lock guard(_lock);
        if (--_waiting == 0)
            _all.notify_all();
        _all.wait(guard, [&] { return _waiting == 0; });
    }

private:
    std::mutex _lock;
    std::condition_variable _all;
    int _waiting;
};

// A flag one thread opens and another waits for, with a bound only against a hang.
class Gate {
public:
    void open()
    {
        std::lock_guard guard(_lock);
        _open = true;
        _opened.notify_all();
    }
    bool wait(double seconds)
    {
        DispatchBlockingScope blocking;
        std::unique_lock guard(_lock);
        return _opened.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return _open; });
    }
    bool isOpen()
    {
        std::lock_guard guard(_lock);
        return _open;
    }

private:
    std::mutex _lock;
    std::condition_variable _opened;
    bool _open { false };
};

// Ends the process when the scope outlives the bound: stores that wait for each other would
// otherwise hang the test rather than fail it.
class HangWatch {
public:
    explicit HangWatch(const char* what)
        : _thread([this, what] {
            std::unique_lock guard(_lock);
            if (!_ended.wait_for(guard, hangGuard, [&] { return _done; })) {
                std::fprintf(stderr, "hung: %s\n", what);
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }
    ~HangWatch()
    {
        {
            std::lock_guard guard(_lock);
            _done = true;
            _ended.notify_all();
        }
        _thread.join();
    }

private:
    std::mutex _lock;
    std::condition_variable _ended;
    bool _done { false };
    std::thread _thread;
};

class OverlappingStores : public DataModelFixture {
protected:
    // Signs `member` in: the working folder switches to theirs.
    static void switchTo(const std::string& member)
    {
        TRUtility::updateLoggedinUserID(member, "tester", "", "");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    }
    // A background centre's context, made off the main thread as background code makes it.
    static std::shared_ptr<NSManagedObjectContext> contextOffTheMainThread(TRDataCenter& background)
    {
        std::shared_ptr<NSManagedObjectContext> context;
        std::thread([&] { context = background.managedObjectContext(); }).join();
        return context;
    }
    // Rows per identifier of one entity, read from the file with plain SQLite.
    std::map<std::string, int> fileRows(const std::string& entity)
    {
        TRDataCenter::waitForWriter();
        return rowsIn(storePath(), entity);
    }
    static std::string storePath()
    {
        return TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    }
    // Members' jobs in a store file, read with plain SQLite: identifier -> job, where one is set.
    static std::map<std::string, std::string> jobsIn(const std::string& path)
    {
        std::map<std::string, std::string> jobs;
        if (!std::filesystem::exists(path))
            return jobs;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, int(hangGuardSeconds * 1000));
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                      "SELECT \"Zidentifier\", \"Zjob\" FROM \"Z_User\" WHERE \"Zjob\" IS NOT NULL", -1,
                      &stmt, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            jobs[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))]
                = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return jobs;
    }
    // The same as a context holds them.
    static std::map<std::string, std::string> contextJobs(
        const std::shared_ptr<NSManagedObjectContext>& context)
    {
        std::map<std::string, std::string> jobs;
        auto request = NSFetchRequest::make("User");
        request->setPredicate(NSPredicate::notEqual("job", Value::null()));
        context->performBlockAndWait([&] {
            for (auto& object : context->executeFetchRequest(*request).valueOr({}))
                if (Value job = object->valueForKey("job"); job.isString())
                    jobs[object->valueForKey("identifier").stringValue()] = job.stringValue();
        });
        return jobs;
    }
    static std::map<std::string, int> oncePerIdentifier(const std::set<std::string>& identifiers)
    {
        std::map<std::string, int> rows;
        for (auto& identifier : identifiers)
            rows[identifier] = 1;
        return rows;
    }
    // Identifiers of the entity as a context's fetch lists them, each as often as listed.
    static std::map<std::string, int> contextRows(const std::shared_ptr<NSManagedObjectContext>& context,
        const std::string& entity, std::shared_ptr<NSPredicate> predicate = nullptr)
    {
        std::map<std::string, int> rows;
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(std::move(predicate));
        context->performBlockAndWait([&] {
            for (auto& object : context->executeFetchRequest(*request).valueOr({}))
                ++rows[object->valueForKey("identifier").stringValue()];
        });
        return rows;
    }
    // Runs each store on a background store object of its own, all starting together, while the
    // main thread runs `onMain` once, `eachTurn` on each turn of its loop (given how many stores
    // have ended) and the hand-offs; returns when every store has ended. A store a user switch
    // retired may answer NO to its save.
    void overlap(const std::vector<std::function<void(TRDataCenter&)>>& stores,
        const std::function<void()>& onMain = {}, const std::function<void(size_t)>& eachTurn = {},
        bool mayBeRetired = false)
    {
        auto line = std::make_shared<StartLine>(int(stores.size()));
        auto finished = std::make_shared<std::atomic<size_t>>(0);
        // Each store object's context is made off the main thread, as a reply's is.
        std::vector<std::thread> starters;
        for (auto& store : stores) {
            auto background = TRDataCenter::make();
            starters.emplace_back([background, store, line, finished, mayBeRetired] {
                background->managedObjectContext()->performBlock(
                    [background, store, line, finished, mayBeRetired] {
                        line->arriveAndWait();
                        store(*background);
                        bool saved = background->saveContext();
                        if (!mayBeRetired) {
                            EXPECT_TRUE(saved);
                        }
                        ++*finished;
                    });
            });
        }
        for (auto& starter : starters)
            starter.join();
        bool ranOnMain = !onMain;
        ASSERT_TRUE(NSRunLoop::main()->runUntil(
            [&] {
                if (!ranOnMain) {
                    ranOnMain = true;
                    onMain();
                }
                if (eachTurn)
                    eachTurn(finished->load());
                return finished->load() == stores.size();
            },
            hangGuardSeconds));
        pumpMainQueue();
    }
};

Value userRecord(const std::string& identifier, int score)
{
    return dict({ { "_id", identifier }, { "name", "member " + identifier }, { "score", score } });
}

// A discussion pinning comments: its upsert nests theirs.
Value discussionRecord(const std::string& identifier, const std::vector<std::string>& pinned, int type = 0)
{
    Value comments = Value::makeArray();
    for (auto& comment : pinned)
        comments.append(dict({ { "_id", comment }, { "content", "comment " + comment } }));
    return dict({ { "_id", identifier }, { "title", "discussion " + identifier }, { "type", type },
        { "topCommentList", comments } });
}

// The smallest case, as the service's replies meet it: two and more one-member replies for the
// same member, stored at once.
TEST_F(OverlappingStores, OneMemberStoredAtOnceOnSeveralStoresIsOneRow)
{
    for (int stores : { 2, 3, 6 }) {
        SCOPED_TRACE(stores);
        std::set<std::string> stored;
        for (int round = 0; round < 8; ++round) {
            std::string identifier = "x" + std::to_string(stores) + "-" + std::to_string(round);
            stored.insert(identifier);
            overlap(std::vector<std::function<void(TRDataCenter&)>>(
                size_t(stores), [identifier](TRDataCenter& store) {
                    store.newUserWithJsonObject(dict({ { "_id", identifier } }));
                }));
            EXPECT_EQ(contextRows(center->managedObjectContext(), "User",
                          NSPredicate::equal("identifier", identifier)),
                oncePerIdentifier({ identifier }));
        }
        center->saveContext();
        auto rows = fileRows("User");
        for (auto& identifier : stored)
            EXPECT_EQ(rows[identifier], 1) << identifier;
    }
}

// A background store that ends without its save (dropped, or retired by a user switch) lets
// the next store go on.
TEST_F(OverlappingStores, AStoreEndedWithoutItsSaveLetsTheNextOneGoOn)
{
    struct Case {
        const char* what;
        bool switchUser;
    };
    for (const Case& c : { Case { "dropped", false }, Case { "retired", true } }) {
        SCOPED_TRACE(c.what);
        auto left = TRDataCenter::make();
        std::thread([&] {
            left->managedObjectContext()->performBlockAndWait([&] {
                EXPECT_NE(
                    left->newUserWithJsonObject(dict({ { "_id", std::string("left-") + c.what } })), nullptr);
            });
        }).join();
        if (c.switchUser) {
            TRUtility::updateLoggedinUserID("other", "other", "", "");
            TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
            pumpMainQueue();
        } else {
            left.reset();
        }
        auto next = std::make_shared<std::atomic<bool>>(false);
        std::thread([next, what = std::string(c.what)] {
            auto store = TRDataCenter::make();
            store->managedObjectContext()->performBlockAndWait([&] {
                store->newUserWithJsonObject(dict({ { "_id", "next-" + what } }));
                store->saveContext();
            });
            *next = true;
        }).detach();
        EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return next->load(); }, hangGuardSeconds));
        EXPECT_NE(center->userWithIdentifier(std::string("next-") + c.what), nullptr);
        EXPECT_EQ(center->userWithIdentifier(std::string("left-") + c.what), nullptr);
        if (left) {
            EXPECT_FALSE(left->saveContext()); // retired: its record is not kept
        }
    }
}

// A member switches away and back while a background store of a directory is under way: the
// piece it pushed is still on its way to the old writer (its hop waits on the main queue) when the
// main thread opens the same file again and stores the same members. The old file is closed
// before the new stack opens it, so the late piece lands nowhere and each member is one row; the
// wait for the writer covers the closing stack, so nothing reaches the file after it returns.
TEST_F(OverlappingStores, ASwitchAwayAndBackDuringABackgroundStoreKeepsOneRowPerMember)
{
    HangWatch watch("a switch during a background store");
    constexpr int kMembers = 300; // more than one piece: the first is pushed before the switch
    switchTo("first");
    pumpMainQueue();
    // Held so that the test can wait for whatever the old stack still writes, as the wait for the
    // writer must have.
    auto oldWriter = center->managedObjectContext()->parentContext();
    auto pushed = std::make_shared<Gate>();
    auto switched = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    auto background = TRDataCenter::make();
    std::thread([background, pushed, switched, ended] {
        background->managedObjectContext()->performBlock([background, pushed, switched, ended] {
            for (int n = 0; n < kMembers; ++n)
                background->newUserWithJsonObject(userRecord("d" + std::to_string(n), 1));
            pushed->open();
            EXPECT_TRUE(switched->wait(hangGuardSeconds));
            EXPECT_FALSE(background->saveContext()); // retired
            ended->open();
        });
    }).join();
    // The main queue is not run meanwhile: the pushed piece waits there for the main context's save.
    ASSERT_TRUE(pushed->wait(hangGuardSeconds));

    switchTo("second");
    switchTo("first");
    std::set<std::string> members;
    for (int n = 0; n < kMembers; ++n) {
        members.insert("d" + std::to_string(n));
        center->newUserWithJsonObject(userRecord("d" + std::to_string(n), 2));
    }
    EXPECT_TRUE(center->saveContext());
    switched->open();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return ended->isOpen(); }, hangGuardSeconds));
    pumpMainQueue();
    auto afterWait = fileRows("User");
    oldWriter->performBlockAndWait([] {});
    EXPECT_EQ(rowsIn(storePath(), "User"), afterWait) << "the old stack wrote after the wait for the writer";
    EXPECT_EQ(afterWait, oncePerIdentifier(members));
    EXPECT_EQ(contextRows(center->managedObjectContext(), "User"), oncePerIdentifier(members));
    EXPECT_TRUE(rowsIn(_home / "Library" / "second" / "DataModel" / "TarvoData.sqlite", "User").empty())
        << "a member's records reached another member's file";
}

// What the member saved on the main thread just before a switch (its way to the writer still
// on the main queue) reaches their file before the old stack closes it.
TEST_F(OverlappingStores, WhatTheMemberSavedJustBeforeASwitchIsInTheirFile)
{
    switchTo("first");
    pumpMainQueue();
    auto firstFile = storePath();
    ASSERT_NE(center->newUserWithJsonObject(userRecord("kept", 1)), nullptr);
    EXPECT_TRUE(center->saveContext());
    switchTo("second");
    TRDataCenter::waitForWriter();
    EXPECT_EQ(rowsIn(firstFile, "User"), oncePerIdentifier({ "kept" }));
    switchTo("first");
    EXPECT_NE(center->userWithIdentifier("kept"), nullptr);
}

// A background store retired by a switch goes on storing into the context it had, until its
// save (which answers NO): a second switch while it is under way frees nothing it uses.
TEST_F(OverlappingStores, ARetiredStoreGoesOnSafelyThroughFurtherSwitches)
{
    HangWatch watch("a retired store through switches");
    switchTo("first");
    pumpMainQueue();
    auto firstFile = storePath();
    auto background = TRDataCenter::make();
    auto context = contextOffTheMainThread(*background);
    switchTo("second");
    pumpMainQueue();
    auto secondFile = storePath();

    auto stored = std::make_shared<Gate>();
    auto switchedBack = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    context->performBlock([background, stored, switchedBack, ended] {
        auto user = background->newUserWithJsonObject(userRecord("late", 1));
        stored->open();
        EXPECT_TRUE(switchedBack->wait(hangGuardSeconds));
        ASSERT_NE(user, nullptr);
        EXPECT_NE(user->managedObjectContext(), nullptr) << "the switch let go of the context in use";
        user->setValue("name", "changed after the switch");
        background->newUserWithJsonObject(userRecord("later", 2));
        EXPECT_FALSE(background->saveContext());
        ended->open();
    });
    context.reset();
    ASSERT_TRUE(stored->wait(hangGuardSeconds));
    switchTo("first");
    pumpMainQueue();
    switchedBack->open();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return ended->isOpen(); }, hangGuardSeconds));
    background.reset();
    pumpMainQueue();
    TRDataCenter::waitForWriter();
    EXPECT_TRUE(rowsIn(firstFile, "User").empty());
    EXPECT_TRUE(rowsIn(secondFile, "User").empty());
    EXPECT_EQ(center->userWithIdentifier("late"), nullptr);
}

// A background store found its stack current as its save began, and a switch closed the file
// right then: its save answers NO and is told as the switch's, and nothing of it reaches a file.
TEST_F(OverlappingStores, AStoreWhoseFileASwitchClosesAsItSavesIsToldOfTheSwitch)
{
    HangWatch watch("a store saving as a switch closes its file");
    switchTo("first");
    pumpMainQueue();
    auto firstFile = storePath();
    auto background = TRDataCenter::make();
    auto context = contextOffTheMainThread(*background);

    auto inSave = std::make_shared<Gate>();
    auto closed = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    struct HookScope {
        ~HookScope() { TRDataCenter::setBeforeSaveForTesting({}); }
    } hookScope;
    TRDataCenter::setBeforeSaveForTesting([inSave, closed] {
        if (NSThread::isMainThread())
            return;
        inSave->open();
        EXPECT_TRUE(closed->wait(hangGuardSeconds));
    });
    auto saved = std::make_shared<std::atomic<int>>(-1);
    context->performBlock([background, saved, ended] {
        background->newUserWithJsonObject(userRecord("late", 1));
        *saved = background->saveContext() ? 1 : 0;
        ended->open();
    });
    context.reset();
    ASSERT_TRUE(inSave->wait(hangGuardSeconds));
    switchTo("second");
    pumpMainQueue();
    TRDataCenter::waitForWriter(); // the first member's file is closed now
    closed->open();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return ended->isOpen(); }, hangGuardSeconds));
    background.reset();
    pumpMainQueue();
    TRDataCenter::waitForWriter();
    EXPECT_EQ(saved->load(), 0);
    LKLog::flushLog();
    bool told = false;
    for (auto& line : _logger->lines()) {
        EXPECT_EQ(line.find("is not open"), std::string::npos) << line;
        told = told || line.find("switched to another user") != std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_TRUE(rowsIn(firstFile, "User").empty());
    EXPECT_TRUE(rowsIn(storePath(), "User").empty());
}

// A member's edit made in the main context (no claim) after a background store read its copy of
// the record, then that store's reply repeating the value it read: the edit wins, as the main
// context's merge policy has its own changes win over what it merges, also when a record of the
// same member leaving that field out came in between. A field the reply does change takes the
// reply's value. Both hold in the main context and in the file.
TEST_F(OverlappingStores, AMembersEditWinsOverAReplyRepeatingTheValueReadBeforeIt)
{
    struct Case {
        const char* what;
        int replyScore; // the stored score is 1
        int expectedScore;
        bool shortRecordBetween; // a record without the name, stored after the edit
        int firstScore { 1 }; // of the store's first record, before the edit
    };
    const Case cases[] = { { "the reply repeats every field", 1, 1, false },
        { "the reply changes another field", 7, 7, false },
        { "a record without the field came in between", 1, 1, true },
        // The store's copy already changed when the member edits: its save must not be refused.
        { "the store had changed another field before the edit", 7, 7, false, 2 },
        { "the store had changed another field and repeats it", 2, 2, false, 2 } };
    int round = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string identifier = "edited" + std::to_string(round++);
        ASSERT_NE(center->newUserWithJsonObject(userRecord(identifier, 1)), nullptr);
        ASSERT_TRUE(center->saveContext());
        TRDataCenter::waitForWriter();
        auto read = std::make_shared<Gate>();
        auto edited = std::make_shared<Gate>();
        auto saved = std::make_shared<Gate>();
        auto background = TRDataCenter::make();
        std::thread([&, background, read, edited, saved, identifier] {
            background->managedObjectContext()->performBlock([&, background, read, edited, saved,
                                                                 identifier] {
                // Its copy read under its claim, as a reply storing the record does.
                EXPECT_NE(background->newUserWithJsonObject(userRecord(identifier, c.firstScore)), nullptr);
                read->open();
                EXPECT_TRUE(edited->wait(hangGuardSeconds));
                if (c.shortRecordBetween) {
                    EXPECT_NE(
                        background->newUserWithJsonObject(dict({ { "_id", identifier }, { "score", 1 } })),
                        nullptr);
                }
                EXPECT_NE(background->newUserWithJsonObject(userRecord(identifier, c.replyScore)), nullptr);
                EXPECT_TRUE(background->saveContext());
                saved->open();
            });
        }).join();
        ASSERT_TRUE(read->wait(hangGuardSeconds));
        auto user = center->userWithIdentifier(identifier);
        ASSERT_NE(user, nullptr);
        user->setValue("name", "the member's edit");
        EXPECT_TRUE(center->saveContext());
        edited->open();
        ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
        pumpMainQueue();
        TRDataCenter::waitForWriter();
        user = center->userWithIdentifier(identifier);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->valueForKey("name"), Value("the member's edit"));
        EXPECT_EQ(user->valueForKey("score").intValue(), c.expectedScore);
        auto file = fileContext();
        file->performBlockAndWait([&] {
            auto request = NSFetchRequest::make("User");
            request->setPredicate(NSPredicate::equal("identifier", identifier));
            auto found = file->executeFetchRequest(*request).valueOr({});
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]->valueForKey("name"), Value("the member's edit"));
            EXPECT_EQ(found[0]->valueForKey("score").intValue(), c.expectedScore);
        });
    }
}

// A background discussion that no longer pins a comment learns of that comment from the
// discussion, so it reads it before it can claim it; a main-thread store of the comment may come
// in between (its claims go at its upsert's end). The background store unpins what the main thread
// stored, not its earlier copy: no conflict, nothing lost.
TEST_F(OverlappingStores, ACommentChangedBeforeItsClaimIsUnpinnedAsChanged)
{
    ASSERT_NE(center->newHelpWithJsonObject(discussionRecord("h1", { "c1" })), nullptr);
    ASSERT_TRUE(center->saveContext());
    TRDataCenter::waitForWriter();
    Gate reached, stored;
    TRDataCenter::setBeforePinnedCommentsClaimedForTesting([&](const std::vector<std::string>&) {
        reached.open();
        EXPECT_TRUE(stored.wait(hangGuardSeconds));
    });
    overlap({ [](TRDataCenter& store) {
        EXPECT_NE(store.newHelpWithJsonObject(discussionRecord("h1", { "c2" })), nullptr);
    } },
        [&] {
            ASSERT_TRUE(reached.wait(hangGuardSeconds));
            EXPECT_NE(center->newCommentWithJsonObject(dict({ { "_id", "c1" }, { "content", "edited" } })),
                nullptr);
            center->saveContext();
            stored.open();
        });
    TRDataCenter::setBeforePinnedCommentsClaimedForTesting({});
    LKLog::flushLog();
    for (auto& line : _logger->lines())
        EXPECT_EQ(line.find("Save context"), std::string::npos) << line;
    center->saveContext();
    TRDataCenter::waitForWriter();
    // The file's rows, read with plain SQLite: identifier -> content, pinned.
    std::map<std::string, std::pair<std::string, int>> comments;
    sqlite3* db = nullptr;
    auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT \"Zidentifier\", \"Zcontent\", \"ZisSticky\" FROM \"Z_Comment\"",
                  -1, &stmt, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        comments[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))]
            = { reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), sqlite3_column_int(stmt, 2) };
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    std::map<std::string, std::pair<std::string, int>> expected { { "c1", { "edited", 0 } },
        { "c2", { "comment c2", 1 } } };
    EXPECT_EQ(comments, expected);
    auto help = center->helpWithIdentifier("h1");
    ASSERT_NE(help, nullptr);
    std::vector<std::string> pinned;
    for (auto& comment : help->topCommentList())
        pinned.push_back(comment->identifier().stringValue());
    EXPECT_EQ(pinned, std::vector<std::string> { "c2" });
}

// Seeded random rounds: two to five stores at once, each a reply of members (a directory marks
// them as contacts), of messages (looked up as one batch, as the message centre does), of one
// member over a shared pool of identifiers, a directory of hundreds over a wider pool (stored
// in pieces), or of discussions pinning comments of a shared pool (upserts nesting upserts),
// sometimes with the main thread storing members and discussions too. Sometimes the main thread
// edits a comment a background discussion read before its claims, in between; sometimes the member
// edits a member's job or marks a notice read (no claim) after a background store read its copy
// and before that store stores its reply again, repeating the value it read (sometimes that reply
// changed the job itself before the edit, so that the store's save meets the edit in the policy
// of the background contexts); sometimes the member switches to another member (and maybe back)
// while the stores run, retiring them; sometimes the member switches away and back while the old
// stack still has a save to write, and stores members of it again at once.
// After each round every context holds each stored identifier once, and so does each member's
// file read with plain SQL: what a retired store had stored may or may not be there, but nothing
// twice, nothing of another member, and nothing that was there before is lost. Every such edit
// stands, in the contexts and in the file. Sometimes the app then quits while another thread holds
// the file and the main thread's last save is put off: the file, read at once, holds that save.
TEST_F(OverlappingStores, RandomOverlappingRepliesKeepOneRecordPerIdentifier)
{
    // TARVO_OVERLAPPING_STORES_SEEDS=n runs seeds 1 to n.
    const char* env = std::getenv("TARVO_OVERLAPPING_STORES_SEEDS");
    uint32_t seeds = env ? uint32_t(std::atoi(env)) : 6;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each seed starts from empty stores of its own two members.
        const std::string names[2]
            = { "seed" + std::to_string(seed), "seed" + std::to_string(seed) + "-other" };
        int current = 0;
        switchTo(names[current]);
        pumpMainQueue();
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        struct Sets {
            std::set<std::string> users, contacts, messages, unread, discussions, comments;
        };
        Sets model[2];
        // Each member's file's jobs: only the main thread's edits set one, and only the edit step's
        // replies carry one, the one stored.
        std::map<std::string, std::string> jobs[2];
        // The edit step draws from a stream of its own, so that the seed's other steps stay as
        // they are without it.
        std::mt19937 editRandom(seed ^ 0x5bd1e995u);
        auto editPick
            = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(editRandom); };
        // So do the reply's own change of an edited field, the reopening step and the quit step.
        std::mt19937 storeTrumpRandom(seed ^ 0x68e31da4u);
        auto storeTrumpPick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(storeTrumpRandom);
        };
        std::mt19937 reopenRandom(seed ^ 0x1b873593u);
        auto reopenPick
            = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(reopenRandom); };
        std::mt19937 quitRandom(seed ^ 0x2c1b3c6du);
        auto quitPick
            = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(quitRandom); };
        auto fileOf = [&](int member) {
            return (_home / "Library" / names[member] / "DataModel" / "TarvoData.sqlite").string();
        };
        // Between a background discussion's read of comments it pinned before and its claims on
        // them, the main thread edits one (its claims go at its upsert's end) in rounds that ask.
        auto editsBeforeClaims = std::make_shared<std::atomic<bool>>(false);
        struct HookScope {
            ~HookScope() { TRDataCenter::setBeforePinnedCommentsClaimedForTesting({}); }
        } hookScope;
        TRDataCenter::setBeforePinnedCommentsClaimedForTesting(
            [this, editsBeforeClaims](const std::vector<std::string>& read) {
                if (!*editsBeforeClaims || read.empty() || NSThread::isMainThread())
                    return;
                auto edited = std::make_shared<Gate>();
                DispatchQueue::main()->async([this, identifier = read.front(), edited] {
                    center->newCommentWithJsonObject(
                        dict({ { "_id", identifier }, { "content", "edited " + identifier } }));
                    center->saveContext();
                    edited->open();
                });
                // Not while a main-thread store waits for this one's claims: it would not run the edit.
                auto bound = std::chrono::steady_clock::now() + hangGuard;
                while (!edited->wait(0.005) && TRDataCenter::storesWaitingForClaims() == 0
                    && std::chrono::steady_clock::now() < bound) { }
            });
        // A few discussions, each pinning one to three comments, over pools every store shares.
        auto discussionsReply = [&] {
            std::vector<Value> reply;
            for (int n = 0, size = pick(1, 5); n < size; ++n) {
                std::string id = "h" + std::to_string(pick(0, 19));
                std::vector<std::string> pinned;
                for (int k = 0, pins = pick(1, 3); k < pins; ++k)
                    pinned.push_back("c" + std::to_string(pick(0, 29)));
                model[current].discussions.insert(id);
                model[current].comments.insert(pinned.begin(), pinned.end());
                reply.push_back(discussionRecord(id, pinned));
            }
            return reply;
        };
        // Whether a message is read is the same in every reply, so the model knows the unread ones.
        auto isRead = [](int n) { return n % 3 == 0; };
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            HangWatch watch("overlapping stores wait for each other's claims");
            auto& [users, contacts, messages, unread, discussions, comments] = model[current];
            const Sets before = model[current];
            // A switch once a random number of the stores have ended, to the other member and
            // maybe back. The main thread's edits between a read and a claim go to the member
            // signed in then: not in such a round.
            bool switching = pick(0, 3) == 0;
            *editsBeforeClaims = !switching && pick(0, 3) != 0;
            std::vector<std::function<void(TRDataCenter&)>> stores;
            std::set<std::string> roundMessages; // stored by this round's stores
            int count = pick(2, 5);
            for (int s = 0; s < count; ++s) {
                int kind = pick(0, 4);
                if (kind == 4) {
                    stores.push_back([reply = discussionsReply()](TRDataCenter& store) {
                        for (auto& record : reply)
                            EXPECT_NE(store.newHelpWithJsonObject(record), nullptr);
                    });
                    continue;
                }
                if (kind == 3) {
                    // A directory long enough to reach the main context in pieces.
                    std::vector<int> members;
                    for (int n = 0, size = pick(260, 420); n < size; ++n)
                        members.push_back(pick(0, 999));
                    for (int n : members)
                        users.insert("d" + std::to_string(n)), contacts.insert("d" + std::to_string(n));
                    int score = pick(0, 100);
                    stores.push_back([members, score](TRDataCenter& store) {
                        for (int n : members)
                            if (auto user
                                = store.newUserWithJsonObject(userRecord("d" + std::to_string(n), score)))
                                user->setInContact(true);
                    });
                    continue;
                }
                std::vector<int> members;
                for (int n = 0, size = kind == 2 ? 1 : pick(1, 60); n < size; ++n)
                    members.push_back(pick(0, 79));
                int score = pick(0, 100);
                if (kind == 0) {
                    for (int n : members)
                        users.insert("u" + std::to_string(n)), contacts.insert("u" + std::to_string(n));
                    stores.push_back([members, score](TRDataCenter& store) {
                        for (int n : members)
                            if (auto user
                                = store.newUserWithJsonObject(userRecord("u" + std::to_string(n), score)))
                                user->setInContact(true);
                    });
                } else if (kind == 1) {
                    Value list = Value::makeArray();
                    for (int n : members) {
                        std::string id = "m" + std::to_string(n);
                        messages.insert(id);
                        roundMessages.insert(id);
                        if (!isRead(n))
                            unread.insert(id);
                        list.append(
                            dict({ { "_id", id }, { "messageType", "COMMENT" }, { "read", isRead(n) ? 1 : 0 },
                                { "content", dict({ { "msg", "notice " + id } }) } }));
                    }
                    stores.push_back([list](TRDataCenter& store) {
                        auto lookups = store.lookUpMessages(list);
                        for (auto& record : *list.array())
                            store.newMessageWithJsonObject(record);
                    });
                } else {
                    users.insert("u" + std::to_string(members[0]));
                    stores.push_back([n = members[0], score](TRDataCenter& store) {
                        store.newUserWithJsonObject(userRecord("u" + std::to_string(n), score));
                    });
                }
            }
            std::function<void()> onMain;
            std::set<std::string> mainMembers;
            if (pick(0, 1)) {
                // Members of the small pool, and of the directories' pool, which may be claimed.
                std::vector<std::string> members;
                for (int n = 0, size = pick(1, 30); n < size; ++n)
                    members.push_back(
                        pick(0, 1) ? "u" + std::to_string(pick(0, 79)) : "d" + std::to_string(pick(0, 999)));
                mainMembers.insert(members.begin(), members.end());
                for (auto& identifier : members)
                    users.insert(identifier);
                auto reply = pick(0, 1) ? discussionsReply() : std::vector<Value> {};
                onMain = [this, members, reply] {
                    for (size_t n = 0; n < std::max(members.size(), reply.size()); ++n) {
                        if (n < members.size())
                            center->newUserWithJsonObject(userRecord(members[n], -1));
                        if (n < reply.size()) {
                            EXPECT_NE(center->newHelpWithJsonObject(reply[n]), nullptr);
                        }
                    }
                    center->saveContext();
                };
            }
            // The member edits a record in the main context (no claim: a member's job, or a
            // notice's read mark) after a background store read its copy and before that store
            // stores its reply again, repeating the value it read: the edit stands. Not a record
            // another store of the round stores (the order would decide), nor a member the main
            // thread stores (it would wait for this store's claim and not run the edit meanwhile);
            // not in a switching round (the edit goes to the member signed in then).
            std::vector<std::string> editable;
            bool markRead = editPick(0, 1) == 1;
            if (!switching && markRead) {
                std::set_difference(before.unread.begin(), before.unread.end(), roundMessages.begin(),
                    roundMessages.end(), std::back_inserter(editable));
            } else if (!switching) {
                std::set_difference(before.users.begin(), before.users.end(), mainMembers.begin(),
                    mainMembers.end(), std::back_inserter(editable));
                // Mostly a member whose job was edited before, so that the reply repeats one.
                std::vector<std::string> withJob;
                for (auto& identifier : editable)
                    if (jobs[current].count(identifier))
                        withJob.push_back(identifier);
                if (!withJob.empty() && editPick(0, 7) != 0)
                    editable = withJob;
            }
            if (!editable.empty() && editPick(0, 2) != 0) {
                std::string identifier = editable[size_t(editPick(0, int(editable.size()) - 1))];
                // The first reply repeats what is stored, or changes another field, so that the
                // store's copy is changed before the edit and its save meets the edit; the second
                // may change another field too. A short record of the same one leaves the edited
                // field out.
                Value reply, again, shortRecord, edit;
                if (markRead) {
                    reply = dict({ { "_id", identifier }, { "messageType", "COMMENT" }, { "read", 0 },
                        { "content", dict({ { "msg", "notice " + identifier } }) } });
                    bool changedBefore = editPick(0, 2) == 0;
                    if (changedBefore)
                        reply.set("importance", editPick(0, 3));
                    again = reply;
                    if (editPick(0, 1))
                        again.set("importance", editPick(0, 3));
                    shortRecord = dict({ { "_id", identifier }, { "messageType", "COMMENT" } });
                    edit = true;
                    unread.erase(identifier);
                } else {
                    reply = dict({ { "_id", identifier } });
                    if (auto stored = jobs[current].find(identifier); stored != jobs[current].end())
                        reply.set("job", stored->second);
                    // Sometimes the reply changes the job itself, so that the store's copy holds a
                    // change of the field the member then edits: the member's edit, the later word,
                    // wins over it by the background contexts' policy (the reply repeats its job).
                    if (storeTrumpPick(0, 2) == 0)
                        reply.set("job", "job of " + identifier + " from a reply in round " + std::to_string(round));
                    bool changedBefore = editPick(0, 2) == 0;
                    if (changedBefore)
                        reply.set("score", editPick(0, 100));
                    again = reply;
                    if (editPick(0, 1))
                        again.set("score", editPick(0, 100));
                    shortRecord = userRecord(identifier, 0);
                    edit = "job of " + identifier + " edited in round " + std::to_string(round);
                    jobs[current][identifier] = edit.stringValue();
                }
                // In between, sometimes enough other members for a piece to be pushed before the
                // reply comes again, and sometimes the short record.
                std::vector<Value> between;
                if (editPick(0, 2) == 0)
                    for (int n = 0, size = editPick(256, 270), first = editPick(0, 999); n < size; ++n) {
                        between.push_back(userRecord("d" + std::to_string((first + n) % 1000), 0));
                        users.insert(between.back()["_id"].stringValue());
                    }
                if (editPick(0, 1))
                    between.insert(between.begin() + editPick(0, int(between.size())), shortRecord);
                stores.push_back(
                    [this, reply, again, between, identifier, markRead, edit](TRDataCenter& store) {
                        // A notice is stored as the message centre stores a reply: looked up as a batch.
                        auto upsert = [&](const Value& record) {
                            if (record["messageType"].isString()) {
                                Value list = Value::makeArray();
                                list.append(record);
                                auto lookups = store.lookUpMessages(list);
                                EXPECT_NE(store.newMessageWithJsonObject(record), nullptr);
                            } else {
                                EXPECT_NE(store.newUserWithJsonObject(record), nullptr);
                            }
                        };
                        upsert(reply);
                        auto edited = std::make_shared<Gate>();
                        DispatchQueue::main()->async([this, identifier, markRead, edit, edited] {
                            std::shared_ptr<NSManagedObject> object;
                            if (markRead)
                                object = center->messageWithIdentifier(identifier);
                            else
                                object = center->userWithIdentifier(identifier);
                            EXPECT_NE(object, nullptr) << identifier;
                            if (object) {
                                object->setValue(markRead ? "read" : "job", edit);
                                EXPECT_TRUE(center->saveContext());
                            }
                            edited->open();
                        });
                        EXPECT_TRUE(edited->wait(hangGuardSeconds)) << "the edit did not come";
                        for (auto& record : between)
                            upsert(record);
                        upsert(again);
                    });
            }
            size_t switchAfter = size_t(pick(0, count - 1));
            bool andBack = pick(0, 1) == 1;
            int storing = current;
            std::function<void(size_t)> eachTurn;
            if (switching)
                eachTurn = [&, switched = false](size_t ended) mutable {
                    if (switched || ended < switchAfter)
                        return;
                    switched = true;
                    for (int to : { 1 - storing, andBack ? storing : -1 }) {
                        if (to < 0)
                            continue;
                        current = to;
                        switchTo(names[current]);
                    }
                };
            overlap(stores, onMain, eachTurn, switching);
            LKLog::flushLog();
            // Retired stores' saves, refused or dropped, are logged as such.
            for (auto& line : _logger->lines())
                if (line.find("switched to another user") == std::string::npos) {
                    ASSERT_EQ(line.find("Save context"), std::string::npos) << line;
                }
            TRDataCenter::waitForWriter();
            if (switching) {
                // The retired stores' records: each once if there, and what was there before stays.
                auto reconcile = [&](const char* entity, std::set<std::string>& stored,
                                     const std::set<std::string>& was) {
                    std::set<std::string> found;
                    for (auto& [identifier, rows] : rowsIn(fileOf(storing), entity)) {
                        EXPECT_EQ(rows, 1) << entity << " " << identifier;
                        EXPECT_TRUE(stored.count(identifier))
                            << entity << " " << identifier << " stored by no one";
                        found.insert(identifier);
                    }
                    for (auto& identifier : was)
                        EXPECT_TRUE(found.count(identifier)) << entity << " " << identifier << " lost";
                    stored = found;
                };
                reconcile("User", users, before.users);
                reconcile("Message", messages, before.messages);
                reconcile("Help", discussions, before.discussions);
                reconcile("Comment", comments, before.comments);
                auto flagged = [&](const char* sql, std::set<std::string>& stored,
                                   const std::set<std::string>& was) {
                    std::set<std::string> found;
                    sqlite3* db = nullptr;
                    EXPECT_EQ(sqlite3_open_v2(fileOf(storing).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                        SQLITE_OK);
                    sqlite3_busy_timeout(db, int(hangGuardSeconds * 1000));
                    sqlite3_stmt* stmt = nullptr;
                    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK)
                        << sqlite3_errmsg(db);
                    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                        found.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
                    sqlite3_finalize(stmt);
                    sqlite3_close_v2(db);
                    for (auto& identifier : found)
                        EXPECT_TRUE(stored.count(identifier)) << sql << " " << identifier;
                    for (auto& identifier : was)
                        EXPECT_TRUE(found.count(identifier)) << sql << " " << identifier << " lost";
                    stored = found;
                };
                flagged("SELECT \"Zidentifier\" FROM \"Z_User\" WHERE \"ZinContact\" = 1", contacts,
                    before.contacts);
                flagged(
                    "SELECT \"Zidentifier\" FROM \"Z_Message\" WHERE \"Zread\" = 0", unread, before.unread);
                if (HasFailure())
                    return;
            }
            // Sometimes the member switches away and back while the old stack still has a save to
            // write (its writer busy a moment), and stores members of that save again at once: the
            // new stack opens the file only once the old one has written it and closed, so its
            // lookups find those rows and no member is stored twice. The writer lets go when the
            // main thread's stores are saved, or after half a second of waiting for them (the
            // main thread waits for the old stack meanwhile).
            if (!switching && reopenPick(0, 3) == 0) {
                SCOPED_TRACE("reopened while the old stack saves");
                auto stored = std::make_shared<Gate>();
                center->managedObjectContext()->parentContext()->performBlock([stored] { stored->wait(0.5); });
                std::vector<std::string> again;
                for (int n = 0, size = reopenPick(1, 20); n < size; ++n) {
                    std::string identifier = "r" + std::to_string(reopenPick(0, 199));
                    model[current].users.insert(identifier);
                    again.push_back(identifier);
                    EXPECT_NE(center->newUserWithJsonObject(userRecord(identifier, reopenPick(0, 100))), nullptr);
                }
                EXPECT_TRUE(center->saveContext());
                switchTo(names[1 - current]);
                switchTo(names[current]);
                for (auto& identifier : again)
                    EXPECT_NE(center->newUserWithJsonObject(userRecord(identifier, reopenPick(0, 100))), nullptr);
                EXPECT_TRUE(center->saveContext());
                stored->open();
                TRDataCenter::waitForWriter();
                ASSERT_EQ(rowsIn(fileOf(current), "User"), oncePerIdentifier(model[current].users))
                    << "a member stored again as the file was reopened is there twice";
            }
            // Sometimes the app quits now: another thread holds the file (a write on its
            // coordinator) while the main thread stores members and saves, so that its save is
            // put off; the quit must make that save and wait for the writer before it returns.
            if (quitPick(0, 2) == 0) {
                FileHolder holder(center->persistentStoreCoordinator(), center->managedObjectContext());
                for (int n = 0, size = quitPick(1, 12); n < size; ++n) {
                    std::string identifier = "q" + std::to_string(quitPick(0, 99));
                    model[current].users.insert(identifier);
                    EXPECT_NE(center->newUserWithJsonObject(userRecord(identifier, quitPick(0, 100))), nullptr);
                }
                EXPECT_TRUE(center->saveContext());
                NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");
                SCOPED_TRACE("after a quit");
                ASSERT_EQ(rowsIn(fileOf(current), "User"), oncePerIdentifier(model[current].users));
            }
            // Both members' files, read with plain SQL, hold what the model says, each once.
            for (int member : { 0, 1 }) {
                SCOPED_TRACE(names[member] + "'s file");
                ASSERT_EQ(rowsIn(fileOf(member), "User"), oncePerIdentifier(model[member].users));
                ASSERT_EQ(rowsIn(fileOf(member), "Message"), oncePerIdentifier(model[member].messages));
                ASSERT_EQ(rowsIn(fileOf(member), "Help"), oncePerIdentifier(model[member].discussions));
                ASSERT_EQ(rowsIn(fileOf(member), "Comment"), oncePerIdentifier(model[member].comments));
                ASSERT_EQ(jobsIn(fileOf(member)), jobs[member]);
                ASSERT_EQ(rowsIn(fileOf(member), "Message", "\"Zread\" = 0"),
                    oncePerIdentifier(model[member].unread));
            }
            auto& now = model[current];
            auto main = center->managedObjectContext();
            ASSERT_EQ(contextRows(main, "User"), oncePerIdentifier(now.users));
            ASSERT_EQ(contextRows(main, "Message"), oncePerIdentifier(now.messages));
            ASSERT_EQ(contextRows(main, "Help"), oncePerIdentifier(now.discussions));
            ASSERT_EQ(contextRows(main, "Comment"), oncePerIdentifier(now.comments));
            ASSERT_EQ(contextJobs(main), jobs[current]);
            ASSERT_EQ(contextRows(main, "Message", NSPredicate::equal("read", false)),
                oncePerIdentifier(now.unread));
            // A store made now sees the same from below the main context.
            auto later = TRDataCenter::make();
            std::shared_ptr<NSManagedObjectContext> laterContext;
            std::thread([&] { laterContext = later->managedObjectContext(); }).join();
            ASSERT_EQ(contextRows(laterContext, "User"), oncePerIdentifier(now.users));
            ASSERT_EQ(contextRows(laterContext, "Message"), oncePerIdentifier(now.messages));
            ASSERT_EQ(contextRows(laterContext, "Comment"), oncePerIdentifier(now.comments));
            ASSERT_EQ(contextJobs(laterContext), jobs[current]);
            ASSERT_EQ(contextRows(laterContext, "Message", NSPredicate::equal("read", false)),
                oncePerIdentifier(now.unread));
        }
        auto& [users, contacts, messages, unread, discussions, comments] = model[current];
        center->saveContext();
        EXPECT_EQ(fileRows("User"), oncePerIdentifier(users));
        EXPECT_EQ(fileRows("Message"), oncePerIdentifier(messages));
        EXPECT_EQ(fileRows("Help"), oncePerIdentifier(discussions));
        EXPECT_EQ(fileRows("Comment"), oncePerIdentifier(comments));
        auto friends = center->allFriends();
        ASSERT_TRUE(friends);
        std::set<std::string> listed;
        for (auto& user : *friends)
            listed.insert(user->identifier().stringValue());
        EXPECT_EQ(friends->size(), contacts.size());
        EXPECT_EQ(listed, contacts);
        auto notices = center->messagesWithMessageType("COMMENT");
        ASSERT_TRUE(notices);
        EXPECT_EQ(notices->size(), unread.size());
        // A fresh reading of the file, as after a restart.
        EXPECT_EQ(contextRows(fileContext(), "User"), oncePerIdentifier(users));
    }
}

// The main thread stores beside a background store under way (between its upserts and its
// save) without waiting for it: the background block waits for the main thread's store to end
// before it saves, so a main-thread store that waited would be seen here as a timeout.
TEST_F(OverlappingStores, AMainThreadStoreDoesNotWaitForABackgroundStoreUnderWay)
{
    struct Case {
        const char* what;
        std::function<void(TRDataCenter&)> onMain;
    };
    const std::vector<Case> cases {
        { "a member",
            [](TRDataCenter& main) {
                EXPECT_NE(main.newUserWithJsonObject(userRecord("main-member", 1)), nullptr);
            } },
        { "a batch of messages",
            [](TRDataCenter& main) {
                Value list = Value::makeArray();
                list.append(dict({ { "_id", "main-message" }, { "messageType", "COMMENT" }, { "read", 0 } }));
                auto lookups = main.lookUpMessages(list);
                EXPECT_NE(main.newMessageWithJsonObject(list[0]), nullptr);
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto upserted = std::make_shared<Gate>();
        auto mainStored = std::make_shared<Gate>();
        auto saved = std::make_shared<Gate>();
        auto background = TRDataCenter::make();
        std::thread([background, upserted, mainStored, saved] {
            background->managedObjectContext()->performBlock([background, upserted, mainStored, saved] {
                background->newUserWithJsonObject(userRecord("background-member", 2));
                background->newMessageWithJsonObject(
                    dict({ { "_id", "background-message" }, { "messageType", "COMMENT" }, { "read", 0 } }));
                upserted->open();
                EXPECT_TRUE(mainStored->wait(hangGuardSeconds)) << "the main thread's store waited";
                EXPECT_TRUE(background->saveContext());
                saved->open();
            });
        }).detach();
        ASSERT_TRUE(upserted->wait(hangGuardSeconds));
        c.onMain(*center);
        mainStored->open();
        ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
        pumpMainQueue();
        EXPECT_NE(center->userWithIdentifier("background-member"), nullptr);
        EXPECT_NE(center->messageWithIdentifier("background-message"), nullptr);
    }
}

// Stores nesting others, on both sides: the main thread stores a discussion pinning two comments
// while a background store holds one of them (stored before, not yet pushed); once the main
// thread waits, the background store, inside a store of its own under way (a reply's lookup
// batch), goes on to a discussion pinning the other. Had the main thread claimed the comments one
// by one, each side would hold what the other waits for.
TEST_F(OverlappingStores, NestedUpsertsOnBothSidesNeverWaitForEachOther)
{
    HangWatch watch("a main-thread and a background store wait for each other's claims");
    auto holds = std::make_shared<Gate>();
    auto saved = std::make_shared<Gate>();
    auto background = TRDataCenter::make();
    std::thread([background, holds, saved] {
        background->managedObjectContext()->performBlock([background, holds, saved] {
            EXPECT_NE(background->newCommentWithJsonObject(dict({ { "_id", "c2" }, { "content", "held" } })),
                nullptr);
            {
                Value list = Value::makeArray();
                list.append(dict({ { "_id", "m1" }, { "messageType", "COMMENT" }, { "read", 0 } }));
                auto lookups = background->lookUpMessages(list);
                EXPECT_NE(background->newMessageWithJsonObject(list[0]), nullptr);
                holds->open();
                // Until the main thread's store waits for the comment held here.
                auto bound = std::chrono::steady_clock::now() + hangGuard;
                while (
                    TRDataCenter::storesWaitingForClaims() == 0 && std::chrono::steady_clock::now() < bound)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_NE(background->newHelpWithJsonObject(discussionRecord("h2", { "c1" })), nullptr);
            }
            EXPECT_TRUE(background->saveContext());
            saved->open();
        });
    }).detach();
    ASSERT_TRUE(holds->wait(hangGuardSeconds));
    auto help = center->newHelpWithJsonObject(discussionRecord("h1", { "c1", "c2" }));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->topCommentList().size(), size_t(2));
    EXPECT_TRUE(center->saveContext());
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
    pumpMainQueue();
    center->saveContext();
    auto main = center->managedObjectContext();
    EXPECT_EQ(contextRows(main, "Help"), oncePerIdentifier({ "h1", "h2" }));
    EXPECT_EQ(contextRows(main, "Comment"), oncePerIdentifier({ "c1", "c2" }));
    EXPECT_EQ(fileRows("Help"), oncePerIdentifier({ "h1", "h2" }));
    EXPECT_EQ(fileRows("Comment"), oncePerIdentifier({ "c1", "c2" }));
}

// A store that would wait for another's claim while holding claims of its own (here an upsert of
// another entity inside the main thread's lookup batch, which no store of ours does) could wait
// for a store waiting for it: a Debug build refuses it instead of waiting.
TEST_F(OverlappingStores, AStoreWaitingWhileHoldingClaimsIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a Debug check";
#else
    HangWatch watch("a store waited for a claim while holding claims");
    auto holds = std::make_shared<Gate>();
    auto checked = std::make_shared<Gate>();
    auto saved = std::make_shared<Gate>();
    auto background = TRDataCenter::make();
    std::thread([background, holds, checked, saved] {
        background->managedObjectContext()->performBlock([background, holds, checked, saved] {
            EXPECT_NE(background->newUserWithJsonObject(userRecord("held", 1)), nullptr);
            holds->open();
            EXPECT_TRUE(checked->wait(hangGuardSeconds));
            EXPECT_TRUE(background->saveContext());
            saved->open();
        });
    }).detach();
    ASSERT_TRUE(holds->wait(hangGuardSeconds));
    {
        Value list = Value::makeArray();
        list.append(dict({ { "_id", "main-message" }, { "messageType", "COMMENT" }, { "read", 0 } }));
        auto lookups = center->lookUpMessages(list);
        EXPECT_THROW(center->newUserWithJsonObject(userRecord("held", 2)), NSException);
        EXPECT_NE(center->newMessageWithJsonObject(list[0]), nullptr);
    }
    checked->open();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
    pumpMainQueue();
    // The batch's claims went with it: the member is stored from the main thread once more.
    EXPECT_NE(center->newUserWithJsonObject(userRecord("held", 3)), nullptr);
    EXPECT_EQ(contextRows(center->managedObjectContext(), "User"), oncePerIdentifier({ "held" }));
#endif
}

// A long reply stored in the background reaches the main context in pieces before the block
// saves, each within what one push may carry, and the rest with the save; all once.
TEST_F(OverlappingStores, ALongBackgroundStoreReachesTheMainContextInPieces)
{
    constexpr int kMembers = 1000;
    auto stored = std::make_shared<Gate>();
    auto looked = std::make_shared<Gate>();
    auto saved = std::make_shared<Gate>();
    auto background = TRDataCenter::make();
    // Counted on the main thread after each push into the main context (a did-save of the child).
    std::vector<size_t> seen;
    auto main = center->managedObjectContext();
    auto countUsers = [main] {
        auto request = NSFetchRequest::make("User");
        return main->executeFetchRequest(*request).valueOr({}).size();
    };
    std::thread([background, stored, looked, saved] {
        background->managedObjectContext()->performBlock([background, stored, looked, saved] {
            for (int n = 0; n < kMembers; ++n)
                if (auto user = background->newUserWithJsonObject(userRecord("p" + std::to_string(n), n)))
                    user->setInContact(true);
            stored->open();
            EXPECT_TRUE(looked->wait(hangGuardSeconds));
            EXPECT_TRUE(background->saveContext());
            saved->open();
        });
    }).detach();
    ASSERT_TRUE(NSRunLoop::main()->runUntil(
        [&] {
            size_t count = countUsers();
            if (seen.empty() || seen.back() != count)
                seen.push_back(count);
            return stored->isOpen();
        },
        hangGuardSeconds));
    size_t beforeSave = countUsers();
    EXPECT_GE(beforeSave, size_t(kMembers) / 2) << "the records reach the main context only with the save";
    EXPECT_LT(beforeSave, size_t(kMembers));
    looked->open();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
    pumpMainQueue();
    for (size_t k = 1; k < seen.size(); ++k)
        EXPECT_LE(seen[k] - seen[k - 1], size_t(300)) << "a piece too big for one frame";
    EXPECT_EQ(countUsers(), size_t(kMembers));
    auto friends = center->allFriends();
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->size(), size_t(kMembers));
    EXPECT_EQ(fileRows("User").size(), size_t(kMembers));
}

// Seeded rounds of a directory stored in the background in pieces while the main thread stores
// members of its own (new ones and ones stored before) beside it, at a random point of the
// directory: the main thread merges the pieces' saves, puts its saves into a writer busy with a
// piece off, and fetches past it. After each round, once the writer is done, the file (read with
// plain SQLite) and the main context hold each member's last score, as a plain map of the stores
// has it, and nothing is left unsaved; after a user switch, which lets the old store go in the
// background, the old file still holds them.
TEST_F(OverlappingStores, MembersStoredBesideADirectoryReachTheFileWithTheirLastScores)
{
    // TARVO_BUSY_WRITER_SEEDS=n runs seeds 1 to n.
    const char* env = std::getenv("TARVO_BUSY_WRITER_SEEDS");
    uint32_t seeds = env ? uint32_t(std::atoi(env)) : 3;
    auto scoresIn = [](const std::string& path) {
        std::map<std::string, int> scores;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // An old store closing in the background holds the file a moment for its last checkpoint.
        sqlite3_busy_timeout(db, int(hangGuardSeconds * 1000));
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(
            sqlite3_prepare_v2(db, "SELECT \"Zidentifier\", \"Zscore\" FROM \"Z_User\"", -1, &stmt, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = sqlite3_column_text(stmt, 0);
            std::string identifier = text ? reinterpret_cast<const char*>(text) : "<null>";
            EXPECT_EQ(scores.count(identifier), 0u) << identifier << " twice";
            scores[identifier] = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return scores;
    };
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TRUtility::updateLoggedinUserID("busy" + std::to_string(seed), "tester", "", "");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        std::map<std::string, int> model; // identifier -> last score stored
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            HangWatch watch("a directory stored beside the main thread");
            std::set<std::string> directory;
            for (int n = 0, size = pick(300, 1200); n < size; ++n)
                directory.insert("d" + std::to_string(pick(0, 1999)));
            int directoryScore = pick(0, 1000);
            // The main thread's members: new ones, ones of earlier rounds, none of this directory.
            std::vector<std::pair<std::string, int>> mine;
            for (int n = 0, size = pick(1, 40); n < size; ++n) {
                std::string identifier
                    = pick(0, 1) ? "u" + std::to_string(pick(0, 99)) : "d" + std::to_string(pick(0, 1999));
                if (!directory.count(identifier))
                    mine.emplace_back(identifier, pick(0, 1000));
            }
            size_t mainAt = size_t(pick(0, int(directory.size()) - 1));
            auto background = TRDataCenter::make();
            auto saved = std::make_shared<Gate>();
            std::thread([&, background, saved] {
                background->managedObjectContext()->performBlock([&, background, saved] {
                    size_t n = 0;
                    for (auto& identifier : directory) {
                        if (auto user
                            = background->newUserWithJsonObject(userRecord(identifier, directoryScore)))
                            user->setInContact(true);
                        if (n++ == mainAt)
                            DispatchQueue::main()->async([&] {
                                for (auto& [identifier, score] : mine)
                                    center->newUserWithJsonObject(userRecord(identifier, score));
                                EXPECT_TRUE(center->saveContext());
                            });
                    }
                    EXPECT_TRUE(background->saveContext());
                    saved->open();
                });
            }).join();
            ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->isOpen(); }, hangGuardSeconds));
            pumpMainQueue();
            TRDataCenter::waitForWriter();
            for (auto& identifier : directory)
                model[identifier] = directoryScore;
            for (auto& [identifier, score] : mine)
                model[identifier] = score;
            auto main = center->managedObjectContext();
            EXPECT_FALSE(main->hasChanges()) << "a save of the main context was left undone";
            auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
            ASSERT_EQ(scoresIn(path), model);
            std::map<std::string, int> held;
            for (auto& object : main->executeFetchRequest(*NSFetchRequest::make("User")).valueOr({}))
                held[object->valueForKey("identifier").stringValue()]
                    = int(object->valueForKey("score").intValue());
            ASSERT_EQ(held, model);
        }
        auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
        TRUtility::updateLoggedinUserID("after" + std::to_string(seed), "tester", "", "");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        EXPECT_EQ(scoresIn(path), model) << "the old store after the switch";
    }
}

// A background block that would wait for the main thread between its upserts and its save (the
// main thread may be waiting for its records) is refused in a Debug build; after its save it
// may wait.
TEST_F(OverlappingStores, ABackgroundStoreWaitingForTheMainThreadBeforeItsSaveIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a Debug check";
#else
    auto done = std::make_shared<Gate>();
    auto background = TRDataCenter::make();
    std::thread([background, done] {
        background->managedObjectContext()->performBlock([background, done] {
            background->newUserWithJsonObject(userRecord("waits", 1));
            EXPECT_THROW(DispatchQueue::main()->sync([] {}), NSException);
            EXPECT_TRUE(background->saveContext());
            EXPECT_NO_THROW(DispatchQueue::main()->sync([] {}));
            done->open();
        });
    }).detach();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return done->isOpen(); }, hangGuardSeconds));
    pumpMainQueue();
    EXPECT_NE(center->userWithIdentifier("waits"), nullptr);
#endif
}

} // namespace
