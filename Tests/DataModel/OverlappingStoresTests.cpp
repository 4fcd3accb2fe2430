// Replies stored at the same time, each on a background store object of its own (and the main
// thread storing beside them), keep one record per entity and identifier: in the file, counted
// with plain SQLite, and in every context after the saves. Checked against a plain set model of
// what was stored over seeded random rounds.
#include "DataModelFixture.h"

#include "Platform/Dispatch/DispatchThreadPool.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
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

class OverlappingStores : public DataModelFixture {
protected:
    // Rows per identifier of one entity, read from the file with plain SQLite.
    std::map<std::string, int> fileRows(const std::string& entity)
    {
        TRDataCenter::waitForWriter();
        std::map<std::string, int> rows;
        sqlite3* db = nullptr;
        auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string sql
            = "SELECT \"Zidentifier\", count(*) FROM \"Z_" + entity + "\" GROUP BY \"Zidentifier\"";
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = sqlite3_column_text(stmt, 0);
            rows[text ? reinterpret_cast<const char*>(text) : "<null>"] = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return rows;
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
    // main thread runs `onMain` once and the hand-offs; returns when every store has saved.
    void overlap(const std::vector<std::function<void(TRDataCenter&)>>& stores,
        const std::function<void()>& onMain = {})
    {
        auto line = std::make_shared<StartLine>(int(stores.size()));
        auto finished = std::make_shared<std::atomic<size_t>>(0);
        // Each store object's context is made off the main thread, as a reply's is.
        std::vector<std::thread> starters;
        for (auto& store : stores) {
            auto background = TRDataCenter::make();
            starters.emplace_back([background, store, line, finished] {
                background->managedObjectContext()->performBlock([background, store, line, finished] {
                    line->arriveAndWait();
                    store(*background);
                    EXPECT_TRUE(background->saveContext());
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

// Seeded random rounds: two to five stores at once, each a reply of members (a directory marks
// them as contacts), of messages (looked up as one batch, as the message centre does) or of one
// member, over a shared pool of identifiers, sometimes with the main thread storing members too.
// After each round every context holds each stored identifier once; at the end so does the file.
TEST_F(OverlappingStores, RandomOverlappingRepliesKeepOneRecordPerIdentifier)
{
    const std::vector<uint32_t> seeds { 1, 2, 3, 4, 5, 6 };
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each seed starts from an empty store of its own user.
        TRUtility::updateLoggedinUserID("seed" + std::to_string(seed), "tester", "", "");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        std::set<std::string> users, contacts, messages, unread;
        // Whether a message is read is the same in every reply, so the model knows the unread ones.
        auto isRead = [](int n) { return n % 3 == 0; };
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<std::function<void(TRDataCenter&)>> stores;
            int count = pick(2, 5);
            for (int s = 0; s < count; ++s) {
                int kind = pick(0, 2);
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
            if (pick(0, 1)) {
                std::vector<int> members;
                for (int n = 0, size = pick(1, 30); n < size; ++n)
                    members.push_back(pick(0, 79));
                for (int n : members)
                    users.insert("u" + std::to_string(n));
                onMain = [this, members] {
                    for (int n : members)
                        center->newUserWithJsonObject(userRecord("u" + std::to_string(n), -1));
                    center->saveContext();
                };
            }
            overlap(stores, onMain);
            auto main = center->managedObjectContext();
            ASSERT_EQ(contextRows(main, "User"), oncePerIdentifier(users));
            ASSERT_EQ(contextRows(main, "Message"), oncePerIdentifier(messages));
            // A store made now sees the same from below the main context.
            auto later = TRDataCenter::make();
            std::shared_ptr<NSManagedObjectContext> laterContext;
            std::thread([&] { laterContext = later->managedObjectContext(); }).join();
            ASSERT_EQ(contextRows(laterContext, "User"), oncePerIdentifier(users));
            ASSERT_EQ(contextRows(laterContext, "Message"), oncePerIdentifier(messages));
        }
        center->saveContext();
        EXPECT_EQ(fileRows("User"), oncePerIdentifier(users));
        EXPECT_EQ(fileRows("Message"), oncePerIdentifier(messages));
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

} // namespace
