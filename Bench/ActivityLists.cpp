// The activity screens taking a reply of 1,000 activities (the stand-in's own bytes), from the
// bytes to the drawn screen at 320 x 568, against doing the same work raw, in the same run:
//  - activity.ongoing_refresh: the posters' refresh: the reply envelope decoded by the request,
//    the activities upserted in the main store and saved, the ongoing query fetched again, the
//    1,000 slots rebuilt, the visible card (and its neighbour) made and the window drawn; against
//    one simdjson parse of the same bytes, a prepared SQLite upsert in one transaction, the
//    newest-first SELECT and drawing the same card, made once, with the first row's title.
//  - activity.history_refresh: the same records as the past-activities list's reply (marks,
//    limit, fetch, reload, the visible rows drawn); against the same raw steps drawing the
//    visible rows with cells made once, filled from the SELECT.
// Ours saves as the app does: the main context's save hands the write to the file to the
// writer's queue on the main queue's next turn, after the screen's fetch, so the drawn frame does
// not wait for that write. The peer commits its transaction to its file inside its round, so each
// of our rounds ends only when the writer has written the file too (timed); the median from the
// reply to the drawn frame alone is printed beside the ratio, without a goal.
// The screens' requests go to a loopback socket that never answers, so the only reply a screen
// gets is the one the benchmark hands its request, which is told it asked for all 1,000 (a reply
// longer than the page asked for is cut at it, and the screens ask for 20). Every round hands the same reply; both sides
// encode its archived fields every round. Rounds are interleaved (ours, peer, ...) after one of each.
#include "Bench/MedianReporter.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRReplyEnvelope.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"
#include "ViewController/Activity/TRActivityListCell.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "ViewController/Activity/TRActivityPosterViewController.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kActivities = 1000;
constexpr int kVisibleRows = 8; // 72-point rows below the bar on a 568-point screen
constexpr const char* kSession = "activity-bench-session";

std::filesystem::path home;
std::string replyBytes;
std::vector<double> frames; // our rounds, from the reply to the drawn frame

void printFrames(const char* name)
{
    std::sort(frames.begin(), frames.end());
    if (!frames.empty())
        std::printf("%s: ours to the drawn frame %.3g s (median of %zu)\n", name, frames[frames.size() / 2], frames.size());
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "activity bench: %s\n", what);
    std::exit(1);
}

size_t appendText(char* bytes, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(bytes, size * count);
    return size * count;
}

// The stand-in's reply to the posters' request for all 1,000 ongoing activities.
std::string fetchReply(const DevServer& server)
{
    std::string reply;
    CURL* easy = curl_easy_init();
    std::string url = server.baseURL() + "/app/activity/ongoing?page=1&size=" + std::to_string(kActivities);
    std::string cookie = std::string("Cookie: u=") + kSession;
    curl_slist* headers = curl_slist_append(nullptr, cookie.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    CURLcode result = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK)
        fail("the stand-in did not answer");
    return reply;
}

// A loopback port that takes connections into its backlog and never answers them.
int silentListener(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("no silent loopback port");
    port = ntohs(address.sin_port);
    return fd;
}

// Hands the bytes to the screen's newest request as its transfer would: the request decodes the
// envelope and calls its delegate with the body.
void deliver(const std::shared_ptr<TRURLRequest>& request)
{
    auto list = std::dynamic_pointer_cast<TRGetActivityListRequest>(request);
    if (!list)
        fail("the screen sent no activity list request");
    // A reply longer than the page asked for is cut at that page (the screens ask for 20): the
    // request is told it asked for the whole reply, so the screen takes all of it.
    list->setCount(kActivities);
    auto envelope = TRReplyEnvelope::decode(Data::fromString(replyBytes));
    if (!envelope.succeeded())
        fail("the reply is no success envelope");
    list->didReceiveJSONObject(envelope.body);
}

bool listed(const std::vector<std::shared_ptr<TRURLRequest>>& requests, const std::shared_ptr<TRURLRequest>& request)
{
    return std::find(requests.begin(), requests.end(), request) != requests.end();
}

void draw(UITestDriver& driver, const std::shared_ptr<CGContext>& context)
{
    driver.window()->layoutIfNeeded();
    driver.window()->renderContent(context);
}

// Lets the fading HUDs leave and the image loads land outside the measured part.
void calm(UITestDriver& driver)
{
    driver.advance(1);
    driver.settle();
}

