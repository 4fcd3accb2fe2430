// The demand list holding 200 help posts takes one more load-more page of 20, against doing the
// same by hand, in the same run:
//  - help.list.loadmore: from the load-more call to the drawn window: the request made and
//    launched (the session manager's launch step driven directly, so its 0.1-second tick is not
//    measured), the stand-in's reply on loopback, the 20 posts stored and saved, the query built
//    again with its new limit, the table reloaded (every one of the 220 rows measuring its
//    two-line title for its height) and the window drawn at 320x568 @2x, scrolled to where the
//    load-more row was. The peer fetches the same URL with raw libcurl, parses it with simdjson,
//    upserts the 20 posts with a prepared SQLite statement in one transaction on a table of 200,
//    runs one LIMIT query, measures the 220 titles with Pango and draws the same rows with Cairo.
// Before each round both sides drop the 20 posts again, so every round stores new records.
#include "Bench/ListScreenBench.h"
#include "Bench/MedianReporter.h"
#include "DataModel/TRDataCenter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Function/TRHelpViewController.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

constexpr int kShown = 200;
constexpr int kPage = 20;
// More than the list reaches, so the page after 200 is full and the load-more row stays.
constexpr int kServed = kShown + kPage + 4;

std::unique_ptr<DevServer> server;

std::string postID(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "bench-help-%03d", n);
    return text;
}

// Demand posts newer than the seeded ones, each title long enough to take two lines.
void servePosts(DevStore& store)
{
    const char* needs[] = { "寻找长期合作的物流仓储与城市配送服务伙伴", "求购一批二手办公家具和会议室投影设备",
        "急需可容纳两百人的年会场地，市区交通便利", "招聘熟悉跨境电商运营与海外推广的合伙人" };
    int64_t now = int64_t(std::time(nullptr)) * 1000;
    for (int n = 0; n < kServed; ++n) {
        auto author = store.get("user", "u0" + std::to_string(10 + n % 10));
        Value post;
        post.set("_id", postID(n));
        post.set("associationId", "a001");
        post.set("title", "第" + std::to_string(n + 1) + "号：" + needs[n % 4]);
        post.set("content", "具体要求请看详情，有意者请留言或电话联系，谢谢。");
        post.set("type", 0);
        post.set("typeDetail", n % 3);
        post.set("isEmergency", n % 7 == 0 ? 1 : 0);
        post.set("isDiscuss", false);
        post.set("userId", author ? (*author)["_id"] : Value("u010"));
        post.set("userName", author ? (*author)["name"] : Value("王勇"));
        // No avatar address: a round measures the list, not picture downloads.
        post.set("userFace", "");
        post.set("status", 2);
        post.set("attentionNum", n % 5);
        post.set("commentCount", n % 9);
        post.set("addTime", now + int64_t(kServed - n) * 60000);
        post.set("tips", "");
        post.set("topCommentList", Value::makeArray());
        post.set("focusUserIds", Value::makeArray());
        store.put("help", postID(n), post);
    }
}

// Ours.

struct Screen {
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRHelpViewController> list;
    std::shared_ptr<CGContext> context;
};

long fetched(const Screen& screen) { return long(screen.list->allHelpsController()->fetchedObjects().size()); }

// One load-more step, answered and handled.
void loadMore(UITestDriver& driver, Screen& screen)
{
    screen.list->loadMoreData();
    TRSessionManager::defaultManager()->lanuchRequest();
    listbench::waitOrExit(driver, [&] { return screen.list->allRequests().empty(); }, "a page never came");
}

// The list on screen with 200 posts, reached as a member would: the first page, then load-more.
Screen showList(UITestDriver& driver)
{
    Screen screen;
    screen.list = TRHelpViewController::make();
    screen.list->type = 0;
    screen.navigation = UINavigationController::withRootViewController(screen.list);
    driver.setRootViewController(screen.navigation);
    driver.settle();
    listbench::waitOrExit(driver, [&] { return screen.list->hasRequestData() && screen.list->allRequests().empty(); }, "the first page never came");
    while (fetched(screen) < kShown)
        loadMore(driver, screen);
    screen.context = listbench::settleAndMakeContext(driver);
    return screen;
}

