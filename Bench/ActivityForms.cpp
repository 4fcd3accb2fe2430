// Two costs a member feels in the activity forms:
// - posting.keystroke: one Chinese character typed into the posting form's description (the draft
//   written, the empty update pair, the description row rebuilt from its nib and fitted, the
//   window laid out and drawn), the median keystroke of 200 typed one at a time; the peer measures
//   the same text with Pango at the text view's width and draws the three visible cards, made
//   once, with Cairo.
// - meeting.open: the meeting screen opened on an activity with 1,000 stored comments (the
//   unlimited fetch, the rows measured as they come into view, the first frame drawn); the peer
//   selects the same comments newest first with a prepared SQLite statement and draws the
//   visible rows with layouts made once.
// Each ratio is the median of interleaved rounds of ours and the peer.
#include "Bench/MedianReporter.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "ViewController/Activity/TRMeetingViewController.h"
#include "ViewController/Activity/TRPostActivityViewController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kCharacters = 200;
constexpr int kComments = 1000;
// Written into both stores and used to look the comments up in both, so the two sides open the
// same meeting.
const char* const kMeetingID = "bench-meeting";
const char* const kSponsorID = "bench-sponsor";

// Splits the sentence into single characters and repeats it until there are 200. Its characters
// take three bytes each in UTF-8, so stepping by 3 stays on character boundaries. The 31
// characters are 93 bytes, so the index wraps from 90 to 0; 200 characters are six full passes and
// 14 more.
std::vector<std::string> typedCharacters()
{
    const std::string sentence = "欢迎各位会员参加本次读书分享会请提前十分钟到场签到会后共进晚餐";
    std::vector<std::string> characters;
    for (size_t i = 0; characters.size() < size_t(kCharacters); i = (i + 3) % sentence.size())
        characters.push_back(sentence.substr(i, 3));
    return characters;
}

