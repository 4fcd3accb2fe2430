// The message centre opening a reply of 1,000 messages (250 of each shown type), from the
// request's delegate call to the first drawn frame of the four open sections: the records stored
// through a store object of their own (their contents archived first, side by side on the shared
// concurrent queue, so on as many cores as the machine lends it; on one core that takes as long
// as archiving them one after another), the lists read again, the table reloaded and the window
// drawn. The peer does the same work raw, on one thread: the records upserted with prepared
// SQLite statements in one transaction, four SELECTs of the unread rows of each type, and the
// rows in view drawn with Cairo and Pango. Interleaved rounds (ours, peer, ours, peer...) after
// two warm-up pairs. Every round brings the same reply, and both sides encode every content anew
// each round.
#include "Bench/MedianReporter.h"
#include "Bench/RawCanvas.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRGetMessageRequest.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kPerType = 250;
const char* const kTypes[] = { "COMMENT", "INVITE", "MATCHING", "FRIEND" };

std::filesystem::path benchHome()
{
    static std::filesystem::path home = [] {
        auto path = std::filesystem::temp_directory_path() / ("message-centre-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        ::setenv("TARVO_HOME", path.c_str(), 1);
        return path;
    }();
    return home;
}

Value reply()
{
    Value list = Value::makeArray();
    Value user = Value::makeDictionary({ { "name", "李娜" }, { "userFace", "" } });
    for (int n = 0; n < 4 * kPerType; ++n) {
        const char* type = kTypes[n % 4];
        Value content = Value::makeDictionary({ { "msg", "第" + std::to_string(n) + "条消息：请查看您的活动与评论" }, { "topicType", "help" },
            { "topicId", "help001" }, { "activityId", "act001" }, { "commentUser", user },
            { "display", Value::makeDictionary({ { "name1", "王勇" }, { "userFace1", "" } }) } });
        list.append(Value::makeDictionary({ { "_id", "bench-" + std::to_string(n) }, { "messageType", type }, { "content", content },
            { "addTime", int64_t(1700000000000) + n * 60000 }, { "read", false } }));
    }
    return list;
}

// Ours: the screen pushed with its four sections opened (untimed), then the reply handed to it,
// the run loop pumped until the lists hold it, the window drawn, the writer's write to the file
// waited for and its save merged into the main context (timed: the peer commits to its file inside
// its round; the write runs beside the drawing, on its own thread), then the screen popped and
// the window left as a person's would be before the next open (untimed).
struct Ours {
    std::unique_ptr<UITestDriver> made;
    Value list = reply();
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<CGContext> context = CGContext::makeImageContext({ 320, 568 }, true, 2);
    Ours()
    {
        NSUserDefaults::resetStandardUserDefaults();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        registerInterfaceFiles();
        made = std::make_unique<UITestDriver>();
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        made->setRootViewController(navigation);
        made->settle();
    }
    double run()
    {
        auto& driver = *made;
        auto screen = TRSettingMessageViewController::make();
        navigation->pushViewController(screen, false);
        driver.settle();
        for (int section = 0; section < 4; ++section)
            screen->TRSettingMessageHeaderViewDidClickAtSection(section);
        driver.settle();
        auto request = TRGetMessageRequest::make();
        double seconds = secondsOf([&] {
            screen->trGetMessageRequestDidReceiveMessageList(*request, list);
            driver.pumpUntil([&] { return screen->favourite().size() >= size_t(kPerType); }, 60);
            auto table = screen->tableView.lock();
            driver.window()->layoutIfNeeded();
            driver.window()->renderContent(context);
            benchmark::DoNotOptimize(table->visibleCells().size());
            TRDataCenter::waitForWriter();
            // The main context's merge of the writer's save, queued as the write ended.
            while (DispatchQueue::drainMainQueue()) { }
        });
        navigation->popToRootViewControllerAnimated(false);
        // Between opens, untimed, as between a person's: the HUD's fade ends and it leaves the
        // window, and the alert of a message request that found no server here is closed.
        // Otherwise every later open drew all earlier opens' HUDs and alerts over its own.
        driver.advance(1);
        while (driver.tapAlertButton("确定")) { }
        driver.settle();
        return seconds;
    }
};

void check(int status, sqlite3* db)
{
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The peer: one file kept across rounds, its surface and layout made once; every round (all of
// it timed) prepares the upsert, writes the records in one transaction, selects the four lists
// and draws the rows in view.
struct Peer {
    sqlite3* db = nullptr;
    Value list = reply();
    RawCanvas canvas { "Sans 14" };
    Peer()
    {
        auto path = benchHome() / "peer.sqlite";
        check(sqlite3_open(path.c_str(), &db), db);
        check(sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS message (id TEXT PRIMARY KEY, type TEXT, content TEXT, addTime REAL, read INTEGER)",
                  nullptr, nullptr, nullptr),
            db);
    }
    ~Peer() { sqlite3_close(db); }
    double run() { return secondsOf([&] { round(); }); }
    void round()
    {
        // The records, as the reply handler gets them.
        sqlite3_stmt* upsert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO message (id, type, content, addTime, read) VALUES (?, ?, ?, ?, 0)", -1, &upsert, nullptr), db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        for (auto& record : *list.array()) {
            auto encoded = NSJSONSerialization::stringWithJSONObject(record["content"]);
            std::string content = encoded.ok() ? encoded.value() : std::string();
            sqlite3_bind_text(upsert, 1, record["_id"].stringValue().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 2, record["messageType"].stringValue().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 3, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(upsert, 4, record["addTime"].doubleValue() / 1000);
            check(sqlite3_step(upsert), db);
            sqlite3_reset(upsert);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_finalize(upsert);
        // The four lists and the rows in view: a header, then the first messages of the first section.
        std::vector<std::string> texts;
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT id, content FROM message WHERE type = ? AND read = 0", -1, &select, nullptr), db);
        for (const char* type : kTypes) {
            sqlite3_bind_text(select, 1, type, -1, SQLITE_STATIC);
            while (sqlite3_step(select) == SQLITE_ROW)
                if (texts.size() < 10)
                    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        cairo_set_source_rgb(canvas.cr, 0.96, 0.94, 0.88);
        cairo_paint(canvas.cr);
        double y = 64;
        for (auto& text : texts) {
            auto content = NSJSONSerialization::JSONObjectWithString(text, 0);
            std::string line = content.ok() ? content.value()["msg"].stringValue() : text;
            cairo_set_source_rgb(canvas.cr, 0.47, 0.35, 0.28);
            cairo_move_to(canvas.cr, 72, y + 6);
            pango_layout_set_text(canvas.layout, "李娜", -1);
            pango_cairo_show_layout(canvas.cr, canvas.layout);
            cairo_move_to(canvas.cr, 72, y + 27);
            pango_layout_set_text(canvas.layout, line.c_str(), -1);
            pango_cairo_show_layout(canvas.cr, canvas.layout);
            y += 55;
        }
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv); // takes the usual flags; the rounds below are our own
    benchHome();
    {
        Ours ours;
        Peer peer;
        // Two warm-up pairs, then interleaved rounds.
        for (int i = 0; i < 2; ++i) {
            ours.run();
            peer.run();
        }
        printInterleavedRatio("messages.open", interleavedRatio(15, [&] { return ours.run(); }, [&] { return peer.run(); }), "3");
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(benchHome());
    return 0;
}
