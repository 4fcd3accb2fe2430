/*
 * Drives the form that writes a help post or a discussion, plus a variant that edits a stored one.
 * `helpType` 2 means a discussion throughout and changes the title, the type menu, the numbering
 * of `postType` and the fields of the request. Submitting checks the input, sends one request, and
 * the reply is handled through `onMain`: the stored post is updated first, then the delegate is
 * told, then the form pops itself. The edit variant runs the base setup and afterwards fills the
 * same widgets from the data centre.
 */
#include "ViewController/Function/TRHelpPostViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRReachability.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRHelpPostViewController, UIViewController);
TARVO_REGISTER_CLASS(TRHelpEditViewController, UIViewController);

namespace {
void alert(const std::string& title, const std::string& message)
{
    UIAlertView::make(title, message, {}, "确定")->show();
}

// Gate for submitting: 4 and negative values are refused, so the -1 left by a failed lookup in the
// edit form cannot be sent until a type is picked.
bool isAcceptedPostType(long type)
{
    return type == 0 || type == 1 || type == 2 || type == 3 || type == 5 || type == 6;
}
}

std::shared_ptr<TRHelpPostViewController> TRHelpPostViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpPostViewController>(new TRHelpPostViewController());
    controller->initWithNibName(nibName);
    return controller;
}

TRHelpPostViewController::~TRHelpPostViewController() = default;

std::vector<std::shared_ptr<TRURLRequest>> TRHelpPostViewController::allRequests() const
{
    return _pending.requests();
}

void TRHelpPostViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Cleared on each load, so the edit form has to set it after calling this method; set earlier,
    // it would be lost and the submit would leave out the post's id.
    isEditable = false;
    setupNavigationBar();
    TRScreenChrome::setupBackground(*this);
    setupWidgets();
}

void TRHelpPostViewController::setupNavigationBar()
{
    TRScreenChrome::setupNavigationBar(*this, helpType == 2 ? "发布讨论" : "发起供需");
    auto button = TRScreenChrome::barButton("取消", "button_title_function");
    if (auto background = UIImage::imageNamed("button_title_function"))
        button->setBackgroundImage(background->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch),
            UIControlStateNormal);
    button->setBackgroundImage(nullptr, UIControlStateHighlighted);
    button->addTarget(std::static_pointer_cast<TRHelpPostViewController>(sharedController()), &TRHelpPostViewController::back,
        UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(TRScreenChrome::barButtonItem(button));
}

void TRHelpPostViewController::setupWidgets()
{
    // Outlets are weak references, locked at each use; a widget that is absent is skipped rather
    // than dereferenced.
    if (auto card = cardImageView.lock())
        if (auto image = UIImage::imageNamed("bg_paper_card"))
            card->setImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    for (auto& line : lines)
        line->setBackgroundColor(UIColor::colorWithPatternImage(UIImage::imageNamed("line_dot")));
    if (auto submit = submitButton.lock())
        if (auto image = UIImage::imageNamed("button_tabbar_done"))
            submit->setBackgroundImage(image->resizableImageWithCapInsets(UIEdgeInsets { 18, 12, 18, 12 }, UIImageResizingModeStretch),
                UIControlStateNormal);
    auto self = std::static_pointer_cast<TRHelpPostViewController>(sharedController());
    if (auto field = titleTextField.lock())
        field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self));
    if (auto description = descriptionTextView.lock())
        description->setDelegate(std::static_pointer_cast<UITextViewDelegate>(self));
    if (helpType == 2) {
        if (auto label = emergencyLabel.lock())
            label->setText("极力推荐");
        // Runs the preset type through the menu path to get its title on the button. `selectType`
        // takes a row and adds one again, so a preset of 3 goes in as row 2 and `postType` stays
        // 3. Below 1 no type is preset and the button keeps its title.
        if (postType >= 1)
            selectType(postType - 1);
    }
}

void TRHelpPostViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// Picks the menu by kind: 7 for a discussion, 5 for `helpType` 0, 6 for the other help posts. The
// row it reports is turned into `postType` by `selectType`, so the menus' row order must match
// that numbering.
long TRHelpPostViewController::typeMenuVariant() const
{
    if (helpType == 2)
        return 7;
    return helpType == 0 ? 5 : 6;
}