// Takes its argument by value because it sorts it. For an even count it gives the upper of the two
// middle values: of 200 keystrokes the one at index 100, of 7 rounds the one at index 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A loopback port nobody listens on: the meeting's requests are refused at once and their
// failures handled as on a device without the service.
std::string refusingHost()
{
    // The port in the zeroed address is 0, which asks the system to pick a free one; getsockname()
    // reads the choice back. The socket never listens and is closed before the address is used.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The window and drawing target of our side, built once and shared by the rounds of both
// benchmarks, so their cost stays out of the timings.
struct Stage {
    UITestDriver driver { CGSize { 320, 568 } };
    std::shared_ptr<UINavigationController> navigation;
    // At scale 2 this is 640 x 1136 pixels, the size of the peer's surface in RawCanvas, so both
    // sides fill equally many pixels.
    std::shared_ptr<CGContext> context = CGContext::makeImageContext({ 320, 568 }, true, 2);

    // An empty controller sits at the root. A round pushes its screen on top and pops back to this
    // root, so rounds start from the same stack.
    Stage()
    {
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
    }
    // One frame: pending layout is resolved first, because the drawing shows whatever frames the
    // views have at that moment.
    void drawWindow()
    {
        driver.window()->layoutIfNeeded();
        driver.window()->renderContent(context);
    }
    // Waits until the session manager has neither launching nor running requests. Otherwise the
    // refused requests of one round could finish, and have their failures handled, inside the
    // timing of the next.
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

// ---- posting.keystroke ----

// One round: a fresh form, the 200 characters typed; answers the median keystroke in seconds.
double typeIntoPostingForm(Stage& stage, const std::vector<std::string>& characters)
{
    // Opening the form, finding its first row and taking the keyboard all happen before the clock
    // starts. Without the keyboard the figures would mean nothing, so the program ends instead of
    // measuring.
    auto form = TRPostActivityViewController::make();
    stage.navigation->pushViewController(form, false);
    stage.driver.settle();
    auto cell = std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    auto text = cell ? cell->activityDetailTextView.lock() : nullptr;
    if (!text || !stage.driver.tap(text) || !text->isFirstResponder()) {
        std::fprintf(stderr, "the description did not take the keyboard\n");
        std::exit(1);
    }
    // Draws the form once untimed, so the first keystroke does not pay for the form's first
    // layout.
    stage.drawWindow();
    std::vector<double> keystrokes;
    // Typing and the frame that shows it are timed as one piece, one sample per character. The
    // description grows as it goes, so the median stands for a half-filled text.
    for (auto& character : characters)
        keystrokes.push_back(secondsOf([&] {
            text->insertText(character);
            stage.drawWindow();
        }));
    // Confirms that the characters went through the form into the draft: 200 characters of three
    // bytes make 600 bytes. A shortened path would give a fast but worthless figure.
    if (form->activity()->activityDescription().stringValue().size() != characters.size() * 3) {
        std::fprintf(stderr, "the draft did not take every character\n");
        std::exit(1);
    }
    text->resignFirstResponder();
    stage.navigation->popToRootViewControllerAnimated(false);
    stage.driver.settle();
    return median(keystrokes);
}

// A card picture at twice the points, drawn stretched by nine parts around its caps (points).
struct RawPicture {
    cairo_surface_t* surface { nullptr };
    double width { 0 }, height { 0 }, cap { 0 };
    RawPicture(const char* name, double capPoints)
        : cap(capPoints)
    {
        // The file holds two pixels per point, so the sizes below are halved and the drawing works
        // in points.
        auto path = NSBundle::mainBundle()->resourcePath() + "/" + name + "@2x.png";
        surface = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        width = cairo_image_surface_get_width(surface) / 2.0;
        height = cairo_image_surface_get_height(surface) / 2.0;
    }
    ~RawPicture() { cairo_surface_destroy(surface); }
    void draw(cairo_t* cr, double x, double y, double w, double h) const
    {
        // The four cut lines on each axis, in the picture and on the canvas. With a cap of 12, a
        // card at x 10 and 300 wide is cut at 10, 22, 298 and 310: the outer parts keep their size
        // and the middle one stretches.
        double sx[4] = { 0, cap, width - cap, width }, sy[4] = { 0, cap, height - cap, height };
        double dx[4] = { x, x + cap, x + w - cap, x + w }, dy[4] = { y, y + cap, y + h - cap, y + h };
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                double sw = sx[col + 1] - sx[col], sh = sy[row + 1] - sy[row];
                double dw = dx[col + 1] - dx[col], dh = dy[row + 1] - dy[row];
                // A picture just two caps wide has no middle part. Skipping it also keeps the
                // scale below from dividing by zero.
                if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
                    continue;
                // Clip, origin and scale belong to one part; the restore at the end drops them
                // before the next.
                cairo_save(cr);
                cairo_rectangle(cr, dx[col], dy[row], dw, dh);
                cairo_clip(cr);
                cairo_translate(cr, dx[col], dy[row]);
                // Takes source pixels to points, hence the extra halving. A corner has dw equal to
                // sw and gets 0.5, which the canvas's own scale of 2 turns back into one pixel for
                // one pixel.
                cairo_scale(cr, dw / sw / 2, dh / sh / 2);
                // Shifts the picture so that this part's top left corner falls on the translated
                // origin. The offset is in source pixels, so it is doubled.
                cairo_set_source_surface(cr, surface, -sx[col] * 2, -sy[row] * 2);
                // Repeats the edge pixels when filtering reaches past the picture, where
                // transparent ones would leave faint rims.
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                cairo_paint(cr);
                cairo_restore(cr);
            }
    }
};

// The peer's counterpart of Stage: a bare Cairo surface drawn in points. The surface is declared
// before the context because members are initialised in that order and the context is created from
// it.
struct RawCanvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 1136);
    cairo_t* cr = cairo_create(surface);
    RawPicture paperCard { "bg_paper_card", 12 };
    RawPicture commentCard { "round_bg_center", 8 };
    RawCanvas() { cairo_scale(cr, 2, 2); }
    ~RawCanvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The caller owns the layout and releases it with g_object_unref(). A width of 0 leaves the
    // text on one line; otherwise it is given in Pango units, so 262 points become 262 x 1024. The
    // font description comes from the app's own UIFont, so both sides measure with the same font.
    PangoLayout* layout(int points, int width)
    {
        auto* made = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(made, UIFont::systemFontOfSize(points)->pangoDescription());
        if (width > 0) {
            pango_layout_set_width(made, width * PANGO_SCALE);
            pango_layout_set_wrap(made, PANGO_WRAP_WORD_CHAR);
        }
        return made;
    }
    void card(double x, double y, double width, double height) { paperCard.draw(cr, x, y, width, height); }
    void commentRow(double x, double y, double width, double height) { commentCard.draw(cr, x, y, width, height); }
    void show(PangoLayout* layout, double x, double y)
    {
        cairo_set_source_rgb(cr, 0.47, 0.35, 0.28);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
};

