// ISAppDelegate: brings the app up in a fixed order and answers the application's events.
//
// Launch (main thread): light status bar; the splash view from the nib "TRSplashView" laid over
// the root screen's view; the main store's context made here, on the main thread, before the
// launch returns (a store that cannot open now is kept for the next launch and the member told
// so by an alert); the app registered with the messaging app. Then, on the high-priority global
// queue, the session manager is made (which starts the network thread), and two seconds after it
// exists the splash fades out over 1.0 s on the UI clock and is removed. On a background queue
// the launch sweeps what crashes left: write temporaries nobody holds anywhere in the app's
// folders, and the key/value image cache's files its index does not list. The delay is a timer on
// that clock, so no pool worker sleeps through it and tests can move it on.
//
// URLs the messaging app opens the app with go to its SDK, whose requests and responses come
// back here and only show alerts (whose delegate is this object); nothing is sent in reply.
// Suspend, resume and terminate change nothing. All operations run on the main thread.
#pragma once

#include "Libraries/Changliao/CLApi.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIResponder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class TRSplashView;

class ISAppDelegate final : public UIResponder,
                            public UIApplicationDelegate,
                            public CLApiDelegate,
                            public UIAlertViewDelegate {
public:
    static std::shared_ptr<ISAppDelegate> make();

    std::shared_ptr<UIWindow> window() const override { return _window; }
    void setWindow(std::shared_ptr<UIWindow> window) override { _window = std::move(window); }
    // The splash while it is shown; null once it is gone.
    std::shared_ptr<TRSplashView> splashView() const { return _splashView; }

    std::optional<bool> applicationDidFinishLaunchingWithOptions(UIApplication& application, const Value& launchOptions) override;
    // Fades the splash out over 1.0 s, then removes and forgets it; nothing when it is gone.
    void hideSplashView();

    std::optional<bool> applicationHandleOpenURL(UIApplication& application, const std::string& url) override;
    // As applicationHandleOpenURL, then the console line "url %@ isSuc %d".
    std::optional<bool> applicationOpenURLSourceApplicationAnnotation(
        UIApplication& application, const std::string& url, const std::string& sourceApplication, const Value& annotation) override;

    // The messaging app's requests and responses: one alert each for the known kinds.
    void onReq(const std::shared_ptr<BaseReq>& req) override;
    void onResp(const std::shared_ptr<BaseResp>& resp) override;

    // The label of the queue the session manager was made on (empty until then).
    std::string networkSessionQueueLabel() const;
    // Whether the launch's sweep of stale files (on a background queue) has ended.
    bool launchSweepDone() const { return _launchSweepDone; }
    // The sweep itself: write temporaries nobody holds under the home, and the shared key/value
    // cache made (its start removes expired entries and files its index does not list).
    static void sweepStaleFiles();

private:
    ISAppDelegate() = default;
    void setupSplashView();
    void prepareData();
    // The store stays closed this run (busy, full, unreadable): one alert tells the member.
    void storeUnavailable();
    void prepareSNS();
    void prepareNetworkSession();

    std::shared_ptr<UIWindow> _window;
    std::shared_ptr<TRSplashView> _splashView;
    mutable std::mutex _lock;
    std::string _networkSessionQueueLabel; // under _lock
    std::atomic<bool> _launchSweepDone { false };
};

// The app's identifier with the messaging app (a build-time value, also its URL scheme).
const char* TRChangliaoAppID();

// "ISAppDelegate", the class name UIApplicationMain makes the delegate by. Defined beside the
// class, so a program that names it this way also links the class (and its registration) in.
extern const char* const ISAppDelegateClassName;
