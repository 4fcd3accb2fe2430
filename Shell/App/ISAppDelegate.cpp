/*
 * Runs the app's launch and turns messages from another app into alerts. Launch puts up the
 * splash, opens the store and registers with CLApi in turn, then leaves the network session and
 * the file sweep to two global queues. The network step also starts the timer that later fades the
 * splash out. Opened URLs go to CLApi with this object as the receiver, and the requests and
 * responses end as alerts in onReq and onResp. Queued work and callbacks hold the delegate weakly,
 * and _lock guards the queue label that is written off the launch thread.
 */
#include "Shell/App/ISAppDelegate.h"

#include "DataModel/TRDataCenter.h"
#include "Libraries/ImageCache/RICache.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/TRSplashView.h"

TARVO_REGISTER_CLASS(ISAppDelegate, UIResponder);

namespace {
// Counted from the end of the session manager's setup, not from launch. With the fade of one
// second the splash is gone about 3 seconds after that point.
constexpr double kSplashDelaySeconds = 2;
constexpr double kSplashFadeSeconds = 1.0;
constexpr const char* kChangliaoDescription = "商会会员";

// The alerts' texts.
constexpr const char* kGetMessageTitle = "畅聊请求App提供内容";
constexpr const char* kGetMessageText = "畅聊请求App提供内容，App要调用sendResp:GetMessageFromCLResp返回给畅聊";
// Set on the alert for a content request and on no other, so a delegate callback can tell it
// apart.
constexpr long kGetMessageTag = 1000;
constexpr const char* kShowMessageTitle = "畅聊请求App显示内容";
// Takes three texts and one unsigned number, in this order; the call in onReq has to match it.
constexpr const char* kShowMessageFormat = "标题：%@ \n内容：%@ \n附带信息：%@ \n缩略图:%u bytes\n\n";
constexpr const char* kLaunchTitle = "从畅聊启动";
constexpr const char* kLaunchText = "这是从畅聊启动的消息";
constexpr const char* kSendResultTitle = "发送媒体消息结果";
constexpr const char* kSendResultFormat = "errcode:%d";
constexpr const char* kOK = "OK";
// The store could not be opened for this run; the next launch tries again.
constexpr const char* kStoreUnavailableTitle = "信息";
constexpr const char* kStoreUnavailableText = "本地数据暂时无法打开，本次使用的内容不会保存。请稍后重新启动应用。";
constexpr const char* kStoreUnavailableButton = "确定";

// An absent text prints as the platform prints nil.
const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }
} // namespace

const char* TRChangliaoAppID() { return TARVO_CHANGLIAO_APP_ID; }

const char* const ISAppDelegateClassName = "ISAppDelegate";

// The delegate must be owned by a shared_ptr, because the methods below call shared_from_this,
// which throws on an object without such an owner.
std::shared_ptr<ISAppDelegate> ISAppDelegate::make() { return std::shared_ptr<ISAppDelegate>(new ISAppDelegate()); }

// The splash comes first so that it is loaded before the store is opened. The two queued jobs may
// still be running when this returns.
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
    // The sweep goes through the whole home folder, so it runs at the lowest priority here and off
    // the launch thread. The flag is set after the sweep has returned, so a true value means it is
    // over.
    DispatchQueue::global(DispatchQueuePriority::Background)->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            sweepStaleFiles();
            self->_launchSweepDone = true;
        }
    });
    return true;
}

void ISAppDelegate::sweepStaleFiles()
{
    // Temporaries that writes killed mid-way left anywhere in the app's folders: a write removes
    // only its own target's, and some files (a photo, a cache entry) are never written again.
    (void)removeStaleWriteTemporaries(NSHomeDirectory());
    // The key/value cache's start: expired entries and files its index does not list go.
    RICache::globalCache();
}

void ISAppDelegate::setupSplashView()
{
    auto objects = UINib::loadNibNamed("TRSplashView", shared_from_this());
    _splashView = UINib::lastObject<TRSplashView>(objects);
    // Without a window or a root controller the splash is loaded but not shown; hideSplashView
    // releases it later all the same.
    auto root = _window ? _window->rootViewController() : nullptr;
    if (_splashView && root)
        root->view()->addSubview(_splashView);
}

void ISAppDelegate::prepareData()
{
    // Observed for the app's life: a store that stays closed after a sign-in is told too.
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    // Has to come before the context is made below: a store that fails to open at that moment
    // would otherwise post its notification with no one listening.
    NSNotificationCenter::defaultCenter()->addObserver(
        shared_from_this(),
        [weakSelf](const NSNotification&) {
            if (auto self = weakSelf.lock())
                self->storeUnavailable();
        },
        TRDataCenterStoreUnavailableNotification);
    // The main context must be made on the main thread, before the first screen uses the store.
    TRDataCenter::mainCenter()->managedObjectContext();
}