// The peer's round. The canvas and the three layouts are made before the timing, and a keystroke
// then costs the text measurement and the drawing of the cards.
double typeIntoRawLayout(const std::vector<std::string>& characters)
{
    RawCanvas canvas;
    // The text view's text width: 280 less the inner inset (8) and the line padding (10).
    auto* description = canvas.layout(15, 280 - 8 - 10);
    auto* place = canvas.layout(14, 0);
    pango_layout_set_text(place, "地点", -1);
    auto* time = canvas.layout(14, 0);
    pango_layout_set_text(time, "时间", -1);
    std::string text;
    std::vector<double> keystrokes;
    for (auto& character : characters)
        keystrokes.push_back(secondsOf([&] {
            text += character;
            // Sets the whole text again for each character, so Pango lays out the full description
            // and the cost grows with its length.
            pango_layout_set_text(description, text.c_str(), int(text.size()));
            int width = 0, height = 0;
            pango_layout_get_pixel_size(description, &width, &height);
            // The text counts for at least 60 points, and 12 + 6 + 80 + 16 = 114 are added around
            // it. A text 18 high gives a row of 174, one 100 high a row of 214.
            double rowHeight = std::max(60, height) + 12 + 6 + 80 + 16;
            cairo_set_source_rgb(canvas.cr, 0.2, 0.15, 0.1);
            cairo_paint(canvas.cr);
            double y = 64;
            canvas.card(10, y + 4, 300, rowHeight - 8);
            canvas.show(description, 24, y + 16);
            canvas.show(place, 24, y + height + 28);
            canvas.show(time, 24, y + height + 66);
            // The cards below move down as the description grows. With a row of 174, y goes from
            // 64 to 238 and then to 323.
            y += rowHeight;
            canvas.card(10, y + 4, 300, 77);
            cairo_set_source_rgb(canvas.cr, 0.8, 0.2, 0.2);
            cairo_rectangle(canvas.cr, 20, y + 16, 28, 28);
            cairo_fill(canvas.cr);
            y += 85;
            canvas.card(10, y + 4, 300, 37);
            // Finishes any pending drawing inside the timed part.
            cairo_surface_flush(canvas.surface);
        }));
    // Marks the pixels as used, so the drawing cannot be dropped as work without a result.
    benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    for (auto* layout : { description, place, time })
        g_object_unref(layout);
    return median(keystrokes);
}

// ---- meeting.open ----

Value commentRecord(int n)
{
    // The record depends on n alone, so both stores can be filled from it with the same content.
    // Times lie one minute apart and rise with n, so newest first means highest n first. The
    // authors repeat after 20: n = 25 gives "bench-c25", user "u015" and the name ending in 5.
    return Value::makeDictionary({ { "_id", "bench-c" + std::to_string(n) }, { "topicId", kMeetingID }, { "topicType", "activity" },
        { "content", "第" + std::to_string(n) + "条评论：这次会议的议程很充实，期待与各位交流。" },
        { "addTime", int64_t(1700000000000) + int64_t(n) * 60000 }, { "commentUserId", "u0" + std::to_string(10 + n % 20) },
        { "commentUserInfo", Value::makeDictionary({ { "name", "会员" + std::to_string(n % 20) }, { "userFace", "" }, { "phone", "13800000000" } }) },
        { "isDeleted", 0 } });
}

