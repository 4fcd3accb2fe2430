// The app in a desktop window, used through the X server's own input only: each test starts an X
// server of its own and `TarvoApp --window` on it over a fresh home, against a stand-in service of
// the test's. Beside it the test runs the same app headless in-process (the twin, on the virtual
// clock, against a stand-in seeded alike) and takes the same steps there: the twin tells where a
// person would click (its views' frames) and draws the picture the window must show.
//
// Pictures: the window's pixels, read back from the X server once they have settled, are compared
// with the twin's picture at the window's scale. A pixel may differ by 8 in a channel and 0.2% of
// the pixels may differ more (the headless screens' own reference tolerance): a text caret blinks on
// the real clock in the window and is drawn steadily in the twin, and a status-bar minute may turn
// between the two pictures; anything larger (a wrong screen, a list scrolled elsewhere, a missing
// row) is far beyond both.
#include "../Shell/App/AppFixture.h"

#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"
#include "Shell/App/TRMainViewController.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/WindowProgram.h"
#include "Tests/Support/XClipboardOwner.h"
#include "Tests/Support/XDisplayDriver.h"
#include "Tests/Support/XvfbServer.h"
#include "Tools/DevServer/DevStore.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "Widgets/TRSearchBar.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const auto* const stopTheStandIn = ::testing::AddGlobalTestEnvironment(new StopTheStandIn);

constexpr int kTolerance = 8;
constexpr double kMaxDiffering = 0.002;

std::shared_ptr<UIViewController> topOf(const std::shared_ptr<UIViewController>& controller)
{
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller);
    return navigation ? navigation->topViewController() : controller;
}

void writePicture(const std::shared_ptr<CGImage>& picture, const std::string& name)
{
    if (!picture)
        return;
    auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(picture));
    if (!png.ok())
        return;
    std::filesystem::create_directories(UITestDriver::outputDirectory());
    std::ofstream out(UITestDriver::outputDirectory() + "/" + name + ".png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().bytes()), std::streamsize(png.value().length()));
}

std::string appSanitizerOptions()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options && *options ? std::string(options) + ":" : "") + "detect_leaks=0";
}

