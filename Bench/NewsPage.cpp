// The association news page over a store of 1,000 items, refreshed by a pull, against doing the
// same by hand, in the same run:
//  - news.page.refresh: from the pull's release to the drawn window: the list and cover
//    requests made and launched (the session manager's launch step driven directly, so its
//    0.1-second tick is not measured), the stand-in's two replies on loopback, the list's 10 items
//    stored over the 1,000 and saved, the query built again, the table reloaded, the 3 covers read
//    into the title pager with the first cover's picture decoded from the picture cache, and the
//    window drawn at 320x568 @2x. The peer fetches the same two URLs with raw libcurl, parses them
//    with simdjson, upserts the 13 records with prepared SQLite statements in one transaction
//    (a table of 1,000 items and one of covers), runs one LIMIT 10 query, decodes the cover from
//    its own cached file and draws the cover and the same texts with Cairo and Pango.
#include "Bench/ListScreenBench.h"
#include "Bench/MedianReporter.h"
#include "DataModel/TRDataCenter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Tools/DevServer/Seed.h"
#include "ViewController/News/TRInformationViewController.h"

#include <cairo.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>
#include <vector>

namespace {

constexpr int kItems = 1000;
// Goes into the peer's URL and LIMIT. The page is not told this number; roundOurs() checks its
// rows against it, so the two sides must agree on the page size.
constexpr int kPage = 10;
constexpr int kCovers = 3;

// Shared by showPage() and Peer, which look up the demo member here. main() sets it before they
// run and resets it after they are gone.
std::unique_ptr<DevServer> server;

// Zero-padded to four digits, so 7 gives bench-news-0007. The same number gives the same ID in
// both local stores and on the server, which lets a refresh update records instead of adding them.
std::string itemID(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "bench-news-%04d", n);
    return text;
}

// 1,000 association items newer than the seeded ones, on the stand-in and in the app's store.
std::vector<Value> makeItems()
{
    const char* titles[] = { "协会召开理事会扩大会议，部署下半年重点工作", "会员企业联合举办行业创新论坛", "协会走访调研会员企业",
        "年度优秀会员企业评选结果揭晓" };
    const char* hobbies[] = { "读书", "茶道", "摄影", "高尔夫", "旅行" };
    const char* industries[] = { "互联网", "金融", "教育", "医疗" };
    // Milliseconds since the epoch. Item n is dated n hours earlier (3,600,000 ms each), so item 0
    // is the newest and sorting by addTime descending gives the items in index order.
    int64_t now = int64_t(std::time(nullptr)) * 1000;
    std::vector<Value> items;
    // The remainders vary the rows without randomness. For n = 7 the title is titles[3] ending in
    // （8）, with 1 praise, 7 comments, hobbies[2] and industries[3].
    for (int n = 0; n < kItems; ++n) {
        Value news;
        news.set("_id", itemID(n));
        news.set("associationId", "a001");
        news.set("type", "association");
        news.set("title", std::string(titles[n % 4]) + "（" + std::to_string(n + 1) + "）");
        news.set("overview", "这是一条协会新闻的摘要，介绍了活动的背景和主要内容。");
        news.set("content", "<p>协会新闻正文。</p>");
        news.set("addTime", now - int64_t(n) * 3600000);
        news.set("appreciateCount", n % 6);
        news.set("appreciateUserIds", Value::makeArray());
        news.set("commentCount", n % 11);
        news.set("images", Value::makeArray());
        news.set("imagesCount", 0);
        news.set("interestTags", Value::makeArray({ hobbies[n % 5] }));
        news.set("professionTag", industries[n % 4]);
        items.push_back(news);
    }
    return items;
}

// Ours.

struct Screen {
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRInformationViewController> page;
    std::shared_ptr<CGContext> context;
};

// True once data has come, neither request list holds anything and the header has a picture. The
// lists are empty before a pull as well, so the request checks alone could pass too early;
// roundOurs() clears the picture first to rule that out.
bool answered(const Screen& screen)
{
    return screen.page->hasRequestData() && screen.page->allRequests().empty() && screen.page->coverRequests().empty()
        && screen.page->headerImageView()->image() != nullptr;
}

