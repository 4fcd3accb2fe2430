/*
 * Takes one text from the user, sends it and leaves the screen once a reply arrives. onClickSubmit
 * keeps the request in _req and puts up the HUD; either outcome hops to the main queue, and only
 * if its request is still the one in _req does it take the HUD down and clear _req. The
 * placeholder is a label laid inside the text view, which the editing callbacks show or hide
 * according to whether there is text.
 */
#include "ViewController/Setting/TRFeedbackViewController.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/HDProgressHUD.h"

TARVO_REGISTER_CLASS(TRFeedbackViewController, UIViewController);

std::shared_ptr<TRFeedbackViewController> TRFeedbackViewController::make()
{
    auto controller = std::shared_ptr<TRFeedbackViewController>(new TRFeedbackViewController());
    controller->initWithNibName("TRFeedbackViewController");
    return controller;
}

TRFeedbackViewController::~TRFeedbackViewController()
{
    // _req is null before the first send and again after a handled outcome, so there may be
    // nothing to detach.
    if (_req)
        _req->setDelegate({});
}

void TRFeedbackViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupNavigationBar();
    setupBackground();
    setupButtomView();
    setupWidget();
}

void TRFeedbackViewController::setupNavigationBar()
{
    TRScreenChrome::setupNavigationBar(*this, "意见反馈");
    // This screen's back button wears the function button's picture.
    auto button = TRScreenChrome::barButton("返回", "button_title_function");
    button->addTarget(std::static_pointer_cast<TRFeedbackViewController>(sharedController()), &TRFeedbackViewController::back,
        UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(TRScreenChrome::barButtonItem(button));
}

void TRFeedbackViewController::setupBackground() { TRScreenChrome::setupBackground(*this); }

void TRFeedbackViewController::setupButtomView()
{
    // The caps keep 18 points at the top and bottom and 12 at the sides unstretched, so the
    // corners hold their shape at any button size. Without the picture the button keeps the look
    // it has.
    if (auto submit = submitButton.lock())
        if (auto image = UIImage::imageNamed("button_tabbar_done"))
            submit->setBackgroundImage(image->resizableImageWithCapInsets(UIEdgeInsetsMake(18, 12, 18, 12), UIImageResizingModeStretch),
                UIControlStateNormal);
    if (auto card = cardImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
}

void TRFeedbackViewController::setupWidget()
{
    auto text = textView.lock();
    if (!text)
        return;
    // Negative insets pull the text up by 8 points and left by 4.
    text->setContentInset(UIEdgeInsetsMake(-8, -4, 0, 0));
    text->setDelegate(std::static_pointer_cast<UITextViewDelegate>(std::static_pointer_cast<TRFeedbackViewController>(sharedController())));
    // The editing callbacks use this label without a null check, so it must be created wherever
    // the text view's delegate is set. Its width gives back the 5 points of its offset: in a view
    // 300 wide it is 295 and ends at the right edge.
    _placeholderLabel = UILabel::make(CGRectMake(5, 0, text->frame().size.width - 5, 34));
    _placeholderLabel->setText("感谢您的意见反馈……");
    _placeholderLabel->setBackgroundColor(UIColor::clearColor());
    _placeholderLabel->setTextColor(UIColor::lightGrayColor());
    text->addSubview(_placeholderLabel);
}

void TRFeedbackViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Editing ----

void TRFeedbackViewController::textViewDidChange(UITextView* text) { _placeholderLabel->setHidden(text->hasText()); }

void TRFeedbackViewController::textViewDidEndEditing(UITextView* text)
{
    if (!text->hasText())
        _placeholderLabel->setHidden(false);
}

bool TRFeedbackViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* text, NSRange, const std::string& replacement)
{
    // The return key arrives as a replacement of "\n" and a paste as its whole text, so one search
    // covers both.
    if (replacement.find('\n') == std::string::npos)
        return true;
    text->resignFirstResponder();
    return false;
}

// ---- Sending ----

void TRFeedbackViewController::onClickSubmit()
{
    auto text = textView.lock();
    if (!text || !text->hasText())
        return;
    // A new request takes the place of the former one in _req, and an outcome of the former no
    // longer matches and is ignored.
    _req = TRFeedbackRequest::make();
    _req->setContent(text->text());
    // The delegate is set before the request is handed over, so that no outcome can come too early
    // to be delivered.
    _req->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(std::static_pointer_cast<TRFeedbackViewController>(sharedController())));
    TRSessionManager::defaultManager()->addURLRequest(_req);
    HDProgressHUD::showHUDAddedTo(view(), true);
}

void TRFeedbackViewController::trFeedbackRequestDidReceiveJsonObject(TRFeedbackRequest& request, const Value& jsonObject)
{
    NSLog("%@", jsonObject.description());
    std::weak_ptr<TRFeedbackViewController> weak = std::static_pointer_cast<TRFeedbackViewController>(sharedController());
    // Kept only as an identity to compare with _req and never dereferenced, because the request
    // may be gone when the block runs.
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent] {
        auto screen = weak.lock();
        if (!screen || screen->_req.get() != sent)
            return;
        HDProgressHUD::hideHUDForView(screen->view(), true);
        // With _req cleared, a second outcome of the same request would find no match.
        screen->_req = nullptr;
        // The reply's content is logged but not examined; its arrival is what closes the screen.
        screen->back();
    });
}

bool TRFeedbackViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRFeedbackViewController> weak = std::static_pointer_cast<TRFeedbackViewController>(sharedController());
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent] {
        auto screen = weak.lock();
        if (!screen || screen->_req.get() != sent)
            return;
        // The screen stays open with the text untouched, so the user can submit it again.
        TRScreenChrome::replyAlert(screen, "信息", "网络不可用，反馈失败!");
        HDProgressHUD::hideHUDForView(screen->view(), true);
        screen->_req = nullptr;
    });
    return true;
}