void TRHelpPostViewController::onClickType()
{
    auto button = typeButton.lock();
    if (!button)
        return;
    // Turns the stored type back into a menu row, the reverse of `selectType`: a discussion of
    // type 1 highlights row 0, while a help post's type is the row itself. Anything negative
    // becomes -1, which is no row.
    long highlighted = helpType == 2 ? postType - 1 : postType;
    if (highlighted < 0)
        highlighted = -1;
    TRPopoverView::showPopoverWithIndex(typeMenuVariant(), button.get(), CGPointMake(31, 24), 1,
        std::static_pointer_cast<TRPopoverViewDelegate>(std::static_pointer_cast<TRHelpPostViewController>(sharedController())), highlighted);
}

void TRHelpPostViewController::setTypeTitle(const std::string& title)
{
    if (auto button = typeButton.lock()) {
        button->setTitle(title, UIControlStateNormal);
        button->setTitleColor(TRFunctionLook::rgb(49, 49, 49), UIControlStateNormal);
    }
}

// Discussion types count from 1 and help post types from 0, so row 0 gives `postType` 1 for a
// discussion and 0 for a help post. The same offset is undone in `onClickType` and `setupWidgets`;
// change all three together.
void TRHelpPostViewController::selectType(long row)
{
    if (helpType == 2) {
        postType = row + 1;
        setTypeTitle(Help::discussTypeStringWithType(static_cast<unsigned>(postType)));
    } else {
        postType = row;
        // The clamp keeps a negative row from wrapping to a huge unsigned value; a type without a
        // name gives an empty title.
        setTypeTitle(Help::typeStringWithType(static_cast<unsigned>(helpType), static_cast<unsigned>(std::max(0L, postType))).value_or(""));
    }
}

void TRHelpPostViewController::trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index)
{
    (void)popover;
    selectType(index);
}

void TRHelpPostViewController::onClickEmergency()
{
    isEmergency = !isEmergency;
    if (auto button = emergencyButton.lock())
        button->setSelected(isEmergency);
}

bool TRHelpPostViewController::textFieldShouldReturn(UITextField* textField)
{
    if (textField)
        textField->resignFirstResponder();
    return false;
}

bool TRHelpPostViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text)
{
    (void)range;
    // Matches a lone newline, as the return key sends it: the keyboard closes and the text stays
    // unchanged. Longer text that merely contains newlines, such as a paste, is let through.
    if (text == "\n") {
        if (textView)
            textView->resignFirstResponder();
        return false;
    }
    return true;
}

// The checks run in order and the first failure alerts and returns, so the user sees one message
// at a time and nothing is sent.
void TRHelpPostViewController::onClickSubmit()
{
    auto field = titleTextField.lock();
    auto description = descriptionTextView.lock();
    std::string title = field ? field->text() : std::string();
    std::string content = description ? description->text() : std::string();
    // Length is counted in UTF-16 units: 12 pass and 13 are refused, and a character outside the
    // basic plane, such as most emoji, counts as two.
    if (utf16Length(title) >= 13) {
        alert("提示", "标题长度请短于12字");
        return;
    }
    if (!isAcceptedPostType(postType)) {
        alert("提示", "请选择类型");
        return;
    }
    if (title.empty()) {
        alert("信息", "请填写标题");
        return;
    }
    if (content.empty()) {
        alert("信息", "请填写描述");
        return;
    }
    if (TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0) {
        alert("信息", "网络不可用");
        return;
    }
    auto request = TRAddHelpPostRequest::make();
    std::string userID = TRUtility::loggedinUserID();
    request->setUserID(userID);
    // The association is added only when the user is in the store and the value is a string;
    // otherwise the request goes out without it.
    if (auto user = TRDataCenter::mainCenter()->userWithIdentifier(userID))
        if (user->associationID().isString())
            request->setAssociationID(user->associationID().stringValue());
    request->setTitle(title);
    request->setContent(content);
    request->setIsEmergency(isEmergency);
    // A discussion has a single type, sent in both fields; a help post sends its kind and the
    // chosen type separately. With `helpType` 1 and `postType` 3 the fields are 1 and 3, while a
    // discussion of type 3 sends 3 and 3.
    if (helpType == 2) {
        request->setHelpType(static_cast<unsigned>(postType));
        request->setHelpTypeDetail(static_cast<unsigned>(postType));
        request->setIsDiscuss(true);
    } else {
        request->setHelpType(static_cast<unsigned>(helpType));
        request->setHelpTypeDetail(static_cast<unsigned>(postType));
        request->setIsDiscuss(false);
    }
    // The id is what ties the request to an existing post, so it is set only by the edit form.
    if (isEditable)
        request->setHelpID(helpID);
    request->setDelegate(std::static_pointer_cast<TRAddHelpPostRequestDelegate>(
        std::static_pointer_cast<TRHelpPostViewController>(sharedController())));
    _pending.send(request, true);
}