Screen showPage(UITestDriver& driver, const std::vector<Value>& items)
{
    auto center = TRDataCenter::mainCenter();
    // The rows' marks are read against the signed-in member's stored record.
    if (auto member = server->store().get("user", DevServer::kDemoUserID))
        center->newUserWithJsonObject(*member);
    // Stores all the items before the page is made, so its refreshes work against the full store.
    // A refused item stops the run, since the two sides would then hold different amounts of data.
    for (auto& item : items)
        if (!center->newInformationWithJsonObject(item)) {
            std::fprintf(stderr, "the store refused an item\n");
            std::exit(1);
        }
    center->saveContext();

    Screen screen;
    screen.page = TRInformationViewController::make();
    screen.page->setType(0);
    screen.navigation = UINavigationController::withRootViewController(screen.page);
    driver.setRootViewController(screen.navigation);
    driver.settle();
    // The first refresh must be over before any timed round, or its replies would be counted in
    // one.
    listbench::waitOrExit(driver, [&] { return answered(screen); }, "the first refresh never showed");
    // Made once and kept in Screen, so the rounds draw into the same context and do not pay for
    // creating it.
    screen.context = listbench::settleAndMakeContext(driver);
    return screen;
}

// Leaves the page loaded for the next call. Scrolling back, settling, pulling and the final checks
// lie outside the timed part, which starts at the release of the drag.
double roundOurs(UITestDriver& driver, Screen& screen)
{
    auto table = screen.page->tableView();
    // Back to the top first, because the round before left the table wherever its refresh put it.
    table->setContentOffset(CGPoint { 0, 0 });
    driver.advance(1);
    driver.settle();
    // Pulled to the stop; the picture shown goes, so its return marks the cover reply handled.
    table->setContentOffset(CGPoint { 0, TRInformationViewController::kPullLimit });
    screen.page->headerImageView()->setImage(nullptr);
    driver.settle();
    double seconds = secondsOf([&] {
        // Calls the delegate method directly in place of a real drag, with false for no
        // deceleration. This is what makes the page start its refresh.
        screen.page->scrollViewDidEndDraggingWillDecelerate(table.get(), false);
        auto manager = TRSessionManager::defaultManager();
        // Called twice because the refresh makes two requests, one for the list and one for the
        // covers.
        manager->lanuchRequest();
        manager->lanuchRequest();
        listbench::waitOrExit(driver, [&] { return answered(screen); }, "the refresh never showed");
        // Layout comes before drawing so that the rows and pager are drawn in their final places.
        driver.window()->layoutIfNeeded();
        driver.window()->renderContent(screen.context);
    });
    // The table is expected to have one row more than the items, 11 for a page of 10. Checking
    // this each round also catches a list that grows from one refresh to the next.
    if (table->numberOfRowsInSection(0) != kPage + 1 || screen.page->headInformations().size() != size_t(kCovers)) {
        std::fprintf(stderr, "the page shows %ld rows and %zu covers\n", table->numberOfRowsInSection(0), screen.page->headInformations().size());
        std::exit(1);
    }
    return seconds;
}

// The peer.

struct Peer {
    sqlite3* db { nullptr };
    sqlite3_stmt* upsertItem { nullptr };
    sqlite3_stmt* upsertCover { nullptr };
    sqlite3_stmt* query { nullptr };
    listbench::RawClient client;
    simdjson::dom::parser parser;
    listbench::RawCanvas canvas;
    std::string listURL, coverURL;
    std::filesystem::path coverFile;
    std::set<std::string> interests;
    std::string industry;