// The raw peer's store: one table, a prepared upsert and the two queries.
class RawStore {
public:
    RawStore()
    {
        auto path = home / "peer.sqlite";
        check(sqlite3_open(path.c_str(), &_db));
        check(sqlite3_exec(_db,
            "CREATE TABLE activity (id TEXT PRIMARY KEY, title TEXT, tag TEXT, type TEXT, url TEXT, location TEXT, "
            "beginDate REAL, details TEXT, followMembers TEXT, joinMembers TEXT, joinCount INTEGER, isHistory INTEGER)",
            nullptr, nullptr, nullptr));
        check(sqlite3_exec(_db, "CREATE INDEX activity_begin ON activity (isHistory, tag, beginDate)", nullptr, nullptr, nullptr));
        check(sqlite3_prepare_v2(_db,
            "INSERT OR REPLACE INTO activity (id, title, tag, type, url, location, beginDate, details, followMembers, joinMembers, "
            "joinCount, isHistory) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            -1, &_upsert, nullptr));
        check(sqlite3_prepare_v2(_db, "SELECT id, title, type, joinCount FROM activity WHERE isHistory = 0 ORDER BY beginDate DESC",
            -1, &_ongoing, nullptr));
        check(sqlite3_prepare_v2(_db,
            "SELECT id, title, type, joinCount FROM activity WHERE isHistory = 1 AND tag = 'OFFICIAL' ORDER BY beginDate DESC LIMIT ?",
            -1, &_history, nullptr));
    }
    ~RawStore()
    {
        sqlite3_finalize(_upsert);
        sqlite3_finalize(_ongoing);
        sqlite3_finalize(_history);
        sqlite3_close(_db);
    }

    struct Row {
        std::string title;
        std::string type;
        int joined { 0 };
    };

    // Parses the bytes and upserts every activity with the mark; answers how many were stored.
    int store(simdjson::dom::parser& parser, bool history)
    {
        simdjson::dom::element reply;
        if (parser.parse(replyBytes).get(reply))
            fail("simdjson refused the reply");
        int64_t code = 0;
        simdjson::dom::array body;
        if (reply["code"].get(code) || code != 200 || reply["body"].get(body))
            fail("the reply is no success envelope");
        int stored = 0;
        check(sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr));
        for (simdjson::dom::element activity : body) {
            std::string_view id;
            if (activity["_id"].get(id))
                continue;
            auto text = [&](int column, const char* key) {
                std::string_view value;
                if (activity[key].get(value))
                    sqlite3_bind_null(_upsert, column);
                else
                    sqlite3_bind_text(_upsert, column, value.data(), int(value.size()), SQLITE_TRANSIENT);
            };
            auto json = [&](int column, const char* key) {
                simdjson::dom::element value;
                if (activity[key].get(value)) {
                    sqlite3_bind_null(_upsert, column);
                    return value;
                }
                std::string encoded = simdjson::minify(value);
                sqlite3_bind_text(_upsert, column, encoded.data(), int(encoded.size()), SQLITE_TRANSIENT);
                return value;
            };
            sqlite3_bind_text(_upsert, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
            text(2, "title");
            text(3, "tag");
            text(4, "type");
            text(5, "url");
            text(6, "location");
            int64_t begin = 0;
            if (activity["beginDate"].get(begin))
                begin = 0;
            sqlite3_bind_double(_upsert, 7, double(begin) / 1000);
            json(8, "details");
            json(9, "followMembers");
            simdjson::dom::element join = json(10, "joinMembers");
            simdjson::dom::object members;
            sqlite3_bind_int(_upsert, 11, join.get(members) ? 0 : int(members.size()));
            sqlite3_bind_int(_upsert, 12, history ? 1 : 0);
            check(sqlite3_step(_upsert));
            sqlite3_reset(_upsert);
            ++stored;
        }
        check(sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr));
        return stored;
    }

    // The newest-first query; only the first `keep` rows are kept (the rows in view).
    std::vector<Row> select(bool history, int limit, size_t keep)
    {
        sqlite3_stmt* query = history ? _history : _ongoing;
        if (history)
            sqlite3_bind_int(query, 1, limit);
        std::vector<Row> rows;
        size_t seen = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            ++seen;
            if (rows.size() < keep)
                rows.push_back({ reinterpret_cast<const char*>(sqlite3_column_text(query, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(query, 2)), sqlite3_column_int(query, 3) });
        }
        sqlite3_reset(query);
        if (seen < size_t(kActivities))
            fail("the raw query lost rows");
        return rows;
    }

private:
    void check(int status)
    {
        if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW)
            fail(sqlite3_errmsg(_db));
    }
    sqlite3* _db { nullptr };
    sqlite3_stmt* _upsert { nullptr };
    sqlite3_stmt* _ongoing { nullptr };
    sqlite3_stmt* _history { nullptr };
};

} // namespace

