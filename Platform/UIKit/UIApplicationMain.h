// UIApplicationMain: the application's launch and main loop.
//
// The launch, on the main thread: the delegate is made by class name through the class registry
// (its class must derive from UIApplicationDelegate and have a no-argument make()), a window the
// size of the screen is made and handed to the delegate, the initial scene of the storyboard
// named by Info.plist "UIMainStoryboardFile" becomes its root controller,
// application:didFinishLaunchingWithOptions: runs, the window becomes key and visible and
// "UIApplicationDidFinishLaunchingNotification" is posted (observers may drive the application
// from there, pumping the main run loop themselves).
//
// UIApplicationMain then runs the main run loop until the end is asked for
// (UIApplication::terminateWithStatus, or SIGINT / SIGTERM while it runs), and ends in order:
// applicationWillTerminate:, "UIApplicationWillTerminateNotification" (the store waits for its
// writer and the loggers flush on it), then returns the status asked for (128 plus the signal's
// number after a signal). An exception thrown on the main thread meanwhile leaves it unchanged,
// for the process entry's guard.
#pragma once

#include "Platform/Foundation/Value.h"

#include <memory>
#include <string>

class UIApplicationDelegate;

inline const std::string UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIMainStoryboardFileKey = "UIMainStoryboardFile";

// The principal class name is accepted for the platform's form; the application is always
// UIApplication. Throws NSException (NSInternalInconsistencyException) when the delegate class
// cannot be made.
int UIApplicationMain(int argc, char** argv, const std::string& principalClassName, const std::string& delegateClassName);

// The launch alone, returning at once with the delegate: for tests that pump the main run loop
// themselves. End with UIApplicationEnd.
std::shared_ptr<UIApplicationDelegate> UIApplicationLaunch(const std::string& delegateClassName, const Value& launchOptions = Value());
// The orderly end of a launched application; returns the status asked for (0 when none was).
// The launch keeps the delegate until here (the application itself holds it weakly).
int UIApplicationEnd();
