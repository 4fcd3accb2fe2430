/*
 * Runs the app through a list of sections and records each step as a printed line, with a PNG
 * where the step names a screen. runWalk starts each section, which acts through the driver, waits
 * for conditions and reports with step. A missed wait or tap ends in fail, whose exception runWalk
 * catches; reportFailure then prints what was shown, and the index page is written. The step
 * count, section name and picture list are shared state: picture numbers come from the list's
 * length, so each picture written must be added to the list.
 */
#include "App/Walk/Walk.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Works in a single pass, so the ampersand of an entity just added is not escaped again: A & "B"
// becomes A &amp; &quot;B&quot;. The bytes of Chinese text in UTF-8 match none of the cases and
// pass unchanged.
std::string escapeHTML(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Pads to two digits and never cuts: 7 gives "07", 12 gives "12", 100 gives "100". The buffer
// holds the 20 digits of the largest 64-bit number and the final zero.
std::string twoDigits(size_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02zu", number);
    return text;
}

// Placeholders share one class, so they are told apart by their identifier. The controller must
// not be null.
std::string describeController(const std::shared_ptr<UIViewController>& controller)
{
    if (auto placeholder = std::dynamic_pointer_cast<TRPlaceholderViewController>(controller))
        return placeholder->identifier() + " (placeholder)";
    return controller->className();
}

} // namespace

Walk::Walk(UITestDriver& driver, DevServer& server, WalkOptions options)
    : _driver(driver)
    , _server(server)
    , _options(std::move(options))
{
    // Flushed line by line, so the steps already taken can be read even if the process dies in the
    // middle of the walk.
    if (!_options.printStep)
        _options.printStep = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    if (!_options.printFailure)
        _options.printFailure = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    // A fresh folder: nothing of an earlier walk may pass for this one's.
    std::error_code error;
    // Deletes everything in the folder, so screensDirectory must be one that holds only a walk's
    // output. The error code keeps both calls from throwing; a folder that could not be made shows
    // up when the first picture is written.
    std::filesystem::remove_all(_options.screensDirectory, error);
    std::filesystem::create_directories(_options.screensDirectory, error);
    // The block keeps a bare this, so the observer must be removed before the Walk is gone; the
    // destructor does that. With no queue given, the block runs on the thread that posts, hence
    // the lock.
    _countObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        "MessageCountNotification", nullptr, nullptr, [this](const NSNotification& notification) {
            std::lock_guard guard(_countLock);
            _lastMessageCount = notification.userInfo;
        });
}

Walk::~Walk()
{
    NSNotificationCenter::defaultCenter()->removeObserver(_countObserver.get());
}

std::shared_ptr<ISAppDelegate> Walk::appDelegate() const
{
    return std::dynamic_pointer_cast<ISAppDelegate>(UIApplication::sharedApplication()->delegate());
}

// Never returns null: without a tab bar over the sign-in screen it fails the walk, so callers use
// the result directly.
std::shared_ptr<TRMainViewController> Walk::mainTabBar()
{
    auto login = appDelegate() ? appDelegate()->window()->rootViewController() : nullptr;
    auto main
        = login ? std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController()) : nullptr;
    if (!main)
        fail("the root tab bar");
    return main;
}

// Taps the middle of the tab's item, in window coordinates: an item at x 128 and 64 wide is tapped
// at x 160. It does not wait for the tab's screen; that is left to the caller.
void Walk::tapTab(size_t index, const std::string& what)
{
    auto bar = mainTabBar()->tabBar();
    CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), _driver.window().get());
    // As a person does: wait for a slide under way to end, then for a first load's HUD to go.
    _driver.waitForInteraction();
    if (!HDProgressHUD::allHUDsForView(_driver.window()).empty())
        waitForHUDs("the HUDs over " + what);
    if (!_driver.tapAt({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }))
        fail(what + " to take the tap");
}

Value Walk::lastMessageCount() const
{
    std::lock_guard guard(_countLock);
    return _lastMessageCount;
}

// Returns the file's name but does not add it to the list; the caller must, or the next picture
// gets the same number. With four pictures listed, "news" becomes "05-news.png".
std::string Walk::writeScreen(const std::string& name)
{
    _driver.settle();
    std::string file = twoDigits(_screens.size() + 1) + "-" + name + ".png";
    auto window = _driver.window();
    auto image = window ? window->snapshotImage() : nullptr;
    // A missing window or image is turned into an error result, so the one check below handles it
    // together with a failed encoding.
    auto png = image ? UIImagePNGRepresentation(image)
                     : Result<Data>(Error::make("TRWalk", 7, "no window to draw"));
    if (!png.ok())
        fail("a picture of the screen: " + png.error().localizedDescription());
    std::ofstream out(std::filesystem::path(_options.screensDirectory) / file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().bytes()), std::streamsize(png.value().length()));
    // Closed before the check, because closing writes out what is still buffered and an error
    // there, such as a full disk, would otherwise go unseen.
    out.close();
    if (!out)
        fail("writing " + file);
    return file;
}

// Every step raises the step number, but only those with a screen name add a picture, so the two
// numbers drift apart: step 12 may carry picture 09.
void Walk::step(const std::string& what, const std::string& screenName)
{
    ++_step;
    std::string line = "walk " + std::to_string(_step) + " " + _section + ": " + what;
    if (!screenName.empty()) {
        std::string file = writeScreen(screenName);
        line += " [" + file + "]";
        _screens.push_back({ file, screenName, line });
    }
    _options.printStep(line);
}