int main()
{
    home = std::filesystem::temp_directory_path() / ("activity-lists-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);

    auto made = DevServer::make({ ":memory:", true });
    if (!made.ok() || !made.value()->start(0).ok())
        fail("the stand-in service did not start");
    auto server = std::move(made).value();
    server->store().put("session", kSession, Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The seed's own ongoing activities go, so the reply holds exactly the generated ones.
    for (auto& activity : server->store().list("activity"))
        server->store().remove("activity", activity["_id"].stringValue());
    addGeneratedActivities(server->store(), now, { kActivities, false, "OFFICIAL", "bench-", DevServer::kDemoUserID });
    replyBytes = fetchReply(*server);

    int port = 0;
    int silent = silentListener(port);
    ::setenv("TARVO_BASE_HOST", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
    registerInterfaceFiles();

    std::printf("activity lists: a reply of %d activities, %zu bytes\n", kActivities, replyBytes.size());
    {
        UITestDriver driver { CGSize { 320, 568 } };
        auto context = CGContext::makeImageContext({ 320, 568 }, true, 2);
        RawStore raw;
        simdjson::dom::parser parser;

        // The posters.
        auto carousel = TRActivityMainViewController::make();
        driver.setRootViewController(UINavigationController::withRootViewController(carousel));
        driver.settle();
        auto oursOngoing = [&] {
            carousel->refreshData();
            auto requests = carousel->allRequests();
            if (requests.empty())
                fail("the posters sent nothing");
            auto request = requests.back();
            double seconds = secondsOf([&] {
                deliver(request);
                if (!driver.pumpUntil([&] { return !listed(carousel->allRequests(), request); }, 60))
                    fail("the posters never took the reply");
                draw(driver, context);
            });
            frames.push_back(seconds);
            seconds += secondsOf([] { TRDataCenter::waitForWriter(); });
            if (carousel->activityCount() < kActivities || carousel->posterViewControllers().size() != size_t(carousel->activityCount())) {
                std::fprintf(stderr, "activity bench: %ld activities fetched, %zu poster slots\n", carousel->activityCount(),
                    carousel->posterViewControllers().size());
                fail("the posters lost activities");
            }
            calm(driver);
            return seconds;
        };
        // The card the screen shows, made once; the peer only fills its title and draws.
        oursOngoing();
        auto card = carousel->posterViewControllers().front();
        auto peerOngoing = [&] {
            return secondsOf([&] {
                raw.store(parser, false);
                auto rows = raw.select(false, 0, 1);
                if (auto label = card->mainTitleLabel())
                    label->setText(rows.front().title);
                draw(driver, context);
            });
        };
        peerOngoing();
        frames.clear();
        printInterleavedRatio("activity.ongoing_refresh", interleavedRatio(15, oursOngoing, peerOngoing), "3");
        printFrames("activity.ongoing_refresh");
        card.reset();
        driver.setRootViewController(nullptr);
        carousel.reset();
        calm(driver);

        // The past-activities list.
        auto list = TRActivityListViewController::make();
        list->setActivityType(1);
        list->setShouldChangeConstraint(true);
        auto navigation = UINavigationController::withRootViewController(list);
        driver.setRootViewController(navigation);
        driver.settle();
        auto oursHistory = [&] {
            list->refreshData();
            auto requests = list->allRequests();
            if (requests.empty())
                fail("the list sent nothing");
            auto request = requests.back();
            double seconds = secondsOf([&] {
                deliver(request);
                if (!driver.pumpUntil([&] { return !listed(list->allRequests(), request); }, 60))
                    fail("the list never took the reply");
                draw(driver, context);
            });
            frames.push_back(seconds);
            seconds += secondsOf([] { TRDataCenter::waitForWriter(); });
            if (list->activityCount() < kActivities) {
                std::fprintf(stderr, "activity bench: %ld activities listed\n", list->activityCount());
                fail("the list lost activities");
            }
            calm(driver);
            return seconds;
        };
        oursHistory();
        // Rows in view, made once from the cell's nib and laid where the list lays its rows.
        auto rowsView = UIView::make(CGRect { 0, 0, 320, 568 });
        std::vector<std::shared_ptr<TRActivityListCell>> cells;
        for (int row = 0; row < kVisibleRows; ++row) {
            auto cell = UINib::firstObject<TRActivityListCell>(UINib::loadNibNamed("TRActivityListCell", nullptr));
            if (!cell)
                fail("no activity list cell");
            cell->setFrame(CGRect { 0, 64 + 72.0 * row, 320, 72 });
            rowsView->addSubview(cell);
            cells.push_back(cell);
        }
        auto peerHistory = [&] {
            return secondsOf([&] {
                int stored = raw.store(parser, true);
                auto rows = raw.select(true, stored, cells.size());
                for (size_t row = 0; row < cells.size() && row < rows.size(); ++row) {
                    cells[row]->titleLabel()->setText(rows[row].title);
                    cells[row]->typeLabel()->setText(rows[row].type);
                    cells[row]->numberLabel()->setText(std::to_string(rows[row].joined));
                }
                rowsView->layoutIfNeeded();
                rowsView->renderContent(context);
            });
        };
        peerHistory();
        frames.clear();
        printInterleavedRatio("activity.history_refresh", interleavedRatio(15, oursHistory, peerHistory), "3");
        printFrames("activity.history_refresh");
        driver.setRootViewController(nullptr);
        calm(driver);
    }
    ::close(silent);
    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
