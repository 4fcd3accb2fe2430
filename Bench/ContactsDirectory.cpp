// The contacts tab over 5,000 stored members, against raw peers in the same run.
// - contacts.open: the tab built and first drawn: its view loaded (every stored member read, the
//   letter sections made, the refresh handed to the session manager, not sent within the round),
//   laid out and drawn once at scale 2. The peer reads the same rows in identifier order with one
//   SQLite query, files them by the same pinyin letters into buckets, and draws the same visible
//   rows and headers with Cairo and Pango. Rounds of five opens each (ours: the previous tab torn
//   down between opens, untimed) run interleaved, ours then the peer's, after a warming round each.
// - contacts.search: "zs" typed into the tab's search field, a key at a time: the two-pass search
//   (text, then pinyin initials) and the visible results drawn after each key. The peer runs the
//   same passes over plain strings and draws the same rows. Rounds of five such typings run
//   interleaved, ours then the peer's, after a warming round each.
#include "Bench/MedianReporter.h"
#include "Bench/RawCanvas.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITextField.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRPinyin.h"
#include "Shell/TRUtility.h"
#include "ViewController/Contact/TRContactsViewController.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kMembers = 5000;
constexpr int kVisibleRows = 9;

const char* const kSurnames[] = { "安", "白", "陈", "邓", "鄂", "范", "高", "黄", "金", "孔", "李", "马",
    "倪", "欧", "潘", "钱", "任", "孙", "唐", "王", "徐", "杨", "张" };
const char* const kGiven[]
    = { "伟", "芳", "娜", "敏", "静", "强", "磊", "洋", "艳", "勇", "军", "杰", "涛", "明", "超", "霞" };
const char* const kProfessions[] = { "律师", "会计", "工程师", "设计师", "医生", "教师", "经理", "顾问" };

struct Member {
    std::string id, name, company, profession;
};

std::vector<Member> members()
{
    std::vector<Member> all;
    for (int n = 0; n < kMembers; ++n) {
        char id[16];
        std::snprintf(id, sizeof id, "m%05d", n);
        std::string surname = kSurnames[n % std::size(kSurnames)];
        std::string name
            = surname + kGiven[(n / 23) % std::size(kGiven)] + kGiven[(n / 7) % std::size(kGiven)];
        if (n % 97 == 0)
            name = "Member " + std::to_string(n);
        std::string company = n % 50 == 0 ? "ZS Trading Co." : surname + "氏实业有限公司";
        all.push_back({ id, name, company, kProfessions[n % std::size(kProfessions)] });
    }
    return all;
}

