// Walk: drives the launched application through its screens as a person would, with the test
// driver in the application's own window on the virtual clock, and writes each screen as a PNG.
//
// The walk is an ordered list of sections (WalkSections.cpp, one registration list); each section
// takes its steps through this object. Every step prints one line
// "walk <n> <section>: <what happened> [<file>]" (the file when the step wrote a screen,
// "NN-name.png" in the screens folder once the screen has settled). Every wait is bounded in real
// time (a screen 10 s, a reply 20 s). A screen that does not come, or an alert nobody expects,
// ends the walk: one line on standard error with the step, what was awaited and what is shown
// instead, then "NN-failed-<section>.png". The folder's index.html lists the screens in order, on
// every road. Main thread only.
#pragma once

#include "Platform/Foundation/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DevServer;
class ISAppDelegate;
class TRMainViewController;
class Object;
class UITestDriver;

struct WalkOptions {
    std::string screensDirectory { "out/screens" };
    double screenTimeoutSeconds { 10 };
    double replyTimeoutSeconds { 20 };
    // Where the step lines and the failure line go (standard output and standard error unless set).
    std::function<void(const std::string&)> printStep;
    std::function<void(const std::string&)> printFailure;
};

// Thrown by a step that cannot go on; the runner reports it.
struct WalkFailure {
    std::string awaited;
};

class Walk final {
public:
    Walk(UITestDriver& driver, DevServer& server, WalkOptions options);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    UITestDriver& driver() { return _driver; }
    DevServer& server() { return _server; }
    const WalkOptions& options() const { return _options; }
    std::shared_ptr<ISAppDelegate> appDelegate() const;
    // The root tab bar presented over the sign-in screen; the walk fails when it is not there.
    std::shared_ptr<TRMainViewController> mainTabBar();
    // Taps the root tab bar's item at `index` as a person would.
    void tapTab(size_t index, const std::string& what);

    // One step: its line, and the screen written first when a name is given.
    void step(const std::string& what, const std::string& screenName = "");
    // Pumps the main run loop and the virtual clock until the predicate holds; a failure after the
    // screen bound, or at once when an alert appears.
    void waitForScreen(const std::string& awaited, const std::function<bool()>& shown);
    // The same for a reply of the service, within the reply bound (alerts do not end it).
    void waitForReply(const std::string& awaited, const std::function<bool()>& arrived);
    // Runs the clock until no HUD is left on the window (a reply hides its HUD with a fade, and a
    // HUD still up takes the next tap).
    void waitForHUDs(const std::string& awaited);
    // Waits until the service has answered every request sent, and lets the answers reach their
    // screens: a reply that reloads a table while a row is being tapped takes the tap.
    void waitForRequests(const std::string& awaited);
    [[noreturn]] void fail(const std::string& awaited);

    // What the app shows: the controller on top (through presentations, tabs and navigation) and
    // any alerts' titles and messages.
    std::string describeShown() const;
    // The last "MessageCountNotification" (missing until one came).
    Value lastMessageCount() const;

    // For the runner.
    void beginSection(const std::string& name) { _section = name; }
    const std::string& section() const { return _section; }
    int stepNumber() const { return _step; }
    size_t screenCount() const { return _screens.size(); }
    // Writes "NN-failed-<section>.png" and prints the failure line.
    void reportFailure(const std::string& awaited);
    void writeIndex();

private:
    struct Screen {
        std::string file;
        std::string name;
        std::string line;
    };
    std::string writeScreen(const std::string& name);

    UITestDriver& _driver;
    DevServer& _server;
    WalkOptions _options;
    std::string _section;
    int _step { 0 };
    std::vector<Screen> _screens;
    std::shared_ptr<Object> _countObserver;
    mutable std::mutex _countLock;
    Value _lastMessageCount; // under _countLock
};

struct WalkSection {
    std::string name;
    std::function<void(Walk&)> run;
};

// True when an image view that loads a remote picture shows it, or has none to load: what a
// step waits for before its picture is taken.
template <typename ImageView>
bool showsItsPicture(const std::shared_ptr<ImageView>& view)
{
    if (!view || view->imageURL().empty())
        return true;
    return view->image() && view->image() != view->placeholderImage();
}

// The sections of `make run`, in the order a person goes.
const std::vector<WalkSection>& walkSections();

// Runs the sections in order. 0 when every step worked; 1 after a failure (reported, with its
// PNG). The index is written either way.
int runWalk(Walk& walk, const std::vector<WalkSection>& sections);
