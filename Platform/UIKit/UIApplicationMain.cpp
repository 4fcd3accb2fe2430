/*
 * Launches the application, keeps the main run loop going until termination is requested, then
 * ends it. UIApplicationMain runs UIApplicationLaunch, the loop and UIApplicationEnd in turn on
 * the calling thread, while a SignalWatch on its stack turns SIGINT and SIGTERM into the same
 * request that terminateWithStatus makes. The stages share the application singleton and the
 * strong delegate reference behind launchedDelegate(), which UIApplicationEnd releases.
 */
#include "Platform/UIKit/UIApplicationMain.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <thread>

namespace {

// A signal handler may only write to a descriptor: a watcher thread turns what arrives there
// into a termination request (which locks and wakes the run loop).
class SignalWatch final {
public:
    // The pipe comes first because the handlers write to it. If it cannot be made, signals keep
    // their earlier handling and the destructor has nothing to undo.
    SignalWatch()
    {
        if (::pipe2(s_pipe, O_CLOEXEC) != 0) {
            s_pipe[0] = s_pipe[1] = -1;
            return;
        }
        struct sigaction action {};
        action.sa_handler = &SignalWatch::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &_previousInterrupt);
        ::sigaction(SIGTERM, &action, &_previousTerminate);
        // The read end is copied into the thread, so the loop does not touch s_pipe, which the
        // destructor resets.
        _watcher = std::thread([readEnd = s_pipe[0]] {
            for (;;) {
                unsigned char signal = 0;
                ssize_t got = ::read(readEnd, &signal, 1);
                if (got < 0 && errno == EINTR)
                    continue;
                // Zero is the destructor's stop byte and no signal has that number; end of file or
                // a read error also ends the thread.
                if (got <= 0 || signal == 0)
                    return;
                // SIGINT (2) asks for status 130, SIGTERM (15) for 143.
                UIApplication::sharedApplication()->terminateWithStatus(128 + signal);
            }
        });
    }
    // The order matters: the old handlers return before the stop byte is sent, and the descriptors
    // are closed only after the join, since the watcher may still be reading.
    ~SignalWatch()
    {
        if (s_pipe[1] < 0)
            return;
        ::sigaction(SIGINT, &_previousInterrupt, nullptr);
        ::sigaction(SIGTERM, &_previousTerminate, nullptr);
        unsigned char stop = 0;
        while (::write(s_pipe[1], &stop, 1) < 0 && errno == EINTR) { }
        _watcher.join();
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    static void handle(int signal)
    {
        // The signal can land between a failed call and its errno check, so the value that write
        // may change is put back.
        int saved = errno;
        unsigned char byte = static_cast<unsigned char>(signal);
        if (s_pipe[1] >= 0) {
            ssize_t written = ::write(s_pipe[1], &byte, 1);
            (void)written;
        }
        errno = saved;
    }

    // Static because a handler receives only the signal number, no object. Hence one SignalWatch
    // at a time: a second would overwrite the first one's descriptors.
    static inline int s_pipe[2] { -1, -1 };
    struct sigaction _previousInterrupt {};
    struct sigaction _previousTerminate {};
    std::thread _watcher;
};

std::shared_ptr<UIApplicationDelegate>& launchedDelegate()
{
    static std::shared_ptr<UIApplicationDelegate> delegate;
    return delegate;
}

} // namespace

std::shared_ptr<UIApplicationDelegate> UIApplicationLaunch(const std::string& delegateClassName, const Value& launchOptions)
{
    auto application = UIApplication::sharedApplication();
    auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(ClassRegistry::make(delegateClassName));
    if (!delegate)
        throw NSException(NSInternalInconsistencyException, "Unable to instantiate the UIApplication delegate instance. No class named "
                + delegateClassName + " is loaded.");
    // The application holds its delegate weakly, as the platform does; the launch keeps it.
    launchedDelegate() = delegate;
    // Set before the first delegate callback, so code run from setWindow onwards can reach the
    // delegate through the application.
    application->setDelegate(delegate);

    auto window = UIWindow::make(UIScreen::mainScreen()->bounds());
    delegate->setWindow(window);
    auto storyboardName = NSBundle::mainBundle()->objectForInfoDictionaryKey(UIMainStoryboardFileKey);
    if (storyboardName.isString()) {
        auto storyboard = UIStoryboard::storyboardWithName(storyboardName.stringValue());
        if (!storyboard)
            throw NSException(NSInvalidArgumentException,
                "Could not find a storyboard named '" + storyboardName.stringValue() + "' in bundle NSBundle");
        window->setRootViewController(storyboard->instantiateInitialViewController());
    }

    // The answer is ignored: false or std::nullopt does not stop the launch.
    delegate->applicationDidFinishLaunchingWithOptions(*application, launchOptions);
    // The delegate may have put a window of its own in place of the one made here.
    auto shown = delegate->window() ? delegate->window() : window;
    shown->makeKeyAndVisible();
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidFinishLaunchingNotification, application);
    return delegate;
}

// The strong reference goes last, so observers of the notification can still reach the delegate
// through the application.
int UIApplicationEnd()
{
    auto application = UIApplication::sharedApplication();
    if (auto delegate = application->delegate())
        delegate->applicationWillTerminate(*application);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillTerminateNotification, application);
    launchedDelegate().reset();
    return application->terminationStatus();
}

int UIApplicationMain(int argc, char** argv, const std::string& principalClassName, const std::string& delegateClassName)
{
    (void)argc;
    (void)argv;
    (void)principalClassName;
    // Made before the launch, so a signal during it already counts, and destroyed after
    // UIApplicationEnd or when an exception unwinds.
    SignalWatch signals;
    auto application = UIApplication::sharedApplication();
    UIApplicationLaunch(delegateClassName);
    // A request made during the launch skips the loop; a run that returns without one starts
    // again.
    while (!application->isTerminationRequested())
        // A termination request wakes the loop: it sleeps until there is work, never polling.
        NSRunLoop::main()->runUntil([&] { return application->isTerminationRequested(); }, 3600, NSDefaultRunLoopMode,
            std::numeric_limits<double>::infinity());
    return UIApplicationEnd();
}