std::filesystem::path benchHome()
{
    static std::filesystem::path home = [] {
        auto path = std::filesystem::temp_directory_path()
            / ("contacts-directory-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        ::setenv("TARVO_HOME", path.c_str(), 1);
        // The refresh is queued but finds nobody listening: a closed loopback port.
        ::setenv("TARVO_BASE_HOST", "http://127.0.0.1:9", 1);
        return path;
    }();
    return home;
}

// The members stored as the directory reply would leave them.
void fillStore()
{
    static bool filled = [] {
        benchHome();
        NSUserDefaults::resetStandardUserDefaults();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        TRUtility::updateLoggedinUserID("u001", "张伟", "13800000001", "");
        auto center = TRDataCenter::mainCenter();
        int n = 0;
        for (auto& member : members()) {
            auto user = center->newUserWithJsonObject(Value::makeDictionary(
                { { "_id", member.id }, { "name", member.name }, { "enterpriseName", member.company },
                    { "profession", member.profession }, { "sex", n++ % 2 } }));
            user->setInContact(true);
        }
        center->saveContext();
        TRDataCenter::waitForWriter();
        return true;
    }();
    (void)filled;
}

struct Stage {
    UITestDriver driver { CGSize { 320, 568 } };
    std::shared_ptr<CGContext> context = CGContext::makeImageContext({ 320, 568 }, true, 2);

    std::shared_ptr<TRContactsViewController> openTab()
    {
        auto tab = TRContactsViewController::makeTab();
        tab->awakeFromNib();
        driver.setRootViewController(UINavigationController::withRootViewController(tab));
        draw();
        return tab;
    }
    void draw()
    {
        driver.window()->layoutIfNeeded();
        driver.window()->renderContent(context);
    }
    void drain()
    {
        driver.pumpUntil(
            [] {
                auto manager = TRSessionManager::defaultManager();
                return manager->launchingRequests().empty() && manager->sessionRequestsArray().empty();
            },
            20);
        driver.settle();
    }
};

Stage& stage()
{
    static Stage* made = [] {
        fillStore();
        registerInterfaceFiles();
        return new Stage();
    }();
    return *made;
}

// One round: the tab opened and drawn kOpensPerRound times, each time from a fresh root (the
// previous tab torn down and its queued work drained, untimed).
constexpr int kOpensPerRound = 5;

double ourOpenRound()
{
    auto& s = stage();
    double seconds = 0;
    for (int i = 0; i < kOpensPerRound; ++i) {
        std::shared_ptr<TRContactsViewController> tab;
        seconds += secondsOf([&] { tab = s.openTab(); });
        benchmark::DoNotOptimize(tab->contactors.size());
        s.driver.setRootViewController(UIViewController::make());
        tab.reset();
        s.drain();
    }
    return seconds;
}

// One round: "zs" typed and drawn a key at a time, kRoundsOfTyping times (the keys deleted between
// times, untimed).
constexpr int kRoundsOfTyping = 5;

struct SearchTyping {
    Stage& s = stage();
    std::shared_ptr<TRContactsViewController> tab;
    std::shared_ptr<UITextField> field;

    SearchTyping()
    {
        tab = s.openTab();
        s.drain();
        field = tab->trSearchBar->textField();
        if (!s.driver.tap(field) || !field->isFirstResponder()) {
            std::fprintf(stderr, "the search field did not take the keyboard\n");
            std::exit(1);
        }
        s.driver.settle();
    }
    double round()
    {
        double seconds = 0;
        for (int i = 0; i < kRoundsOfTyping; ++i) {
            seconds += secondsOf([&] {
                for (const char* key : { "z", "s" }) {
                    s.driver.type(key);
                    s.draw();
                }
            });
            benchmark::DoNotOptimize(tab->searchedContactors.size());
            s.driver.deleteBackward(2);
            s.driver.settle();
        }
        return seconds;
    }
};

// ---- Peers ----

struct PeerDrawing {
    RawCanvas canvas { "Sans 14" };

    void text(double x, double y, const std::string& line, double r, double g, double b)
    {
        cairo_set_source_rgb(canvas.cr, r, g, b);
        cairo_move_to(canvas.cr, x, y);
        pango_layout_set_text(canvas.layout, line.c_str(), -1);
        pango_cairo_show_layout(canvas.cr, canvas.layout);
    }
    // The page, then rows of a portrait box, a name and a title, with headers where given.
    void rows(const std::vector<std::pair<std::string, const Member*>>& shown)
    {
        cairo_set_source_rgb(canvas.cr, 0.96, 0.94, 0.88);
        cairo_paint(canvas.cr);
        double y = 64;
        for (auto& [header, member] : shown) {
            if (!header.empty()) {
                cairo_set_source_rgb(canvas.cr, 0.9, 0.86, 0.78);
                cairo_rectangle(canvas.cr, 0, y, 320, 22);
                cairo_fill(canvas.cr);
                text(12, y + 2, header, 0.47, 0.35, 0.28);
                y += 22;
            }
            if (!member)
                continue;
            cairo_set_source_rgb(canvas.cr, 0.8, 0.8, 0.8);
            cairo_rectangle(canvas.cr, 14, y + 8, 40, 40);
            cairo_fill(canvas.cr);
            text(64, y + 8, member->name, 0.19, 0.19, 0.19);
            text(64, y + 30, member->profession, 0.5, 0.5, 0.5);
            y += 57;
        }
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
};

void check(int status, sqlite3* db)
{
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

struct PeerOpen {
    sqlite3* db = nullptr;
    PeerDrawing drawing;

    PeerOpen()
    {
        auto path = benchHome() / "peer.sqlite";
        check(sqlite3_open(path.c_str(), &db), db);
        check(sqlite3_exec(db,
                  "DROP TABLE IF EXISTS member; CREATE TABLE member (id TEXT PRIMARY KEY, name TEXT, company "
                  "TEXT, profession TEXT, sex INTEGER, inContact INTEGER)",
                  nullptr, nullptr, nullptr),
            db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        check(
            sqlite3_prepare_v2(db, "INSERT INTO member VALUES (?, ?, ?, ?, ?, 1)", -1, &insert, nullptr), db);
        int n = 0;
        for (auto& member : members()) {
            sqlite3_bind_text(insert, 1, member.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, member.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, member.company.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, member.profession.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 5, n++ % 2);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    ~PeerOpen() { sqlite3_close(db); }

    double round()
    {
        return secondsOf([&] {
            for (int i = 0; i < kOpensPerRound; ++i)
                open();
        });
    }
    void open()
    {
        std::vector<Member> rows;
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db,
                  "SELECT id, name, company, profession FROM member WHERE inContact = 1 ORDER BY id", -1,
                  &select, nullptr),
            db);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto column = [&](int i) {
                auto* value = sqlite3_column_text(select, i);
                return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
            };
            rows.push_back({ column(0), column(1), column(2), column(3) });
        }
        sqlite3_finalize(select);
        std::vector<std::vector<const Member*>> buckets(27);
        for (auto& row : rows) {
            char letter = TRPinyin::getFirstLetter(row.name);
            buckets[letter >= 'A' && letter <= 'Z' ? size_t(letter - 'A') : 26].push_back(&row);
        }
        // The fixed rows, then the first letter's header and rows.
        std::vector<std::pair<std::string, const Member*>> shown { { "", nullptr } };
        for (size_t b = 0; b < buckets.size() && shown.size() < kVisibleRows; ++b) {
            bool first = true;
            for (auto* member : buckets[b]) {
                if (shown.size() >= kVisibleRows)
                    break;
                shown.push_back(
                    { first ? std::string(1, b < 26 ? char('A' + b) : '#') : std::string(), member });
                first = false;
            }
        }
        drawing.rows(shown);
        benchmark::DoNotOptimize(buckets.data());
    }
};

// Initials a code point at a time, lower-cased.
std::string initials(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char letter = TRPinyin::getFirstLetter(text.substr(i, length));
        result.push_back(letter >= 'A' && letter <= 'Z' ? char(letter - 'A' + 'a') : letter);
        i += length;
    }
    return result;
}

struct PeerSearch {
    std::vector<Member> all = members();
    PeerDrawing drawing;

    double round()
    {
        return secondsOf([&] {
            for (int i = 0; i < kRoundsOfTyping; ++i)
                search();
        });
    }
    void search()
    {
        size_t found = 0;
        for (const char* query : { "z", "zs" }) {
            std::string q = query;
            std::vector<const Member*> result;
            for (auto& member : all)
                if (member.name.find(q) != std::string::npos || member.company.find(q) != std::string::npos
                    || member.profession.find(q) != std::string::npos)
                    result.push_back(&member);
            size_t firstPass = result.size();
            for (auto& member : all) {
                if (std::find(result.begin(), result.begin() + long(firstPass), &member)
                    != result.begin() + long(firstPass))
                    continue;
                if (initials(member.name).find(q) != std::string::npos
                    || initials(member.company).find(q) != std::string::npos
                    || initials(member.profession).find(q) != std::string::npos)
                    result.push_back(&member);
            }
            std::vector<std::pair<std::string, const Member*>> shown;
            for (size_t i = 0; i < result.size() && i < kVisibleRows; ++i)
                shown.push_back({ "", result[i] });
            drawing.rows(shown);
            found += result.size();
        }
        benchmark::DoNotOptimize(found);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    {
        PeerOpen peer;
        ourOpenRound(); // warm both sides
        peer.round();
        // Each timed round follows an untimed one of its own side, so neither meets the caches
        // as the other left them.
        auto ratio = interleavedRatio(
            11, afterAnUntimedRound(ourOpenRound), afterAnUntimedRound([&] { return peer.round(); }));
        printInterleavedRatio("contacts.open", ratio, "3");
    }
    {
        SearchTyping typing;
        PeerSearch peer;
        typing.round(); // warm both sides
        peer.round();
        auto ratio = interleavedRatio(
            15, [&] { return typing.round(); }, [&] { return peer.round(); });
        printInterleavedRatio("contacts.search", ratio, "2");
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(benchHome());
    return 0;
}