class AppWindow : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The window's keyboard is the desktop's: no keys drawn on the screen, in the twin too.
        UIKeyboard::shared().setHardwareKeyboard(true);
        auto server = XvfbServer::start(1400, 1400);
        ASSERT_TRUE(server.ok()) << server.error().description();
        _x = std::move(server.value());
        auto service = DevServer::make({ ":memory:", true });
        ASSERT_TRUE(service.ok());
        _service = std::move(service.value());
        ASSERT_TRUE(_service->start().ok());
        _home = std::filesystem::temp_directory_path()
            / ("app-window-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_home);
        std::filesystem::create_directories(_home);
    }

    void TearDown() override
    {
        _input.reset();
        if (_app) {
            _app->signal(SIGKILL);
            _app->wait(hangGuardSeconds);
            EXPECT_NO_CHILD_SANITIZER_REPORT(_app->errors());
        }
        _app.reset();
        _x.reset();
        if (_service)
            _service->stop();
        std::filesystem::remove_all(_home);
        AppFixture::TearDown();
        UIKeyboard::shared().setHardwareKeyboard(false);
    }

    // The window on the test's X server over the test's home; the X connection that drives it.
    void launchWindow()
    {
        auto app = WindowProgram::start({ TARVO_APP_PATH, "--window", "--home", _home.string() },
            _x->displayName(),
            // The test's own stand-in, and nothing of the twin's in-process set-up. The libraries the
            // toolkit loads for the display (and unloads at its end) leave allocations at exit that
            // no frame of ours names: leaks are not looked for in this process (the same code's
            // leaks are, in-process, by every other test); every other report is.
            { { "TARVO_BASE_HOST", _service->baseURL() }, { "TARVO_HOME", "" }, { "TARVO_PASTEBOARDS", "" },
                { "ASAN_OPTIONS", appSanitizerOptions() } });
        ASSERT_TRUE(app.ok()) << app.error().description();
        _app = std::move(app.value());
        ASSERT_TRUE(_app->waitForLine("window: ready", hangGuardSeconds))
            << _app->output() << _app->errors().text();
        if (!_input) {
            auto input = XDisplayDriver::connect(_x->displayName());
            ASSERT_TRUE(input.ok()) << input.error().description();
            _input = std::move(input.value());
        }
        _window = _input->findWindow("Tarvo", hangGuardSeconds);
        ASSERT_NE(_window, 0u) << "no window titled Tarvo";
        auto size = _input->geometry(_window);
        _scale = double(size.width) / driver.window()->bounds().size.width;
        // The window is the device's screen times a whole scale.
        ASSERT_GE(_scale, 1);
        ASSERT_EQ(_scale, std::round(_scale)) << size.width << "x" << size.height;
        ASSERT_EQ(double(size.height), driver.window()->bounds().size.height * _scale);
    }

    // Closes the window as its close button does: the app ends with status 0.
    void closeWindow()
    {
        _input->close(_window);
        auto status = _app->wait(hangGuardSeconds);
        ASSERT_TRUE(status) << "the app did not end after its window closed";
        EXPECT_EQ(*status, 0) << _app->errors().text();
        EXPECT_NO_CHILD_SANITIZER_REPORT(_app->errors());
        _app.reset();
    }

    // The twin up to the sign-in screen with the splash gone.
    void launchTwin()
    {
        _delegate = launch();
        ASSERT_TRUE(_delegate);
        ASSERT_TRUE(driver.pumpUntil([&] { return _delegate->splashView() == nullptr; }, hangGuardSeconds));
        driver.waitForInteraction();
    }

    // Waits until the window, settled, shows what the twin shows; the twin meanwhile goes on with
    // what it has under way (replies, pictures loading, a HUD fading) on its clock.
    void expectSameAsTwin(const std::string& what)
    {
        SCOPED_TRACE(what);
        auto deadline = std::chrono::steady_clock::now() + hangGuard;
        std::shared_ptr<CGImage> expected, shown, previous;
        while (true) {
            driver.pumpUntil([] { return false; }, 0.05);
            driver.settle();
            auto twin = driver.window()->snapshotImage(_scale);
            expected = twin ? twin->CGImage() : nullptr;
            ASSERT_TRUE(expected);
            shown = _input->capture(_window);
            bool steady = shown && previous && comparePictures(*shown, *previous).empty();
            if (steady && comparePictures(*shown, *expected, kTolerance, kMaxDiffering).empty())
                return;
            previous = shown;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        std::string name = "window-"
            + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-"
            + std::to_string(++_mismatches);
        writePicture(shown, name);
        writePicture(expected, name + "-twin");
        ADD_FAILURE() << "the window does not show " << what << ": "
                      << (shown ? comparePictures(*shown, *expected, kTolerance, kMaxDiffering)
                                : "no picture")
                      << " (pictures " << name << "*.png in " << UITestDriver::outputDirectory() << ")";
    }

    // A view's centre in the window's pixels.
    std::pair<int, int> pixelOf(const std::shared_ptr<UIView>& view)
    {
        auto bounds = view->bounds();
        CGPoint centre = view->convertPointToView(
            { bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2 }, nullptr);
        return { int(std::lround(centre.x * _scale)), int(std::lround(centre.y * _scale)) };
    }
    std::pair<int, int> pixelOf(CGPoint windowPoint)
    {
        return { int(std::lround(windowPoint.x * _scale)), int(std::lround(windowPoint.y * _scale)) };
    }

    // The same tap in both: the window through the X server, the twin through its driver.
    void tapBoth(const std::shared_ptr<UIView>& view, const std::string& what)
    {
        ASSERT_TRUE(view) << what;
        // Both at rest and alike first (a HUD the twin still shows would take its tap).
        expectSameAsTwin("the screen before tapping " + what);
        auto [x, y] = pixelOf(view);
        _input->click(_window, x, y);
        ASSERT_TRUE(driver.tap(view)) << what;
    }
    void tapTextBoth(const std::string& text)
    {
        auto view = driver.viewWithText(text);
        ASSERT_TRUE(view) << "the twin shows no \"" << text << "\"";
        tapBoth(view, "\"" + text + "\"");
    }
    void typeBoth(const std::string& text)
    {
        ASSERT_TRUE(_input->type(text).ok());
        ASSERT_TRUE(driver.type(text));
    }

    std::shared_ptr<TRLoginViewController> loginScreen()
    {
        return std::dynamic_pointer_cast<TRLoginViewController>(_delegate->window()->rootViewController());
    }
    std::shared_ptr<TRMainViewController> mainTabBar()
    {
        auto login = loginScreen();
        return login ? std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController())
                     : nullptr;
    }

    // Signs the seeded member in on both, by clicking and typing, as the headless walk does; ends on
    // the first tab with the first sign-in's offers closed.
    void signIn()
    {
        launchTwin();
        launchWindow();
        if (HasFatalFailure())
            return;
        expectSameAsTwin("the sign-in screen");
        auto login = loginScreen();
        ASSERT_TRUE(login);
        tapBoth(login->userNameTextField.lock(), "the name field");
        typeBoth(DevServer::kDemoName);
        tapBoth(login->phoneNumberTextField.lock(), "the phone field");
        typeBoth(DevServer::kDemoPhone);
        expectSameAsTwin("the name and phone typed");

        tapBoth(login->inviteButton.lock(), "the passcode button");
        ASSERT_TRUE(driver.pumpUntil([] { return !UIAlertView::visibleAlerts().empty(); }, hangGuardSeconds));
        auto alert = UIAlertView::visibleAlerts().front();
        expectSameAsTwin("the passcode alert");
        ASSERT_FALSE(alert->buttonViews().empty());
        tapBoth(alert->buttonViews().front(), "the alert's button");
        driver.settle();

        // The same passcode on both stand-ins (each made its own), so both fields show the same.
        ASSERT_TRUE(_service->passcodeFor(DevServer::kDemoPhone))
            << "the window's sign-in asked for no passcode";
        auto passcode = standIn().passcodeFor(DevServer::kDemoPhone);
        ASSERT_TRUE(passcode);
        _service->store().put(
            "passcode", DevServer::kDemoPhone, Value::makeDictionary({ { "code", *passcode } }));
        tapBoth(login->passcodeTextField.lock(), "the passcode field");
        typeBoth(*passcode);

        tapBoth(login->loginButton.lock(), "the sign-in button");
        ASSERT_TRUE(driver.pumpUntil(
            [&] { return mainTabBar() && mainTabBar()->isViewLoaded() && mainTabBar()->view()->window(); },
            hangGuardSeconds));
        // A first sign-in on this device: the profile completion, then the first group match.
        driver.advance(0.5);
        driver.settle();
        if (std::dynamic_pointer_cast<TRContactorImproveViewController>(
                topOf(mainTabBar()->presentedViewController()))) {
            tapTextBoth("完成");
            std::shared_ptr<TRActivityMatchViewController> match;
            ASSERT_TRUE(driver.pumpUntil(
                [&] {
                    match = std::dynamic_pointer_cast<TRActivityMatchViewController>(
                        topOf(mainTabBar()->presentedViewController()));
                    return match && match->isViewLoaded() && match->view()->window();
                },
                hangGuardSeconds));
            driver.waitForInteraction();
            ASSERT_TRUE(driver.pumpUntil([&] { return match->allRequests().empty(); }, hangGuardSeconds));
            driver.advance(1);
            driver.settle();
            tapTextBoth("返回");
            ASSERT_TRUE(
                driver.pumpUntil([&] { return !mainTabBar()->presentedViewController(); }, hangGuardSeconds));
        }
        driver.waitForInteraction();
        expectSameAsTwin("the first tab after signing in");
    }

    void tapTab(size_t index)
    {
        auto bar = mainTabBar()->tabBar();
        CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), nullptr);
        CGPoint centre { rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 };
        auto [x, y] = pixelOf(centre);
        driver.waitForInteraction();
        expectSameAsTwin("the screen before tapping tab " + std::to_string(index));
        _input->click(_window, x, y);
        ASSERT_TRUE(driver.tapAt(centre)) << "tab " << index;
        driver.waitForInteraction();
    }

    std::shared_ptr<TRContactsViewController> contactsScreen()
    {
        auto navigation
            = std::dynamic_pointer_cast<UINavigationController>(mainTabBar()->selectedViewController());
        return navigation
            ? std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController())
            : nullptr;
    }

    // The contacts tab on both, its directory shown.
    std::shared_ptr<TRContactsViewController> openContacts()
    {
        tapTab(1);
        auto contacts = contactsScreen();
        EXPECT_TRUE(contacts);
        if (!contacts)
            return nullptr;
        EXPECT_TRUE(driver.pumpUntil([&] { return contacts->shownReplies() > 0; }, hangGuardSeconds));
        driver.settle();
        expectSameAsTwin("the contacts directory");
        return contacts;
    }

    // How far the window's list moved between two pictures, in pixels (positive: the content went
    // up): the shift that lines the rows of the list's middle up again best (a list at rest between
    // pixels draws its text a little differently), nullopt when no shift lines them up.
    std::optional<int> contentShift(const CGImage& before, const CGImage& after, int top, int bottom)
    {
        int height = bottom - top;
        int probeTop = top + height / 3, probeRows = std::max(8, height / 6);
        size_t width = after.width() * 3 / 4; // clear of the index bar and the scroll indicator
        auto differing = [&](int shift, size_t bound) {
            size_t count = 0;
            for (int row = probeTop; row < probeTop + probeRows; ++row) {
                int source = row + shift;
                if (source < top || source >= bottom)
                    return SIZE_MAX;
                for (size_t x = 0; x < width && count <= bound; ++x) {
                    RGBA8 a = after.pixelAt(x, size_t(row)), b = before.pixelAt(x, size_t(source));
                    count += std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
                }
            }
            return count;
        };
        size_t bound = width * size_t(probeRows) / 20, best = SIZE_MAX;
        std::optional<int> found;
        for (int shift = -(height - probeRows); shift <= height - probeRows; ++shift) {
            size_t count = differing(shift, std::min(bound, best));
            if (count <= bound && count < best)
                best = count, found = shift;
        }
        return found;
    }

    // Sets the twin's list where the window's list rests: at the shift found, give or take a pixel
    // in quarters (the window's list may rest between pixels).
    void followScroll(const std::shared_ptr<UIScrollView>& list, const CGImage& shown, double from, int shift)
    {
        double best = from + shift / _scale;
        size_t fewest = SIZE_MAX;
        for (int quarter = -4; quarter <= 4; ++quarter) {
            double y = from + (shift + quarter / 4.0) / _scale;
            list->setContentOffset({ list->contentOffset().x, y });
            driver.settle();
            auto twin = driver.window()->snapshotImage(_scale);
            if (!twin || !twin->CGImage())
                continue;
            size_t count = 0;
            for (size_t py = 0; py < shown.height(); ++py)
                for (size_t px = 0; px < shown.width(); ++px) {
                    RGBA8 a = shown.pixelAt(px, py), b = twin->CGImage()->pixelAt(px, py);
                    count += std::abs(a.r - b.r) > kTolerance || std::abs(a.g - b.g) > kTolerance
                        || std::abs(a.b - b.b) > kTolerance;
                }
            if (count < fewest)
                fewest = count, best = y;
        }
        list->setContentOffset({ list->contentOffset().x, best });
        driver.settle();
    }

    std::unique_ptr<XvfbServer> _x;
    std::unique_ptr<DevServer> _service;
    std::filesystem::path _home;
    std::unique_ptr<WindowProgram> _app;
    std::unique_ptr<XDisplayDriver> _input;
    unsigned long _window { 0 };
    double _scale { 1 };
    std::shared_ptr<ISAppDelegate> _delegate;
    int _mismatches { 0 };
};