// Fills the app's store through the same calls that take in server records: the sponsor, the
// activity, then its comments. They are saved together at the end, after the loop.
void storeMeeting()
{
    auto center = TRDataCenter::mainCenter();
    center->newUserWithJsonObject(Value::makeDictionary({ { "_id", kSponsorID }, { "name", "王勇" }, { "userFace", "" } }));
    center->newActivityWithJsonObject(Value::makeDictionary({ { "_id", kMeetingID }, { "title", "年度理事会" }, { "location", "协会会议室" },
        { "tag", "PRIVATE" }, { "sponsorUserId", kSponsorID }, { "beginDate", int64_t(1900000000000) } }));
    for (int n = 0; n < kComments; ++n)
        center->newCommentWithJsonObject(commentRecord(n));
    center->saveContext();
}

// Times the span from creating the screen to its first drawn frame. Popping, releasing and
// draining come after the clock has stopped, and leave the stage empty for the next round.
double openMeeting(Stage& stage)
{
    std::shared_ptr<TRMeetingViewController> screen;
    double seconds = secondsOf([&] {
        screen = TRMeetingViewController::make();
        screen->activityID = kMeetingID;
        stage.navigation->pushViewController(screen, false);
        stage.drawWindow();
    });
    // Section 2 holds the comments. The count shows that the whole thread was fetched, and the
    // visible cells that rows were really built for the frame.
    if (screen->tableView->numberOfRowsInSection(2) != kComments || screen->tableView->visibleCells().size() < 5) {
        std::fprintf(stderr, "the meeting did not show its comments\n");
        std::exit(1);
    }
    stage.navigation->popToRootViewControllerAnimated(false);
    // Drops this function's own reference after the pop, so it does not keep the screen alive
    // while the requests drain.
    screen.reset();
    stage.drain();
    return seconds;
}

// Accepts the three codes that mean success here: OK from open, exec and prepare, and DONE or ROW
// from a step. Others print SQLite's message and abort.
void check(int status, sqlite3* db)
{
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

struct RawComment {
    std::string content;
    std::string name;
    double addTime;
};

// Builds the peer's database with the same comments, in a table that holds the columns its query
// needs. The caller owns the returned handle and closes it.
sqlite3* rawMeetingStore(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "CREATE TABLE comment (id TEXT PRIMARY KEY, topicId TEXT, topicType TEXT, content TEXT, name TEXT, addTime REAL)",
              nullptr, nullptr, nullptr),
        db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO comment VALUES (?, ?, 'activity', ?, ?, ?)", -1, &insert, nullptr), db);
    // One transaction around the inserts; without it SQLite would commit each of the 1,000 rows by
    // itself.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int n = 0; n < kComments; ++n) {
        Value record = commentRecord(n);
        // SQLITE_TRANSIENT has SQLite copy the text, since the string is a temporary that is gone
        // after this statement. The meeting's ID is a constant and can be bound without a copy.
        sqlite3_bind_text(insert, 1, record["_id"].stringValue().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, kMeetingID, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, record["content"].stringValue().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, record["commentUserInfo"]["name"].stringValue().c_str(), -1, SQLITE_TRANSIENT);
        // Milliseconds become seconds: 1700000000000 is stored as 1700000000.
        sqlite3_bind_double(insert, 5, record["addTime"].doubleValue() / 1000);
        check(sqlite3_step(insert), db);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    return db;
}

