// The application's launch, main loop and orderly end.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

// The log shared by the delegate and the notification observers, so their entries show the order
// across both. It is static because the application creates the delegate itself, from a class
// name.
std::vector<std::string>& events()
{
    static std::vector<std::string> all;
    return all;
}
// What the delegate does once launched (set by each test).
std::function<void()>& onLaunch()
{
    static std::function<void()> action;
    return action;
}

// Stands in the registry under its name, from which UIApplicationLaunch and UIApplicationMain
// create it. It logs each callback and passes control to the running test through onLaunch().
class RecordingAppDelegate final : public UIResponder, public UIApplicationDelegate {
public:
    // Uses new because std::make_shared cannot reach the private constructor.
    static std::shared_ptr<RecordingAppDelegate> make() { return std::shared_ptr<RecordingAppDelegate>(new RecordingAppDelegate()); }
    std::shared_ptr<UIWindow> window() const override { return _window; }
    void setWindow(std::shared_ptr<UIWindow> window) override
    {
        events().push_back("setWindow");
        _window = std::move(window);
    }
    std::optional<bool> applicationDidFinishLaunchingWithOptions(UIApplication& application, const Value&) override
    {
        // The root title shows that the storyboard's first scene is already in the window when the
        // delegate is called. With no window set and no key window, the two null pointers would
        // compare equal and log key=yes.
        auto root = _window ? _window->rootViewController() : nullptr;
        events().push_back(std::string("didFinishLaunching root=") + (root ? root->title() : "none")
            + " key=" + (application.keyWindow() == _window ? "yes" : "no"));
        // Runs inside the launch callback, so the tests queue their work on the main queue to have
        // it happen once the loop turns.
        if (onLaunch())
            onLaunch()();
        return true;
    }
    void applicationWillTerminate(UIApplication&) override { events().push_back("willTerminate"); }

private:
    RecordingAppDelegate() = default;
    std::shared_ptr<UIWindow> _window;
};
TARVO_REGISTER_CLASS(RecordingAppDelegate, UIResponder);

class ApplicationMain : public ::testing::Test {
protected:
    void SetUp() override
    {
        events().clear();
        // An empty function makes the launch do nothing extra; an action left from the previous
        // test would otherwise run again.
        onLaunch() = nullptr;
        // The bundle's Info.plist names this storyboard.
        UIStoryboardDefinition board;
        board.initialScene = "First";
        board.scenes["First"] = [](UIStoryboard&) {
            auto controller = UIViewController::make();
            controller->setTitle("first scene");
            return controller;
        };
        UIStoryboard::registerStoryboard("Main_iPhone", board);
        auto center = NSNotificationCenter::defaultCenter();
        // The default center outlives the fixture, so the observers are kept for TearDown to
        // remove; left in place, they would log each notification again in the next test.
        _observers.push_back(center->addObserverForName(UIApplicationDidFinishLaunchingNotification, nullptr, nullptr, [](const NSNotification&) {
            auto window = UIApplication::sharedApplication()->keyWindow();
            events().push_back(std::string("didFinishLaunchingNotification visible=") + (window && !window->isHidden() ? "yes" : "no"));
        }));
        _observers.push_back(center->addObserverForName(UIApplicationWillTerminateNotification, nullptr, nullptr,
            [](const NSNotification&) { events().push_back("willTerminateNotification"); }));
    }
    void TearDown() override
    {
        for (auto& observer : _observers)
            NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
    }

    // Attaches to the application rather than taking a window size, so that driver.window() is the
    // window the launch creates. As a member it is built before SetUp runs.
    UITestDriver driver { UITestDriverAttachToApplication {} };
    std::vector<std::shared_ptr<Object>> _observers;
};