void ISAppDelegate::storeUnavailable()
{
    // The alert gets a weak pointer to its delegate, so an open alert does not keep this object
    // alive.
    std::weak_ptr<UIAlertViewDelegate> self = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    UIAlertView::make(kStoreUnavailableTitle, kStoreUnavailableText, self, kStoreUnavailableButton)->show();
}

void ISAppDelegate::prepareSNS()
{
    // Whether the record could be written changes nothing here: launch goes on either way.
    CLApi::registerAppWithDescription(std::string(TRChangliaoAppID()), std::string(kChangliaoDescription));
}

std::optional<bool> ISAppDelegate::applicationHandleOpenURL(UIApplication&, const std::string& url)
{
    return CLApi::handleOpenURL(url, this);
}

std::optional<bool> ISAppDelegate::applicationOpenURLSourceApplicationAnnotation(
    UIApplication&, const std::string& url, const std::string&, const Value&)
{
    // The result is kept so that it can be both logged and returned to the system.
    bool handled = CLApi::handleOpenURL(url, this);
    NSLog("url %@ isSuc %d", url, handled ? 1 : 0);
    return handled;
}

// Picks the alert by the request's class. A null request or one of another class matches no
// branch, leaves alert null and shows nothing.
void ISAppDelegate::onReq(const std::shared_ptr<BaseReq>& req)
{
    std::weak_ptr<UIAlertViewDelegate> self = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    std::shared_ptr<UIAlertView> alert;
    if (std::dynamic_pointer_cast<GetMessageFromCLReq>(req)) {
        alert = UIAlertView::make(kGetMessageTitle, kGetMessageText, self, kOK);
        alert->setTag(kGetMessageTag);
    } else if (auto show = std::dynamic_pointer_cast<ShowMessageFromCLReq>(req)) {
        auto message = show->message();
        std::optional<std::string> title, description, extInfo;
        size_t thumbBytes = 0;
        // Without a message the texts stay absent and the size stays 0, and the alert is still
        // shown.
        if (message) {
            title = message->title();
            description = message->descriptionText();
            // The extra text exists just for this kind of media object; with another kind it is
            // printed as absent.
            if (auto extend = std::dynamic_pointer_cast<CLAppExtendObject>(message->mediaObject()))
                extInfo = extend->extInfo();
            thumbBytes = message->thumbData() ? message->thumbData()->length() : 0;
        }
        // orNull hands out pointers into the three local strings, which live until after this
        // call. The cast is needed because %u reads an unsigned int and size_t can be wider.
        auto text = stringWithFormat(kShowMessageFormat, orNull(title), orNull(description), orNull(extInfo), unsigned(thumbBytes));
        alert = UIAlertView::make(kShowMessageTitle, text, self, kOK);
    } else if (std::dynamic_pointer_cast<LaunchFromCLReq>(req)) {
        alert = UIAlertView::make(kLaunchTitle, kLaunchText, self, kOK);
    }
    if (alert)
        alert->show();
}

void ISAppDelegate::onResp(const std::shared_ptr<BaseResp>& resp)
{
    // The cast also fails for a null response, so errCode below is reached with a real object.
    if (!std::dynamic_pointer_cast<SendMessageToCLResp>(resp))
        return;
    std::weak_ptr<UIAlertViewDelegate> self = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    UIAlertView::make(kSendResultTitle, stringWithFormat(kSendResultFormat, resp->errCode()), self, kOK)->show();
}

void ISAppDelegate::prepareNetworkSession()
{
    // Asked for first, on the queue's thread, so that the manager's setup does not hold up launch.
    // The splash delay starts after it, and a slow setup therefore lengthens the splash.
    TRSessionManager::defaultManager();
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    VirtualClock::shared().after(kSplashDelaySeconds, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->hideSplashView();
    });
    // Taken after the slow work, so a reader of the label waits just for the assignment.
    std::lock_guard guard(_lock);
    _networkSessionQueueLabel = DispatchQueue::currentLabel();
}

void ISAppDelegate::hideSplashView()
{
    // The local copy keeps the view alive through the fade, whatever happens to the member
    // meanwhile. A missing splash, or one already taken down, ends the call here.
    auto splash = _splashView;
    if (!splash)
        return;
    std::weak_ptr<ISAppDelegate> weakSelf = std::static_pointer_cast<ISAppDelegate>(shared_from_this());
    UIView::animateWithDuration(
        kSplashFadeSeconds, [splash] { splash->setAlpha(0); },
        [weakSelf, splash](bool) {
            splash->removeFromSuperview();
            // The member is cleared if it still holds the view that was faded; a splash put there
            // during the fade stays.
            if (auto self = weakSelf.lock(); self && self->_splashView == splash)
                self->_splashView.reset();
        });
}

// Returns a copy made under the lock, as the label is written on another queue. It is empty until
// prepareNetworkSession has reached its last step.
std::string ISAppDelegate::networkSessionQueueLabel() const
{
    std::lock_guard guard(_lock);
    return _networkSessionQueueLabel;
}