TEST_F(AppWindow, SignsInTapsEveryTabAndIsStillSignedInAfterARelaunch)
{
    signIn();
    if (HasFatalFailure())
        return;
    size_t tabs = mainTabBar()->viewControllers().size();
    ASSERT_EQ(tabs, 5u);
    for (size_t tab : { 1, 2, 3, 4, 0 }) {
        tapTab(tab);
        if (auto contacts = contactsScreen()) {
            ASSERT_TRUE(driver.pumpUntil([&] { return contacts->shownReplies() > 0; }, hangGuardSeconds));
        }
        driver.settle();
        expectSameAsTwin("tab " + std::to_string(tab));
    }

    // Closing the window ends the app as SIGTERM does, with the store saved: the same home opens
    // signed in, on the tab bar and not the sign-in screen.
    closeWindow();
    launchWindow();
    if (HasFatalFailure())
        return;
    expectSameAsTwin("the first tab of a member still signed in");
    closeWindow();
}

TEST_F(AppWindow, TheWheelAndADragScrollTheContactsAsTheHeadlessListShowsThem)
{
    signIn();
    if (HasFatalFailure())
        return;
    auto contacts = openContacts();
    ASSERT_TRUE(contacts);
    auto table = contacts->Contactstableview;
    CGRect frame = table->convertRectToView(table->bounds(), nullptr);
    auto [tableX, tableY]
        = pixelOf(CGPoint { frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2 });
    int top = int(std::lround(frame.origin.y * _scale)),
        bottom = int(std::lround((frame.origin.y + frame.size.height) * _scale));

    struct Case {
        std::string what;
        std::function<void()> move;
        bool followed { true }; // the rows before and after overlap, so the shift is found
    };
    const Case cases[] = {
        { "three wheel clicks towards the member", [&] { _input->wheel(_window, tableX, tableY, 3); } },
        // Resting before it lifts: the list stays where the finger left it.
        { "a slow drag up",
            [&] { _input->drag(_window, tableX, tableY + 100, tableX, tableY - 100, 20, 0.03, 0.3); } },
        { "a wheel click back", [&] { _input->wheel(_window, tableX, tableY, -1); } },
        // A flick glides past what was shown: it must move and come to rest; where is not followed.
        { "a flick up", [&] { _input->drag(_window, tableX, tableY + 150, tableX, tableY - 150, 4, 0.008); },
            false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = _input->captureSettled(_window, hangGuardSeconds);
        ASSERT_TRUE(before);
        c.move();
        // Moved, with any glide and bounce ended and the scroll indicators faded.
        auto after = _input->captureSettled(
            _window, hangGuardSeconds,
            [&](const CGImage& picture) { return !comparePictures(picture, *before).empty(); }, 12);
        ASSERT_TRUE(after) << "the list did not move";
        if (!c.followed)
            break;
        auto shift = contentShift(*before, *after, top, bottom);
        if (!shift) {
            writePicture(before, "window-scroll-before");
            writePicture(after, "window-scroll-after");
        }
        ASSERT_TRUE(shift) << "the list's rows are not the same rows moved (pictures window-scroll-*.png in "
                           << UITestDriver::outputDirectory() << ")";
        followScroll(table, *after, table->contentOffset().y, *shift);
        expectSameAsTwin("the directory scrolled by " + std::to_string(*shift) + " pixels");
    }
}

TEST_F(AppWindow, ChineseCommittedTextAndAPasteFromTheDesktopReachTheSearchField)
{
    signIn();
    if (HasFatalFailure())
        return;
    auto contacts = openContacts();
    ASSERT_TRUE(contacts && contacts->trSearchBar);
    auto field = contacts->trSearchBar->textField();
    ASSERT_TRUE(field);
    tapBoth(field, "the search field");
    driver.settle();
    typeBoth("张");
    driver.settle();
    expectSameAsTwin("the members found by 张");

    // Ctrl+V takes the desktop's clipboard, put there by another program.
    auto owner = XClipboardOwner::start(_x->displayName(), XClipboardOwner::text("伟"));
    ASSERT_TRUE(owner.ok()) << owner.error().description();
    ASSERT_TRUE(_input->key("v", { "Control_L" }).ok());
    ASSERT_TRUE(driver.paste("伟"));
    driver.settle();
    expectSameAsTwin("the members found by 张伟");
    EXPECT_GE(owner.value()->requestsServed(), 1);
    EXPECT_EQ(field->text(), "张伟");
}

TEST_F(AppWindow, AHundredMegabyteClipboardLeavesTheAppWorking)
{
    signIn();
    if (HasFatalFailure())
        return;
    auto contacts = openContacts();
    ASSERT_TRUE(contacts && contacts->trSearchBar);
    auto field = contacts->trSearchBar->textField();
    tapBoth(field, "the search field");
    driver.settle();
    std::string huge(100 * 1024 * 1024, 'a');
    for (auto transfer : { XClipboardOwner::Transfer::Whole, XClipboardOwner::Transfer::Incremental }) {
        auto owner = XClipboardOwner::start(_x->displayName(), XClipboardOwner::text(huge), transfer);
        ASSERT_TRUE(owner.ok()) << owner.error().description();
        ASSERT_TRUE(_input->key("v", { "Control_L" }).ok());
        // The owner is asked and answers; what the app keeps of it is its own bound's business.
        auto deadline = std::chrono::steady_clock::now() + hangGuard;
        while (owner.value()->requestsServed() == 0 && std::chrono::steady_clock::now() < deadline
            && _app->isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(_app->isRunning()) << _app->errors().text();
    }
    // It goes on as before: the next tab shows as the twin's does.
    tapTab(2);
    expectSameAsTwin("the next tab after the large pastes");
    closeWindow();
}

TEST_F(AppWindow, AKeyHeldForSecondsRepeatsHarmlessly)
{
    signIn();
    if (HasFatalFailure())
        return;
    auto contacts = openContacts();
    ASSERT_TRUE(contacts && contacts->trSearchBar);
    tapBoth(contacts->trSearchBar->textField(), "the search field");
    driver.settle();
    // Backspace held on an empty field, repeating, then the field still takes text.
    ASSERT_TRUE(_input->holdKey("BackSpace", 2).ok());
    typeBoth("张");
    driver.settle();
    expectSameAsTwin("the members found by 张 after a held backspace");
    EXPECT_TRUE(_app->isRunning());
    closeWindow();
}

TEST_F(AppWindow, AWindowResizedToOnePixelAndBackShowsTheSameScreen)
{
    signIn();
    if (HasFatalFailure())
        return;
    auto size = _input->geometry(_window);
    _input->resize(_window, 1, 1);
    ASSERT_TRUE(_input->captureSettled(
        _window, hangGuardSeconds, [](const CGImage& picture) { return picture.width() == 1; }));
    EXPECT_TRUE(_app->isRunning());
    _input->resize(_window, size.width, size.height);
    expectSameAsTwin("the first tab after the window came back to its size");
    closeWindow();
}

TEST_F(AppWindow, ADisplayLostUnderTheAppEndsItWithTheStoreKept)
{
    signIn();
    if (HasFatalFailure())
        return;
    _x->stop(SIGKILL);
    auto status = _app->wait(hangGuardSeconds);
    ASSERT_TRUE(status) << "the app did not end when its display went";
    EXPECT_LT(*status, 256) << "ended by a signal: " << _app->errors().text();
    EXPECT_NO_CHILD_SANITIZER_REPORT(_app->errors());
    _app.reset();

    // A new display: the same home opens signed in.
    _input.reset();
    auto server = XvfbServer::start(1400, 1400);
    ASSERT_TRUE(server.ok()) << server.error().description();
    _x = std::move(server.value());
    launchWindow();
    if (HasFatalFailure())
        return;
    expectSameAsTwin("the first tab of a member still signed in");
    closeWindow();
}

// No display at all: a clear message and a failed status at once, and the home left as it was.
TEST(AppWindowWithoutDisplay, SaysSoAndEnds)
{
    auto home
        = std::filesystem::temp_directory_path() / ("app-window-no-display-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    auto app = WindowProgram::start({ TARVO_APP_PATH, "--window", "--home", home.string() }, "",
        { { "WAYLAND_DISPLAY", "" }, { "TARVO_HOME", "" }, { "TARVO_BASE_HOST", "http://127.0.0.1:9" } });
    ASSERT_TRUE(app.ok());
    auto status = app.value()->wait(hangGuardSeconds);
    ASSERT_TRUE(status) << "the app waits without a display";
    EXPECT_NE(*status, 0);
    EXPECT_LT(*status, 256) << "ended by a signal";
    EXPECT_NE(app.value()->errors().text().find("display"), std::string::npos)
        << app.value()->errors().text();
    EXPECT_NO_CHILD_SANITIZER_REPORT(app.value()->errors());
    std::filesystem::remove_all(home);
}

} // namespace