// For screens that should come without an alert: a visible alert ends the wait early instead of
// using up the timeout. Where an alert is an expected outcome, waitForReply is the one to use.
void Walk::waitForScreen(const std::string& awaited, const std::function<bool()>& shown)
{
    bool alert = false;
    bool came = _driver.pumpUntil(
        [&] {
            if (!UIAlertView::visibleAlerts().empty()) {
                alert = true;
                return true;
            }
            return shown();
        },
        _options.screenTimeoutSeconds);
    // The screen is tested once more, so an alert that comes together with the awaited screen does
    // not fail the walk.
    if (alert && !shown())
        fail(awaited + " (an alert came instead)");
    if (!came)
        fail(awaited + " within " + std::to_string(int(_options.screenTimeoutSeconds)) + " s");
}

void Walk::waitForReply(const std::string& awaited, const std::function<bool()>& arrived)
{
    if (!_driver.pumpUntil(arrived, _options.replyTimeoutSeconds))
        fail(awaited + " within " + std::to_string(int(_options.replyTimeoutSeconds)) + " s");
}

void Walk::waitForHUDs(const std::string& awaited)
{
    auto window = _driver.window();
    // Time is advanced inside the condition, so that a HUD's fade moves on with each check.
    waitForReply(awaited, [&] {
        _driver.advance(0.1);
        return HDProgressHUD::allHUDsForView(window).empty();
    });
}

void Walk::waitForRequests(const std::string& awaited)
{
    // All three must be empty in the same check: requests being launched, requests in the session
    // and operations still queued. One empty list alone does not mean that the app is idle.
    waitForReply(awaited, [] {
        auto manager = TRSessionManager::defaultManager();
        return manager->launchingRequests().empty() && manager->sessionRequestsArray().empty()
            && manager->sessionOperationQueue()->operationCount() == 0;
    });
    _driver.settle();
}

// Never returns, and callers rely on that when they use a pointer right after checking it. The
// text is printed after "awaited", so it should name what was expected, as in "the back button to
// take a tap".
void Walk::fail(const std::string& awaited)
{
    throw WalkFailure { awaited };
}

std::string Walk::describeShown() const
{
    std::string shown;
    auto window = _driver.window();
    auto controller = window ? window->rootViewController() : nullptr;
    // Goes down to the innermost screen. A presented controller is followed first because it
    // covers the tabs and stacks beneath it; then comes the selected tab, then the top of a
    // navigation stack.
    while (controller) {
        if (auto presented = controller->presentedViewController()) {
            controller = presented;
            continue;
        }
        if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(controller);
            tabs && tabs->selectedViewController()) {
            controller = tabs->selectedViewController();
            continue;
        }
        if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller);
            navigation && navigation->topViewController()) {
            controller = navigation->topViewController();
            continue;
        }
        break;
    }
    shown = controller ? describeController(controller) : std::string("no screen");
    for (auto& alert : UIAlertView::visibleAlerts())
        shown += "; alert \"" + alert->title() + "\": \"" + alert->message() + "\"";
    return shown;
}

// The failed step was never counted, so its number is one past the last: after step 6 the line
// says "walk 7".
void Walk::reportFailure(const std::string& awaited)
{
    std::string line = "walk " + std::to_string(_step + 1) + " " + _section + ": failed: awaited " + awaited
        + "; shown: " + describeShown();
    std::string name = "failed-" + _section;
    // Taking the picture can fail too. It must be caught here, since this runs inside runWalk's
    // own handler, where a second exception would escape and the index would not be written.
    try {
        std::string file = writeScreen(name);
        line += " [" + file + "]";
        _screens.push_back({ file, name, line });
    } catch (const WalkFailure& failure) {
        line += " (no picture: " + failure.awaited + ")";
    }
    _options.printFailure(line);
}

void Walk::writeIndex()
{
    std::string html
        = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head><meta charset=\"utf-8\"><title>Tarvo walk</title>\n"
          "<style>body{font-family:sans-serif}figure{display:inline-block;margin:12px;vertical-align:top;"
          "width:330px}"
          "img{width:320px;border:1px solid "
          "#999}figcaption{font-size:13px}</style></head>\n<body>\n<h1>Tarvo walk</h1>\n";
    // The number shown matches the one in the file name, as both follow the picture's place in the
    // list. The links are bare file names, so the page works only beside its pictures.
    for (size_t i = 0; i < _screens.size(); ++i) {
        auto& screen = _screens[i];
        html += "<figure><a href=\"" + escapeHTML(screen.file) + "\"><img src=\"" + escapeHTML(screen.file)
            + "\" alt=\"" + escapeHTML(screen.name) + "\"></a><figcaption><b>" + twoDigits(i + 1) + " "
            + escapeHTML(screen.name) + "</b><br>" + escapeHTML(screen.line) + "</figcaption></figure>\n";
    }
    html += "</body>\n</html>\n";
    std::ofstream out(std::filesystem::path(_options.screensDirectory) / "index.html");
    out << html;
}

// Returns 0 when all sections ran and 1 after a WalkFailure. The first failure ends the walk,
// because later sections start from the state that earlier ones leave.
int runWalk(Walk& walk, const std::vector<WalkSection>& sections)
{
    int status = 0;
    try {
        for (auto& section : sections) {
            walk.beginSection(section.name);
            section.run(walk);
        }
    } catch (const WalkFailure& failure) {
        walk.reportFailure(failure.awaited);
        status = 1;
    } catch (...) {
        // A crash of the app: the process entry logs it; the screens so far stay listed.
        walk.writeIndex();
        throw;
    }
    walk.writeIndex();
    if (status == 0)
        walk.options().printStep("done: " + std::to_string(walk.screenCount()) + " screens, "
            + (std::filesystem::path(walk.options().screensDirectory) / "index.html").string());
    return status;
}