double roundOurs(UITestDriver& driver, Screen& screen)
{
    auto center = TRDataCenter::mainCenter();
    for (int n = kShown; n < kShown + kPage; ++n)
        center->deleteHelpWithIdentifier(postID(n));
    center->saveContext();
    (void)screen.list->allHelpsController()->performFetch();
    auto table = screen.list->tableView();
    table->reloadData();
    // Where the member tapped: the load-more row at the bottom.
    table->scrollToRowAtIndexPath(NSIndexPath { 0, kShown }, UITableViewScrollPositionBottom, false);
    driver.advance(1);
    driver.settle();
    if (fetched(screen) != kShown) {
        std::fprintf(stderr, "the list holds %ld posts, not %d\n", fetched(screen), kShown);
        std::exit(1);
    }
    double seconds = secondsOf([&] {
        screen.list->loadMoreData();
        TRSessionManager::defaultManager()->lanuchRequest();
        listbench::waitOrExit(
            driver, [&] { return screen.list->allRequests().empty() && fetched(screen) == kShown + kPage; }, "the load-more page never showed");
        driver.window()->layoutIfNeeded();
        driver.window()->renderContent(screen.context);
    });
    if (table->numberOfRowsInSection(0) != kShown + kPage + 1) {
        std::fprintf(stderr, "the table shows %ld rows\n", table->numberOfRowsInSection(0));
        std::exit(1);
    }
    return seconds;
}

// The peer.

struct Peer {
    sqlite3* db { nullptr };
    sqlite3_stmt* upsert { nullptr };
    sqlite3_stmt* query { nullptr };
    listbench::RawClient client;
    simdjson::dom::parser parser;
    listbench::RawCanvas canvas;
    std::string baseURL;

