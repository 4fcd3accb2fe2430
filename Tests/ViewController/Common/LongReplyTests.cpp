// A reply far longer than the page asked for, on the lists that show every entry of their reply
// (the news pages, the association's history, the match lists), one table: while it is stored the
// main loop keeps taking its turns (a probe thread's blocks wait on the main queue no longer than a
// generous bound, where a reply read and stored in one turn holds them for seconds), and once it
// is in, the store holds one row per item (read back with plain SQL) and the screen shows them all.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StandInFixture.h"
#include "Tests/ViewController/StoredObjects.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "ViewController/News/TRInformationViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

DevServer& longReplyStandIn()
{
    static DevServer* made = startStandIn("setting-screens", "long-replies-session");
    return *made;
}

// Queues a block on the main queue every few milliseconds from a thread of its own and keeps the
// longest time one waited for its turn: how long the main loop was held at most meanwhile.
class MainLoopProbe {
public:
    MainLoopProbe()
        : _thread([state = _state] { run(*state); })
    {
    }
    ~MainLoopProbe() { stop(); }
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // Stops the probe; the longest wait in seconds.
    double stop()
    {
        _state->stopped = true;
        if (_thread.joinable())
            _thread.join();
        return _state->longest;
    }

private:
    struct State {
        std::atomic<bool> stopped { false };
        std::atomic<double> longest { 0 };
    };
    static void run(State& state)
    {
        using Clock = std::chrono::steady_clock;
        while (!state.stopped) {
            auto queued = Clock::now();
            auto ran = std::make_shared<std::atomic<bool>>(false);
            DispatchQueue::main()->async([ran] { *ran = true; });
            while (!*ran && !state.stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            double waited = std::chrono::duration<double>(Clock::now() - queued).count();
            if (waited > state.longest)
                state.longest = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
    std::thread _thread;
};

// Where each news item was first inserted into a store context while it lives: by a save made on
// the main thread or off it (the writer, which only writes what a store context saved, aside).
class NewsInserts {
public:
    // A news item's insert is seen first in the save of the context that made it: a background
    // store object's context into the main context, or the main context's into the writer. The
    // writer may number an item (its URI turning from temporary to stored) while the pushing thread
    // still names what it pushed, and the main context may save a pushed piece on before that
    // thread posts its save. So the URIs are told apart by the IDs they name, looked up once all is
    // quiet, and an item counts as stored off the main thread once any background context's save
    // carried it.
    NewsInserts()
    {
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextDidSaveNotification, nullptr, nullptr,
            [state = _state](const NSNotification& notification) {
                auto context = std::dynamic_pointer_cast<NSManagedObjectContext>(notification.object);
                if (!context || !context->parentContext())
                    return;
                bool byBackground = context->parentContext()->parentContext() && !NSThread::isMainThread();
                const Value& inserted = notification.userInfo[NSInsertedObjectsKey];
                std::lock_guard guard(state->lock);
                if (!state->coordinator)
                    state->coordinator = context->persistentStoreCoordinator();
                for (size_t i = 0; i < inserted.count(); ++i) {
                    const std::string& uri = inserted[i].stringValue();
                    if (uri.starts_with("x-coredata://Information/")) {
                        bool& seen = state->byBackground[uri];
                        seen = seen || byBackground;
                    }
                }
            });
    }
    ~NewsInserts() { NSNotificationCenter::defaultCenter()->removeObserver(_token.get()); }
    NewsInserts(const NewsInserts&) = delete;
    NewsInserts& operator=(const NewsInserts&) = delete;

    size_t onMain() const { return count(false); }
    size_t offMain() const { return count(true); }

private:
    size_t count(bool byBackground) const
    {
        std::lock_guard guard(_state->lock);
        std::map<std::string, bool> items; // an ID's address, else the URI no ID answers
        for (auto& [uri, by] : _state->byBackground) {
            auto id = _state->coordinator ? _state->coordinator->managedObjectIDForURIRepresentation(uri)
                                          : nullptr;
            bool& seen = items[id ? std::to_string(reinterpret_cast<uintptr_t>(id.get())) : uri];
            seen = seen || by;
        }
        size_t n = 0;
        for (auto& [item, by] : items)
            n += by == byBackground;
        return n;
    }
    struct State {
        std::mutex lock;
        std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
        std::map<std::string, bool> byBackground; // URI -> carried by a background context's save
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
    std::shared_ptr<Object> _token;
};

// Items the stand-in sends for a news list, history or match reply: `count` of them, each with an
// id of its own and the newest first.
Value newsItems(size_t count, const std::string& type)
{
    ValueArray items;
    items.reserve(count);
    for (size_t n = 0; n < count; ++n)
        items.push_back(Value::makeDictionary({ { "_id", "long-" + type + "-" + std::to_string(n) },
            { "type", type }, { "title", "新闻" + std::to_string(n) },
            { "addTime", int64_t(1700000000000) - int64_t(n) * 1000 }, { "commentCount", 0 },
            { "appreciateCount", 0 } }));
    return Value(std::move(items));
}

Value covers(size_t count)
{
    ValueArray items;
    items.reserve(count);
    for (size_t n = 0; n < count; ++n)
        items.push_back(Value::makeDictionary({ { "newsId", "cover-" + std::to_string(n) },
            { "description", "封面" + std::to_string(n) }, { "url", "" }, { "type", "association" } }));
    return Value(std::move(items));
}

Value historyEntries(size_t count)
{
    ValueArray items;
    items.reserve(count);
    for (size_t n = 0; n < count; ++n)
        items.push_back(Value::makeDictionary({ { "title", "大事记" + std::to_string(n) },
            { "time", int64_t(1262304000000) + int64_t(n) * 1000 },
            { "content", "<p>" + std::to_string(n) + "</p>" } }));
    return Value(std::move(items));
}

Value matches(size_t count)
{
    ValueArray items;
    items.reserve(count);
    for (size_t n = 0; n < count; ++n)
        items.push_back(Value::makeDictionary({ { "name1", "张伟" }, { "name2", "会员" + std::to_string(n) },
            { "score", int64_t(n % 100) }, { "userId1", "u001" }, { "userId2", "m" + std::to_string(n) },
            { "infos", Value::makeArray({ "共同点" }) } }));
    return Value(std::move(items));
}

// The identifiers of the stored news of a type, read from the store's file with plain SQL, in the
// order of their rows; one entry per row.
std::vector<std::string> storedNewsIDs(const std::string& type)
{
    TRDataCenter::waitForWriter();
    std::string path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    std::vector<std::string> ids;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT Zidentifier FROM Z_Information WHERE Ztype = ?", -1, &stmt, nullptr)
            == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, type.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            ids.push_back(text ? text : "");
        }
    } else {
        ADD_FAILURE() << "cannot read " << path << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ids;
}

// The ids of the news a list's query shows, in its order.
std::vector<std::string> shownNewsIDs(const std::shared_ptr<NSFetchedResultsController>& controller)
{
    std::vector<std::string> ids;
    if (!controller)
        return ids;
    for (auto& object : controller->fetchedObjects())
        if (auto info = std::dynamic_pointer_cast<Information>(object))
            ids.push_back(info->identifier().stringValue());
    return ids;
}

std::vector<std::string> itemIDs(const Value& items, const char* key)
{
    std::vector<std::string> ids;
    for (auto& item : *items.array())
        ids.push_back(item[key].stringValue());
    return ids;
}

class LongReplies : public StandInFixture {
protected:
    LongReplies()
        : StandInFixture(longReplyStandIn, "long-replies-session")
    {
    }
    void SetUp() override
    {
        StandInFixture::SetUp();
        SCNetworkReachability::setFlagsProviderForTesting(
            [](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
                return kSCNetworkReachabilityFlagsReachable;
            });
        ASSERT_TRUE(removeStoredObjects("Information"));
    }
    void TearDown() override
    {
        StandInFixture::TearDown();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
        removeStoredObjects("Information");
    }

    void push(const std::shared_ptr<UIViewController>& screen)
    {
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
        navigation->pushViewController(screen, false);
        driver.settle();
    }

    std::shared_ptr<UINavigationController> navigation;
};

// Far more than any page asks for (the pages ask for 5 to 20). Stored in one turn of the main loop
// under the address sanitizer on an idle machine, 4,000 news held it about two seconds, 50,000
// match records one to three; stored off it, a tenth of a second at most. The thread sanitizer's
// tree, several times slower, stores fewer.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kLongNews = 1000;
constexpr size_t kLongList = 10000;
#else
constexpr size_t kLongNews = 4000;
constexpr size_t kLongList = 50000;
#endif
// How long the main loop may be held at most while a long reply is stored: a loaded machine takes
// the main thread's core away for a second at times, so the bound only catches a reply's whole
// store in one turn; where a news item was stored is checked by thread.
constexpr double kLongestHold = 3.0;

struct LongReplyCase {
    const char* name;
    // Sets the stand-in's long replies; answers what the screen must show.
    std::function<void(DevServer&)> arrange;
    std::function<std::shared_ptr<UIViewController>()> make;
    // Whether the screen has heard every reply it asked for.
    std::function<bool(UIViewController&)> answered;
    // What the screen and the store hold afterwards.
    std::function<void(UIViewController&)> check;
};

TEST_F(LongReplies, AReplyOfAnyLengthIsStoredWhileTheMainLoopTurnsAndShownWhole)
{
    const Value releases = newsItems(kLongNews, "news");
    const Value association = newsItems(kLongNews, "association");
    const Value coverList = covers(kLongList);
    const Value history = historyEntries(kLongList);
    const Value matchList = matches(kLongList);
    std::unique_ptr<NewsInserts> inserts;
    auto newsShown = [&](const Value& items, const std::shared_ptr<NSFetchedResultsController>& controller,
                         long limit) {
        auto sent = itemIDs(items, "_id");
        // Every item stored by a store object off the main thread, none on it.
        EXPECT_EQ(inserts->onMain(), 0u) << "items inserted on the main thread";
        EXPECT_EQ(inserts->offMain(), sent.size());
        // One row per item in the file, none twice, none missing.
        auto stored = storedNewsIDs(items[0]["type"].stringValue());
        std::sort(stored.begin(), stored.end());
        auto expected = sent;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(stored.size(), sent.size());
        EXPECT_TRUE(stored == expected) << "the stored rows are not the reply's items";
        EXPECT_EQ(limit, long(sent.size()));
        // The list shows them all, newest first (the reply's order).
        EXPECT_TRUE(shownNewsIDs(controller) == sent) << "the list does not show the reply's items in order";
    };
    const LongReplyCase cases[] = {
        { "member releases",
            [&](DevServer& standIn) { standIn.setReplyBody("/app/news/paginate", releases); },
            [] {
                auto list = TRInformationListViewController::make("TRInformationListViewController");
                list->setType(2);
                return list;
            },
            [](UIViewController& screen) {
                auto& list = dynamic_cast<TRInformationListViewController&>(screen);
                return list.hasRequestData() && list.allRequests().empty();
            },
            [&](UIViewController& screen) {
                auto& list = dynamic_cast<TRInformationListViewController&>(screen);
                newsShown(releases, list.allInformationsController(), list.infoCount());
                EXPECT_EQ(list.tableView()->numberOfRowsInSection(0), long(kLongNews) + 1)
                    << "the items and the load-more row";
            } },
        { "association news page and its covers",
            [&](DevServer& standIn) {
                standIn.setReplyBody("/app/news/paginate", association);
                standIn.setReplyBody("/app/news/cover", coverList);
            },
            [] {
                auto page = TRInformationViewController::make();
                page->setType(0);
                return page;
            },
            [](UIViewController& screen) {
                auto& page = dynamic_cast<TRInformationViewController&>(screen);
                return page.hasRequestData() && page.allRequests().empty() && page.coverRequests().empty();
            },
            [&](UIViewController& screen) {
                auto& page = dynamic_cast<TRInformationViewController&>(screen);
                newsShown(association, page.allInformationsController(), page.infoCount());
                EXPECT_EQ(page.tableView()->numberOfRowsInSection(0), long(kLongNews) + 1);
                EXPECT_TRUE(page.headNewsIDs() == itemIDs(coverList, "newsId")) << "every cover in order";
                EXPECT_EQ(page.headInformations().size(), kLongList);
                EXPECT_EQ(page.headInformations().back(), "封面" + std::to_string(kLongList - 1));
            } },
        { "history", [&](DevServer& standIn) { standIn.setReplyBody("/app/news/paginate", history); },
            [] { return TRHistoryViewController::make(); },
            [](UIViewController& screen) {
                return !dynamic_cast<TRHistoryViewController&>(screen).historyInfomations().empty();
            },
            [&](UIViewController& screen) {
                auto& list = dynamic_cast<TRHistoryViewController&>(screen);
                ASSERT_EQ(list.historyInfomations().size(), kLongList);
                EXPECT_TRUE(std::equal(list.historyInfomations().begin(), list.historyInfomations().end(),
                    history.array()->begin()))
                    << "every entry in the reply's order";
                EXPECT_EQ(list.tableView.lock()->numberOfRowsInSection(0), long(kLongList));
            } },
        { "top matches",
            [&](DevServer& standIn) { standIn.setReplyBody("/app/feature/topmatch", matchList); },
            [] { return TRMatchViewController::make(); },
            [](UIViewController& screen) {
                auto& home = dynamic_cast<TRMatchViewController&>(screen);
                return !home.topMatchs.empty() && home.allRequests().empty();
            },
            [&](UIViewController& screen) {
                auto& home = dynamic_cast<TRMatchViewController&>(screen);
                ASSERT_EQ(home.topMatchs.size(), kLongList);
                for (size_t n = 0; n < kLongList; ++n)
                    ASSERT_EQ(home.topMatchs[n]->userId2, "m" + std::to_string(n)) << n;
                EXPECT_EQ(home.tableView->numberOfRowsInSection(0), long(kLongList) + 1)
                    << "the header and a card each";
            } },
        { "group match", [&](DevServer& standIn) { standIn.setReplyBody("/app/feature/match", matchList); },
            [] { return TRActivityMatchViewController::make(); },
            [](UIViewController& screen) {
                auto& group = dynamic_cast<TRActivityMatchViewController&>(screen);
                return !group.topMatchs.empty() && group.allRequests().empty();
            },
            [&](UIViewController& screen) {
                auto& group = dynamic_cast<TRActivityMatchViewController&>(screen);
                ASSERT_EQ(group.topMatchs.size(), kLongList);
                for (size_t n = 0; n < kLongList; ++n)
                    ASSERT_EQ(group.topMatchs[n]->userId2, "m" + std::to_string(n)) << n;
                EXPECT_EQ(group.tableView.lock()->numberOfRowsInSection(0), long(kLongList));
            } },
        { "direct match", [&](DevServer& standIn) { standIn.setReplyBody("/app/feature/match", matchList); },
            [] {
                auto direct = TRDirectMatchViewController::make();
                direct->userID = "u003";
                return direct;
            },
            [](UIViewController& screen) {
                auto& direct = dynamic_cast<TRDirectMatchViewController&>(screen);
                return direct.match && direct.allRequests().empty();
            },
            [&](UIViewController& screen) {
                auto& direct = dynamic_cast<TRDirectMatchViewController&>(screen);
                EXPECT_EQ(direct.match->userId2, "m" + std::to_string(kLongList - 1))
                    << "the reply's last record";
                EXPECT_EQ(direct.tableView.lock()->numberOfRowsInSection(1), 1) << "its one line";
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        longReplyStandIn().clearFaults();
        c.arrange(longReplyStandIn());
        // Watched before the screen comes up: its request goes out as it loads, and on a loaded
        // machine the first piece of the reply is stored while the push still animates.
        inserts = std::make_unique<NewsInserts>();
        auto screen = c.make();
        push(screen);
        double longest = 0;
        {
            MainLoopProbe probe;
            ASSERT_TRUE(driver.pumpUntil([&] { return c.answered(*screen); }, hangGuardSeconds));
            longest = probe.stop();
        }
        ASSERT_TRUE(quiet());
        EXPECT_LT(longest, kLongestHold) << "the main loop was held " << longest << " s at once";
        c.check(*screen);
        inserts.reset();
        navigation = nullptr;
        driver.setRootViewController(nullptr);
        driver.settle();
        ASSERT_TRUE(quiet());
    }
}

} // namespace
