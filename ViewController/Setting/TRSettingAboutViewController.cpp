/*
 * Reads the stored text for the screen's kind, sends a request for a fresh one and then draws the
 * page, so the stored text shows without waiting for the network. Loading the view reads both the
 * kind and the title, so setAboutType and setViewControllerTitle must be called before that. The
 * two reply callbacks meet in receive, which goes to the main queue, stores the new text and draws
 * the content a second time. A failed request raises an alert and leaves the text on screen as it
 * was.
 */
#include "ViewController/Setting/TRSettingAboutViewController.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRAssociation.h"

#include <limits>

TARVO_REGISTER_CLASS(TRSettingAboutViewController, UIViewController);

std::shared_ptr<TRSettingAboutViewController> TRSettingAboutViewController::make()
{
    auto controller = std::shared_ptr<TRSettingAboutViewController>(new TRSettingAboutViewController());
    controller->initWithNibName("TRSettingAboutViewController");
    return controller;
}

// Makes the same test as setupData, so a text is stored under the key that matches the request it
// came from: 1 gives "TRAboutTarvoKey", while 0 or 2 gives "TRAboutSystemKey".
const char* TRSettingAboutViewController::cacheKeyForType(int aboutType) { return aboutType == 1 ? "TRAboutTarvoKey" : "TRAboutSystemKey"; }

void TRSettingAboutViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _content = NSUserDefaults::standardUserDefaults()->stringForKey(cacheKeyForType(_aboutType));
    setupData();
    auto self = std::static_pointer_cast<TRSettingAboutViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, _viewControllerTitle);
    TRScreenChrome::setBackButton(self, &TRSettingAboutViewController::back);
    TRScreenChrome::setupBackground(*this);
    setupContent();
}

void TRSettingAboutViewController::setupData()
{
    auto self = std::static_pointer_cast<TRSettingAboutViewController>(sharedController());
    std::shared_ptr<TRURLRequest> request;
    if (_aboutType == 1)
        request = TRAboutTarvoRequest::make();
    else
        request = TRAboutSystemRequest::make();
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

// Runs once from viewDidLoad with the stored text and again from receive with the new one, so
// whatever is added here must bear being repeated.
void TRSettingAboutViewController::setupContent()
{
    if (auto card = backgroundImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
    auto label = contentLabel.lock();
    if (!label)
        return;
    label->setFont(UIFont::systemFontOfSize(14));
    // The divisor is a double on purpose: 49 / 255.0 is about 0.19, while 49 / 255 in integers
    // would be 0 and give black.
    label->setTextColor(UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1));
    // Zero means no line limit, which lets the measurement at the end count the whole text.
    label->setNumberOfLines(0);
    // Labels ignore touches by default, so without this a tap on a link would not arrive.
    label->setUserInteractionEnabled(true);
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink);
    label->setDelegate(std::static_pointer_cast<TXAttributedLabelDelegate>(
        std::static_pointer_cast<TRSettingAboutViewController>(sharedController())));
    if (_aboutType == 1) {
        std::string text = _content.value_or("") + "\n\n";
        // Ranges count UTF-16 units, not the bytes of the std::string. For the content "协会" the
        // text before the host is 4 units long but 8 bytes, so size() would put the link too far
        // right. The start must be taken before the host is appended.
        size_t hostStart = utf16Length(text);
        text += TRAssociationWebHost;
        label->setText(text);
        label->addLinkToURL(std::string("http://") + TRAssociationWebHost, NSMakeRange(hostStart, utf16Length(TRAssociationWebHost)));
    } else {
        label->setText(_content.value_or(""));
    }
    // Measures at the label's present width with unlimited height, after the text is set, so the
    // constraint follows the text now shown.
    if (contentHeightConstraint)
        contentHeightConstraint->setConstant(label->sizeThatFits(CGSizeMake(label->frame().size.width, std::numeric_limits<CGFloat>::max())).height);
}

void TRSettingAboutViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Replies (the session manager's queue) ----

void TRSettingAboutViewController::receive(const Value& body)
{
    // The block holds the screen weakly, so a waiting reply does not keep a closed screen alive,
    // and it takes its own copy of the body. A body that is not a string is dropped before
    // anything is stored, leaving both the shown text and the cache untouched.
    std::weak_ptr<TRSettingAboutViewController> weak = std::static_pointer_cast<TRSettingAboutViewController>(sharedController());
    TRScreenChrome::syncOnMain([weak, body] {
        auto screen = weak.lock();
        if (!screen || !body.isString())
            return;
        screen->_content = body.stringValue();
        NSUserDefaults::standardUserDefaults()->setObject(body, cacheKeyForType(screen->_aboutType));
        screen->setupContent();
    });
}

void TRSettingAboutViewController::trAboutTarvoRequestDidReceiveJSONObject(TRAboutTarvoRequest&, const Value& jsonObject) { receive(jsonObject); }

void TRSettingAboutViewController::trAboutSystemRequestDidReceiveJSONObject(TRAboutSystemRequest&, const Value& jsonObject) { receive(jsonObject); }

bool TRSettingAboutViewController::trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&)
{
    // The alert needs no answer, so this queue does not wait for the main one, unlike in receive.
    std::weak_ptr<UIViewController> weak = sharedController();
    DispatchQueue::main()->async(
        [weak] { TRScreenChrome::replyAlert(weak, "信息", "网络不可用，请求失败"); });
    return true;
}

// Returns true whether or not the link was opened, so the result does not tell the caller which
// happened.
bool TRSettingAboutViewController::attributedLabelDidSelectLinkWithURL(TXAttributedLabel*, const std::string& url)
{
    // Only web links open, in the system browser; anything else is not ours to hand on.
    if ((!url.starts_with("http://") && !url.starts_with("https://")) || !NSURL::URLWithString(url))
        return true;
    UIApplication::sharedApplication()->openURL(url);
    return true;
}