    explicit Peer(const std::filesystem::path& path, std::string base)
        : baseURL(std::move(base))
    {
        db = listbench::openPeerStore(path);
        listbench::checkSQL(sqlite3_exec(db,
                                "CREATE TABLE IF NOT EXISTS help (id TEXT PRIMARY KEY, title TEXT, userId TEXT, userName TEXT, "
                                "userFace TEXT, type INTEGER, typeDetail INTEGER, status INTEGER, isDiscuss INTEGER, "
                                "attentionNum INTEGER, commentCount INTEGER, addTime REAL, isEmergency INTEGER)",
                                nullptr, nullptr, nullptr),
            db);
        listbench::checkSQL(sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS help_time ON help (type, isDiscuss, addTime)", nullptr, nullptr, nullptr), db);
        upsert = listbench::prepare(db,
            "INSERT INTO help (id, title, userId, userName, userFace, type, typeDetail, status, isDiscuss, attentionNum, "
            "commentCount, addTime, isEmergency) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
            "title = excluded.title, userId = excluded.userId, userName = excluded.userName, userFace = excluded.userFace, "
            "type = excluded.type, typeDetail = excluded.typeDetail, status = excluded.status, attentionNum = "
            "excluded.attentionNum, commentCount = excluded.commentCount, addTime = excluded.addTime, isEmergency = "
            "excluded.isEmergency");
        query = listbench::prepare(db,
            "SELECT title, userName, typeDetail, status, attentionNum, commentCount, addTime, isEmergency FROM help "
            "WHERE type = 0 AND isDiscuss = 0 AND (status = 2 OR userId = ?) ORDER BY addTime DESC LIMIT ?");
        // The 200 posts the list already holds.
        store(url(0, kShown));
    }
    ~Peer()
    {
        sqlite3_finalize(upsert);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }

    std::string url(int page, int size) const
    {
        return baseURL + "/app/feature/help?isDiscuss=false&page=" + std::to_string(page) + "&size=" + std::to_string(size) + "&type=0";
    }

    // Fetches, parses and upserts one page; answers the posts stored.
    int store(const std::string& address)
    {
        std::string reply = client.get(address);
        simdjson::dom::element envelope;
        if (parser.parse(reply).get(envelope) != simdjson::SUCCESS) {
            std::fprintf(stderr, "the peer could not parse the reply\n");
            std::exit(1);
        }
        simdjson::dom::array posts;
        if (envelope["body"].get(posts) != simdjson::SUCCESS)
            return 0;
        int stored = 0;
        listbench::checkSQL(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        for (simdjson::dom::element post : posts) {
            auto bindText = [&](int column, std::string_view text) { sqlite3_bind_text(upsert, column, text.data(), int(text.size()), SQLITE_TRANSIENT); };
            bindText(1, listbench::textOf(post["_id"]));
            bindText(2, listbench::textOf(post["title"]));
            bindText(3, listbench::textOf(post["userId"]));
            bindText(4, listbench::textOf(post["userName"]));
            bindText(5, listbench::textOf(post["userFace"]));
            sqlite3_bind_int64(upsert, 6, listbench::integerOf(post["type"]));
            sqlite3_bind_int64(upsert, 7, listbench::integerOf(post["typeDetail"]));
            sqlite3_bind_int64(upsert, 8, listbench::integerOf(post["status"]));
            sqlite3_bind_int64(upsert, 9, listbench::integerOf(post["attentionNum"]));
            sqlite3_bind_int64(upsert, 10, listbench::integerOf(post["commentCount"]));
            sqlite3_bind_double(upsert, 11, double(listbench::integerOf(post["addTime"])) / 1000);
            sqlite3_bind_int64(upsert, 12, listbench::integerOf(post["isEmergency"]));
            listbench::checkSQL(sqlite3_step(upsert), db);
            sqlite3_reset(upsert);
            ++stored;
        }
        listbench::checkSQL(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        return stored;
    }

    struct Row {
        std::string title, name, kind, date, stars, comments;
        bool urgent;
        double height;
    };

    double round()
    {
        listbench::checkSQL(sqlite3_exec(db, "DELETE FROM help WHERE id >= 'bench-help-200' AND id < 'bench-help-220'", nullptr, nullptr, nullptr), db);
        return secondsOf([&] {
            if (store(url(kShown + 1, kPage)) != kPage) {
                std::fprintf(stderr, "the peer's page was short\n");
                std::exit(1);
            }
            std::vector<Row> rows;
            sqlite3_bind_text(query, 1, DevServer::kDemoUserID, -1, SQLITE_STATIC);
            sqlite3_bind_int(query, 2, kShown + kPage);
            const char* kinds[] = { "找人", "找物", "找场地" };
            while (sqlite3_step(query) == SQLITE_ROW) {
                Row row;
                row.title = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
                int status = sqlite3_column_int(query, 3);
                if (status == 1)
                    row.title += "［待审］";
                else if (status == 3)
                    row.title += "［未通过］";
                row.name = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
                row.kind = kinds[std::clamp(sqlite3_column_int(query, 2), 0, 2)];
                row.stars = std::to_string(sqlite3_column_int(query, 4));
                row.comments = std::to_string(sqlite3_column_int(query, 5));
                row.date = listbench::localTime(sqlite3_column_double(query, 6), "%m-%d %H:%M");
                row.urgent = sqlite3_column_int(query, 7) != 0;
                // Every row's height: its title on at most two lines, plus the rest of the row.
                canvas.setText(row.title, 16, 228, 2);
                row.height = canvas.textHeight() + 75;
                rows.push_back(std::move(row));
            }
            sqlite3_reset(query);
            if (rows.size() != size_t(kShown + kPage)) {
                std::fprintf(stderr, "the peer's query gave %zu rows\n", rows.size());
                std::exit(1);
            }
            draw(rows);
        });
    }

    // The rows in view where the load-more row of the 200 was at the bottom.
    void draw(const std::vector<Row>& rows)
    {
        const double top = 64, viewport = 568 - 64;
        double before = 50;
        for (int i = 0; i < kShown; ++i)
            before += rows[size_t(i)].height;
        double offset = std::max(0.0, before - viewport);
        canvas.fill(0, 0, 320, 568, 0.2, 0.15, 0.1);
        canvas.fill(0, 0, 320, top, 0.35, 0.25, 0.18);
        canvas.drawText("翎澜共济", 125, 30, 17, 0.47, 0.35, 0.28);
        cairo_save(canvas.cr);
        cairo_rectangle(canvas.cr, 0, top, 320, viewport);
        cairo_clip(canvas.cr);
        double y = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            auto& row = rows[i];
            double at = top + y - offset;
            y += row.height;
            if (at + row.height < top || at > top + viewport)
                continue;
            bool odd = i % 2;
            canvas.fill(10, at, 300, row.height, odd ? 236 / 255.0 : 248 / 255.0, odd ? 232 / 255.0 : 246 / 255.0, odd ? 215 / 255.0 : 238 / 255.0);
            canvas.fill(10, at + row.height - 1, 300, 1, 220 / 255.0, 214 / 255.0, 196 / 255.0);
            cairo_set_source_rgb(canvas.cr, 0.8, 0.8, 0.8);
            cairo_arc(canvas.cr, 40, at + 32, 20, 0, 2 * M_PI);
            cairo_fill(canvas.cr);
            canvas.drawText(row.name, 70, at + 10, 13, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.kind, 260, at + 10, 13, 229 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.title, 70, at + 32, 16, 85 / 255.0, 85 / 255.0, 85 / 255.0, 228, 2);
            canvas.drawText(row.date, 70, at + row.height - 27, 12, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.stars, 210, at + row.height - 27, 12, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.comments, 262, at + row.height - 27, 12, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            if (row.urgent)
                canvas.fill(12, at + 2, 28, 14, 0.85, 0.2, 0.2);
        }
        if (rows.size() >= size_t(kShown + kPage))
            canvas.fill(10, top + y - offset, 300, 50, 0.9, 0.9, 0.9);
        cairo_restore(canvas.cr);
        canvas.finish();
    }
};

} // namespace

int main()
{
    auto home = listbench::homeFor("help-list-bench");
    server = listbench::startStandIn(home);
    servePosts(server->store());
    {
        UITestDriver driver { CGSize { 320, 568 } };
        auto screen = showList(driver);
        Peer peer(home / "peer-help.sqlite", server->baseURL());
        listbench::compareRounds("help.list.loadmore", driver, [&] { return roundOurs(driver, screen); }, [&] { return peer.round(); });
    }
    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