TEST_F(ApplicationMain, LaunchesInOrderAndTheDriverWorksInTheApplicationsWindow)
{
    auto delegate = UIApplicationLaunch("RecordingAppDelegate");
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(UIApplication::sharedApplication()->delegate(), delegate);
    // Going from key=no to visible=yes shows that the window becomes key and visible after the
    // delegate's callback but before the notification.
    EXPECT_EQ(events(), (std::vector<std::string> { "setWindow", "didFinishLaunching root=first scene key=no",
                            "didFinishLaunchingNotification visible=yes" }));
    EXPECT_EQ(driver.window(), delegate->window());
    EXPECT_EQ(driver.window()->bounds().size.height, 568);

    events().clear();
    // Ends the application without the main loop ever having run; as no status was asked for, the
    // result is 0.
    EXPECT_EQ(UIApplicationEnd(), 0);
    EXPECT_EQ(events(), (std::vector<std::string> { "willTerminate", "willTerminateNotification" }));
}

TEST_F(ApplicationMain, RunsTheMainLoopUntilTheEndIsAskedForAndReturnsTheStatus)
{
    onLaunch() = [] {
        // From another thread, after a main-queue turn has run.
        dispatch_async(dispatch_get_main_queue(), [] {
            events().push_back("main queue turn");
            DispatchQueue::global(DispatchQueuePriority::Default)->async([] { UIApplication::sharedApplication()->terminateWithStatus(3); });
        });
    };
    char name[] = "test";
    char* argv[] = { name, nullptr };
    // Returns only when the loop ends. The status 3 comes from a block on a global queue, so the
    // loop has to notice a request made on another thread.
    EXPECT_EQ(UIApplicationMain(1, argv, "", "RecordingAppDelegate"), 3);
    EXPECT_EQ(events().back(), "willTerminateNotification");
    EXPECT_EQ(events()[events().size() - 2], "willTerminate");
    EXPECT_NE(std::find(events().begin(), events().end(), "main queue turn"), events().end());
}

TEST_F(ApplicationMain, ASignalEndsTheLoopInOrderAndTheHandlersAreRestoredAfter)
{
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        // Each pass launches and ends a whole application, so the second signal must not meet the
        // state or the log left by the first.
        UIApplication::sharedApplication()->reset();
        events().clear();
        // The signal is raised from a main-queue block, when the loop is already running and its
        // handlers are in place; before that, the default action would kill the test process.
        onLaunch() = [signal] { dispatch_async(dispatch_get_main_queue(), [signal] { ::raise(signal); }); };
        char name[] = "test";
        char* argv[] = { name, nullptr };
        // Follows the shell convention for a process ended by a signal: SIGINT is 2 and gives 130,
        // SIGTERM is 15 and gives 143.
        EXPECT_EQ(UIApplicationMain(1, argv, "", "RecordingAppDelegate"), 128 + signal);
        EXPECT_EQ(events().back(), "willTerminateNotification");
        // A null new action makes sigaction only read the current handler, leaving it unchanged.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

TEST_F(ApplicationMain, AnExceptionOnTheMainQueueLeavesTheLoopForTheEntrysGuard)
{
    onLaunch() = [] { dispatch_async(dispatch_get_main_queue(), [] { throw NSException(NSGenericException, "from a block"); }); };
    char name[] = "test";
    char* argv[] = { name, nullptr };
    try {
        UIApplicationMain(1, argv, "", "RecordingAppDelegate");
        // Without this line a normal return would skip the catch block and go unnoticed.
        ADD_FAILURE() << "the loop swallowed the exception";
    } catch (const NSException& exception) {
        EXPECT_EQ(exception.reason(), "from a block");
    }
    // The exception unwinds straight through the loop to the caller, so the delegate is not told
    // of an orderly end.
    EXPECT_EQ(std::find(events().begin(), events().end(), "willTerminate"), events().end());
}

TEST_F(ApplicationMain, ADelegateClassThatCannotBeMadeIsAFault)
{
    // No class is registered under this name, so the launch throws instead of returning a null
    // delegate.
    EXPECT_THROW(UIApplicationLaunch("NoSuchDelegate"), NSException);
    // A registered class that is no application delegate.
    EXPECT_THROW(UIApplicationLaunch("UIResponder"), NSException);
}

} // namespace