// The peer's opening. The canvas and layouts are ready beforehand; the timing covers preparing the
// query, reading the rows and drawing one frame.
double openRawMeeting(sqlite3* db)
{
    RawCanvas canvas;
    auto* title = canvas.layout(15, 0);
    auto* name = canvas.layout(13, 0);
    auto* body = canvas.layout(14, 240);
    double seconds = secondsOf([&] {
        std::vector<RawComment> comments;
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT content, name, addTime FROM comment WHERE topicId = ? AND topicType = 'activity' ORDER BY addTime DESC",
                  -1, &select, nullptr),
            db);
        sqlite3_bind_text(select, 1, kMeetingID, -1, SQLITE_STATIC);
        // Reads the whole thread although few rows are drawn, to match the unlimited fetch on our
        // side. The texts are copied into strings here because SQLite's pointers are valid only
        // until the next step.
        while (sqlite3_step(select) == SQLITE_ROW)
            comments.push_back({ reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                reinterpret_cast<const char*>(sqlite3_column_text(select, 1)), sqlite3_column_double(select, 2) });
        sqlite3_finalize(select);
        cairo_set_source_rgb(canvas.cr, 0.2, 0.15, 0.1);
        cairo_paint(canvas.cr);
        // The meeting card and the comment title, then the comment rows down to the window's foot.
        canvas.card(10, 68, 300, 133);
        pango_layout_set_text(title, "年度理事会", -1);
        canvas.show(title, 60, 80);
        pango_layout_set_text(name, "王勇", -1);
        canvas.show(name, 60, 100);
        canvas.card(10, 205, 300, 28);
        double y = 237;
        // Stops at the window's lower edge. Rows are at least 53 high, so starting from 237 at
        // most seven are drawn, the last at 555.
        for (size_t row = 0; row < comments.size() && y < 568; ++row) {
            pango_layout_set_text(body, comments[row].content.c_str(), -1);
            int width = 0, height = 0;
            pango_layout_get_pixel_size(body, &width, &height);
            // A body 18 high gives 48 and is raised to 53; one 40 high gives 70.
            double rowHeight = std::max(53, height + 30);
            canvas.commentRow(10, y, 300, rowHeight);
            // The same two layouts serve all the rows, with their text replaced before each is
            // shown.
            pango_layout_set_text(name, comments[row].name.c_str(), -1);
            canvas.show(name, 60, y + 6);
            canvas.show(body, 60, y + 24);
            y += rowHeight;
        }
        cairo_surface_flush(canvas.surface);
    });
    benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    for (auto* layout : { title, name, body })
        g_object_unref(layout);
    return seconds;
}

} // namespace

int main()
{
    // The process ID in the name keeps runs at the same time out of each other's folder. The
    // folder is emptied first, so the stores start without old data.
    auto home = std::filesystem::temp_directory_path() / ("activity-forms-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
    ::setenv("TARVO_BASE_HOST", refusingHost().c_str(), 1);
    // The defaults and the working folder are reset after the home has been set, and before the
    // first screen is built.
    NSUserDefaults::resetStandardUserDefaults();
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    registerInterfaceFiles();

    {
        // This scope ends the stage, with its window and screens, before the home folder is
        // deleted below.
        Stage stage;
        auto characters = typedCharacters();
        typeIntoPostingForm(stage, characters); // warm the nibs, fonts and caches of both sides
        typeIntoRawLayout(characters);
        auto ratio = interleavedRatio(
            7, [&] { return typeIntoPostingForm(stage, characters); }, [&] { return typeIntoRawLayout(characters); });
        printInterleavedRatio("posting.keystroke", ratio, "3");
        std::printf("posting.keystroke: median keystroke ours %.2f ms, peer %.2f ms (over 50 ms is felt)\n", median(ratio.ours) * 1000,
            median(ratio.peers) * 1000);

        // Stored after the posting rounds, so those run without the 1,000 comments in the app's
        // store.
        storeMeeting();
        sqlite3* db = rawMeetingStore(home / "peer.sqlite");
        // One opening on each side whose time is thrown away, so first-use costs stay out of the
        // rounds.
        openMeeting(stage);
        openRawMeeting(db);
        auto open = interleavedRatio(7, [&] { return openMeeting(stage); }, [&] { return openRawMeeting(db); });
        printInterleavedRatio("meeting.open", open, "3");
        std::printf("meeting.open: ours %.2f ms, peer %.2f ms\n", median(open.ours) * 1000, median(open.peers) * 1000);
        // Closes the peer's database while its file is still there; the folder goes at the end.
        sqlite3_close(db);
        stage.drain();
    }
    std::fflush(stdout);
    std::filesystem::remove_all(home);
    return 0;
}