void TRHelpPostViewController::onMain(const TRURLRequest& request, std::function<void(TRHelpPostViewController&, Pending::Entry&)> work)
{
    // Passes a weak pointer, so a request still under way does not keep a closed form alive.
    Pending::onMain(std::weak_ptr<TRHelpPostViewController>(std::static_pointer_cast<TRHelpPostViewController>(sharedController())),
        &TRHelpPostViewController::_pending, request, std::move(work));
}

void TRHelpPostViewController::trAddHelpPostRequestDidReceiveJsonObject(TRAddHelpPostRequest& request, const Value& jsonObject)
{
    // Copied because the work runs later, when the referenced reply may be gone.
    Value body = jsonObject;
    onMain(request, [body](TRHelpPostViewController& self, Pending::Entry& pending) {
        // The store is updated before the delegate is called, so a delegate that reads the post
        // finds the saved values.
        self.didSavePost(*pending.request);
        // Stays empty unless the reply is a dictionary with a string `_id`; the delegate is told
        // of the success either way.
        std::optional<std::string> savedID;
        if (body.isDictionary() && body["_id"].isString())
            savedID = body["_id"].stringValue();
        if (auto delegate = self._delegate.lock())
            delegate->trHelpPostViewControllerSuccedPostHelp(&self, savedID);
        self.back();
        // Told on the screen the form goes back to, not as the form's own.
        UIAlertOwnerScope shownBelow(nullptr);
        alert("提示", kReviewMessage);
    });
}

// The form stays open with its text, so the user can submit again.
bool TRHelpPostViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    onMain(request, [](TRHelpPostViewController&, Pending::Entry&) {
        alert("信息", "网络不可用，发布失败");
    });
    return true;
}

// ---- Editing ----

std::shared_ptr<TRHelpEditViewController> TRHelpEditViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpEditViewController>(new TRHelpEditViewController());
    controller->initWithNibName(nibName);
    return controller;
}

void TRHelpEditViewController::viewDidLoad()
{
    TRHelpPostViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::blackColor());
    isEditable = true;
    showContentViaHelp();
}

void TRHelpEditViewController::showContentViaHelp()
{
    auto center = TRDataCenter::mainCenter();
    // A discussion is stored as one: looked up by its kind, never as a help post.
    help = helpType == 2 ? center->discussionWithIdentifier(helpID) : center->helpWithIdentifier(helpID);
    // Without a stored post the fields stay as they are, and -1 makes submit ask for a type.
    if (!help) {
        postType = -1;
        return;
    }
    // The stored kind replaces the one the form was opened with, so the menu and the request
    // follow the post. A discussion keeps 2, because its stored type holds the discussion type
    // instead.
    if (helpType != 2)
        helpType = static_cast<unsigned long>(TRFunctionLook::number(help->type()));
    postType = static_cast<long>(TRFunctionLook::number(help->typeDetail()));
    setTypeTitle(TRFunctionLook::helpTypeText(*help));
    if (auto field = titleTextField.lock())
        field->setText(TRFunctionLook::text(help->title()));
    if (auto description = descriptionTextView.lock())
        description->setText(TRFunctionLook::text(help->content()));
    isEmergency = help->isEmergency().boolValue();
    if (auto button = emergencyButton.lock())
        button->setSelected(isEmergency);
}

// Copies title, content, urgency and type from the request rather than from the widgets, which the
// user may have changed while it was under way. Does nothing when the lookup found no post.
void TRHelpEditViewController::didSavePost(const TRAddHelpPostRequest& sent)
{
    if (!help)
        return;
    help->setIdentifier(helpID);
    help->setTitle(sent.title().value_or(""));
    help->setContent(sent.content().value_or(""));
    help->setIsEmergency(sent.isEmergency());
    help->setType(static_cast<int64_t>(sent.helpType()));
    help->setTypeDetail(static_cast<int64_t>(postType));
    // Saved once, after all the fields are set, so the store is not written with a half-updated
    // post.
    TRDataCenter::mainCenter()->saveContext();
}