    // Does all the untimed setup: schema, prepared statements, the starting items, the member's
    // marks and the cover file. The server must already be running, as the covers are fetched
    // here.
    Peer(const std::filesystem::path& home, const std::string& base, const std::vector<Value>& items)
        : listURL(base + "/app/news/paginate?type=association&page=0&count=" + std::to_string(kPage))
        , coverURL(base + "/app/news/cover?type=association&count=" + std::to_string(kCovers))
        , coverFile(home / "peer-cover.png")
    {
        auto path = home / "peer-news.sqlite";
        db = listbench::openPeerStore(path);
        listbench::checkSQL(sqlite3_exec(db,
                                "CREATE TABLE news (id TEXT PRIMARY KEY, type TEXT, title TEXT, overview TEXT, addTime REAL, "
                                "commentCount INTEGER, appreciateCount INTEGER, interestTags TEXT, professionTag TEXT);"
                                "CREATE INDEX news_time ON news (type, addTime);"
                                "CREATE TABLE cover (position INTEGER PRIMARY KEY, type TEXT, description TEXT, url TEXT, newsId TEXT)",
                                nullptr, nullptr, nullptr),
            db);
        // An item whose ID is already stored is updated in place. The newest 10 items are there
        // from the start, so refreshing them leaves the table at the same size round after round.
        upsertItem = listbench::prepare(db,
            "INSERT INTO news (id, type, title, overview, addTime, commentCount, appreciateCount, interestTags, professionTag) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET type = excluded.type, title = excluded.title, "
            "overview = excluded.overview, addTime = excluded.addTime, commentCount = excluded.commentCount, appreciateCount = "
            "excluded.appreciateCount, interestTags = excluded.interestTags, professionTag = excluded.professionTag");
        upsertCover = listbench::prepare(db,
            "INSERT INTO cover (position, type, description, url, newsId) VALUES (?, 'association', ?, ?, ?) ON CONFLICT(position) "
            "DO UPDATE SET description = excluded.description, url = excluded.url, newsId = excluded.newsId");
        query = listbench::prepare(db,
            "SELECT title, overview, addTime, commentCount, appreciateCount, interestTags, professionTag FROM news "
            "WHERE type = 'association' ORDER BY addTime DESC LIMIT ?");
        // The 1,000 items the page's store holds.
        listbench::checkSQL(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        // One transaction around the loop gives a single commit instead of one for every item.
        for (auto& item : items) {
            std::string tags;
            // Each tag is ended, not just separated, by a newline. round() depends on this when it
            // splits the column again.
            for (auto& tag : *item["interestTags"].array())
                tags += tag.stringValue() + "\n";
            bindItem(item["_id"].stringValue(), item["type"].stringValue(), item["title"].stringValue(), item["overview"].stringValue(),
                double(item["addTime"].intValue()) / 1000, item["commentCount"].intValue(), item["appreciateCount"].intValue(), tags,
                item["professionTag"].stringValue());
        }
        listbench::checkSQL(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        // The member's marks, and the first cover's picture in the peer's own picture cache.
        if (auto member = server->store().get("user", DevServer::kDemoUserID)) {
            // A member without an interests array leaves the set empty, and then no row gets the
            // interest mark.
            if ((*member)["interests"].isArray())
                for (auto& tag : *(*member)["interests"].array())
                    interests.insert(tag.stringValue());
            industry = (*member)["enterpriseIndustry"].stringValue();
        }
        // Read without storing, since no transaction is open here; only the first cover's URL is
        // needed.
        auto covers = readCovers(client.get(coverURL));
        if (covers.empty()) {
            std::fprintf(stderr, "no covers\n");
            std::exit(1);
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before draw() opens it.
        std::ofstream(coverFile, std::ios::binary) << client.get(covers.front().url);
    }
    ~Peer()
    {
        // Statements are finalized before the connection, because sqlite3_close refuses to close
        // while any are outstanding.
        sqlite3_finalize(upsertItem);
        sqlite3_finalize(upsertCover);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }

    // Binds all nine columns of upsertItem, runs it and resets it for the next item. Used by both
    // the constructor and round(), which open the transaction around it. addTime is in seconds
    // here, while the items carry milliseconds.
    void bindItem(std::string_view id, std::string_view type, std::string_view title, std::string_view overview, double addTime,
        int64_t comments, int64_t praises, std::string_view tags, std::string_view profession)
    {
        auto bindText = [&](int column, std::string_view text) {
            // The length is passed because a string_view need not end in a null byte.
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away
            // after the call.
            sqlite3_bind_text(upsertItem, column, text.data(), int(text.size()), SQLITE_TRANSIENT);
        };
        bindText(1, id);
        bindText(2, type);
        bindText(3, title);
        bindText(4, overview);
        sqlite3_bind_double(upsertItem, 5, addTime);
        sqlite3_bind_int64(upsertItem, 6, comments);
        sqlite3_bind_int64(upsertItem, 7, praises);
        bindText(8, tags);
        bindText(9, profession);
        listbench::checkSQL(sqlite3_step(upsertItem), db);
        sqlite3_reset(upsertItem);
    }

    // The returned array points into the parser's own memory, and the next parse overwrites it.
    // Finish with one body, or copy what is needed from it, before calling this again.
    simdjson::dom::array bodyOf(const std::string& reply)
    {
        simdjson::dom::element envelope;
        simdjson::dom::array body;
        if (parser.parse(reply).get(envelope) != simdjson::SUCCESS || envelope["body"].get(body) != simdjson::SUCCESS) {
            std::fprintf(stderr, "the peer could not read a reply\n");
            std::exit(1);
        }
        return body;
    }

    struct Cover {
        std::string caption, url, newsID;
    };
    // Reads (and, inside a transaction, upserts) a cover reply.
    std::vector<Cover> readCovers(const std::string& reply, bool store = false)
    {
        std::vector<Cover> covers;
        for (simdjson::dom::element cover : bodyOf(reply)) {
            // Copies the fields into strings, so the covers outlive the parser's next document.
            Cover read { std::string(listbench::textOf(cover["description"])), std::string(listbench::textOf(cover["url"])),
                std::string(listbench::textOf(cover["newsId"])) };
            if (read.caption.empty())
                read.caption = "描述";
            if (store) {
                // The number of covers read so far is the key: 0, 1, 2 for three covers. Later
                // rounds hit the same positions and overwrite those rows.
                sqlite3_bind_int64(upsertCover, 1, int64_t(covers.size()));
                sqlite3_bind_text(upsertCover, 2, read.caption.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(upsertCover, 3, read.url.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(upsertCover, 4, read.newsID.c_str(), -1, SQLITE_TRANSIENT);
                listbench::checkSQL(sqlite3_step(upsertCover), db);
                sqlite3_reset(upsertCover);
            }
            covers.push_back(std::move(read));
        }
        return covers;
    }

    struct Row {
        std::string title, overview, date, comments, praises;
        bool interest, industry;
    };

    // Times the whole refresh, from the first fetch to the finished drawing. The fetches run one
    // after the other, and both replies are in hand before the transaction opens.
    double round()
    {
        return secondsOf([&] {
            std::string listReply = client.get(listURL);
            std::string coverReply = client.get(coverURL);
            listbench::checkSQL(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
            int stored = 0;
            for (simdjson::dom::element item : bodyOf(listReply)) {
                std::string tags;
                simdjson::dom::array interestTags;
                if (item["interestTags"].get(interestTags) == simdjson::SUCCESS)
                    for (simdjson::dom::element tag : interestTags)
                        tags.append(listbench::textOf(tag)).append("\n");
                // The time is turned into a double before dividing by 1000, which keeps the
                // fraction of a second.
                bindItem(listbench::textOf(item["_id"]), listbench::textOf(item["type"]), listbench::textOf(item["title"]),
                    listbench::textOf(item["overview"]), double(listbench::integerOf(item["addTime"])) / 1000,
                    listbench::integerOf(item["commentCount"]), listbench::integerOf(item["appreciateCount"]), tags,
                    listbench::textOf(item["professionTag"]));
                ++stored;
            }
            // Parses again with the same parser, so it must come after the loop over the list
            // reply.
            auto covers = readCovers(coverReply, true);
            listbench::checkSQL(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
            // Besides proving that the refresh brought everything, this ensures draw() has a first
            // cover whose caption it can show.
            if (stored != kPage || covers.size() != size_t(kCovers)) {
                std::fprintf(stderr, "the peer stored %d items and %zu covers\n", stored, covers.size());
                std::exit(1);
            }

            std::vector<Row> rows;
            sqlite3_bind_int(query, 1, kPage);
            while (sqlite3_step(query) == SQLITE_ROW) {
                // Copies the text at once, because SQLite's pointer is good only until the
                // statement moves on or the column is converted.
                auto column = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, i))); };
                Row row { column(0), column(1), {}, std::to_string(sqlite3_column_int(query, 3)), std::to_string(sqlite3_column_int(query, 4)),
                    false, false };
                row.date = listbench::localTime(sqlite3_column_double(query, 2), "%Y-%m-%d");
                std::string tags = column(5);
                // Steps from newline to newline. For "ab\ncd\n" it takes ab from 0 to 2, then cd
                // from 3 to 5, and stops when no newline is left; an empty string gives no tags.
                // One match is enough to set the mark.
                for (size_t at = 0, end; (end = tags.find('\n', at)) != std::string::npos; at = end + 1)
                    row.interest = row.interest || interests.count(tags.substr(at, end - at));
                // The check for an empty industry keeps a member without one from matching items
                // that have none either.
                row.industry = !industry.empty() && column(6) == industry;
                rows.push_back(std::move(row));
            }
            // Needed before the LIMIT can be bound again in the next round.
            sqlite3_reset(query);
            draw(rows, covers);
        });
    }

    // Coordinates are in points, y growing downwards. Decoding the PNG is part of the timed round;
    // covers must not be empty.
    void draw(const std::vector<Row>& rows, const std::vector<Cover>& covers)
    {
        auto* picture = cairo_image_surface_create_from_png(coverFile.c_str());
        // Cairo reports a missing or damaged file through the status of the surface it returns,
        // not by a null pointer.
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "the peer could not decode the cover\n");
            std::exit(1);
        }
        auto* cr = canvas.cr;
        const double pull = TRInformationViewController::kPullLimit;
        canvas.fill(0, 0, 320, 568, 0.2, 0.15, 0.1);
        canvas.fill(0, 0, 320, 64, 0.35, 0.25, 0.18);
        // The cover, filling 300 x 220 and moved by half the pull.
        cairo_save(cr);
        cairo_rectangle(cr, 10, 64, 300, 220);
        cairo_clip(cr);
        double width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
        // The larger ratio fills the box and lets the clip cut the rest. A 600x300 picture has
        // ratios 0.5 and 0.733; at 0.733 it is 440 wide, so 70 points are cut on each side.
        double scale = std::max(300 / width, 220 / height);
        cairo_translate(cr, 10 + (300 - width * scale) / 2, 64 - 30 - 0.5 * pull + (220 - height * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        // Drops the clip, shift and scale, which would otherwise apply to the list as well.
        cairo_restore(cr);
        cairo_surface_destroy(picture);
        // The list under the pager, pulled down by 50 points.
        cairo_save(cr);
        const double top = 64, bottom = 568 - 49;
        cairo_rectangle(cr, 10, top, 300, bottom - top);
        cairo_clip(cr);
        // The pull is a negative offset, so subtracting it moves the list down. With -50 the list
        // starts at 114, the caption bar at 238 and the first row at 274.
        double y = top - pull;
        canvas.fill(10, y + 124, 300, 34, 0.3, 0.3, 0.3);
        canvas.drawText(covers.front().caption, 20, y + 130, 17, 1, 1, 1, 200, 1);
        y += 160;
        for (auto& row : rows) {
            // Rows past the lower edge would be clipped anyway. With rows starting at 274, those
            // at 274, 364 and 454 are drawn, and the fourth at 544 is beyond 519, so the loop
            // ends.
            if (y > bottom)
                break;
            canvas.fill(10, y, 300, 90, 236 / 255.0, 232 / 255.0, 215 / 255.0);
            canvas.drawText(row.title, 20, y + 8, 15, 85 / 255.0, 85 / 255.0, 85 / 255.0, 216, 2);
            canvas.drawText(row.overview, 20, y + 46, 12, 136 / 255.0, 136 / 255.0, 136 / 255.0, 280, 1);
            canvas.drawText(row.date, 20, y + 68, 11, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.praises, 206, y + 68, 11, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            canvas.drawText(row.comments, 262, y + 68, 11, 136 / 255.0, 136 / 255.0, 136 / 255.0);
            // Draws one mark, red for interest and blue for industry, at the given x.
            auto tag = [&](double x, bool interest) {
                canvas.fill(x, y + 10, 28, 18, interest ? 1 : 0, 0, interest ? 0 : 1);
                canvas.drawText(interest ? "兴趣" : "行业", x + 3, y + 11, 11, 1, 1, 1);
            };
            // The interest mark takes the first place at 242 and pushes the industry mark to 274.
            // With no interest mark, the industry mark moves up to 242.
            if (row.interest) {
                tag(242, true);
                if (row.industry)
                    tag(274, false);
            } else if (row.industry) {
                tag(242, false);
            }
            y += 90;
        }
        cairo_restore(cr);
        // Flushes the surface inside the timed call, so pending drawing is not left out of the
        // round.
        canvas.finish();
    }
};

} // namespace

int main()
{
    auto home = listbench::homeFor("news-page-bench");
    server = listbench::startStandIn(home);
    auto items = makeItems();
    // The server must hold the items before showPage(), whose first refresh fetches from it.
    for (auto& item : items)
        server->store().put("news", item["_id"].stringValue(), item);
    {
        // The inner block destroys the peer, the screen and the driver before the server stops and
        // the home directory with the peer's database is removed.
        UITestDriver driver { CGSize { 320, 568 } };
        auto screen = showPage(driver, items);
        Peer peer(home, server->baseURL(), items);
        listbench::compareRounds("news.page.refresh", driver, [&] { return roundOurs(driver, screen); }, [&] { return peer.round(); });
    }
    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
