#include "Shell/App/ISAppDelegate.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/TRSplashView.h"

TARVO_REGISTER_CLASS(ISAppDelegate, UIResponder);

namespace {
constexpr double kSplashDelaySeconds = 2;
constexpr double kSplashFadeSeconds = 1.0;
} // namespace

const char* TRChangliaoAppID() { return TARVO_CHANGLIAO_APP_ID; }

std::shared_ptr<ISAppDelegate> ISAppDelegate::make() { return std::shared_ptr<ISAppDelegate>(new ISAppDelegate()); }

std::optional<bool> ISAppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication& application, const Value&)
{
    application.setStatusBarStyle(UIStatusBarStyleLightContent);
    setupSplashView();
    prepareData();
    prepareSNS();
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    DispatchQueue::global(DispatchQueuePriority::High)->async([weakSelf] {
        if (auto self = weakSelf.lock())
            self->prepareNetworkSession();
    });
    return true;
}

void ISAppDelegate::setupSplashView()
{
    auto objects = UINib::loadNibNamed("TRSplashView", shared_from_this());
    _splashView = UINib::lastObject<TRSplashView>(objects);
    auto root = _window ? _window->rootViewController() : nullptr;
    if (_splashView && root)
        root->view()->addSubview(_splashView);
}

void ISAppDelegate::prepareData()
{
    // The main context must be made on the main thread, before the first screen uses the store.
    TRDataCenter::mainCenter()->managedObjectContext();
}

void ISAppDelegate::prepareSNS()
{
    // Registration with the messaging app joins here once its SDK is in the build.
}

void ISAppDelegate::prepareNetworkSession()
{
    TRSessionManager::defaultManager();
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    VirtualClock::shared().after(kSplashDelaySeconds, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->hideSplashView();
    });
    std::lock_guard guard(_lock);
    _networkSessionQueueLabel = DispatchQueue::currentLabel();
}

void ISAppDelegate::hideSplashView()
{
    auto splash = _splashView;
    if (!splash)
        return;
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    UIView::animateWithDuration(
        kSplashFadeSeconds, [splash] { splash->setAlpha(0); },
        [weakSelf, splash](bool) {
            splash->removeFromSuperview();
            if (auto self = weakSelf.lock(); self && self->_splashView == splash)
                self->_splashView.reset();
        });
}

std::string ISAppDelegate::networkSessionQueueLabel() const
{
    std::lock_guard guard(_lock);
    return _networkSessionQueueLabel;
}
