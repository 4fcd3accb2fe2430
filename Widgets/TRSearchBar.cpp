/*
 * Builds the search field, its cancel button and a dark mask, then installs the bar as the table's
 * header. Editing events and text-change notifications choose the layout: an empty field being
 * edited gets the mask, a field with text leaves the table uncovered, and cancelling restores the
 * wide empty field. The mode methods only arrange views; the event handlers around them call the
 * delegate or reload the table. A tap on the mask and a tap on the cancel button take the same
 * path.
 */
#include "Widgets/TRSearchBar.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TRWidgetImages.h"

namespace {
constexpr CGRect kBarFrame { 0, 0, 320, 40 };
constexpr CGRect kWideFieldFrame { 16, 5, 288, 30 };
// The narrow field ends at 16 + 244 = 260, which leaves 7 points before the cancel button at 267.
constexpr CGRect kNarrowFieldFrame { 16, 5, 244, 30 };
constexpr CGRect kCancelShownFrame { 267, 5, 42, 30 };
// Starts at 330, past the bar's 320-point width, so the button slides in from the right as it
// fades in.
constexpr CGRect kCancelHiddenFrame { 330, 5, 42, 30 };
constexpr CGFloat kBarHeight = 40;
constexpr double kModeDuration = 0.2;
const char* const kPlaceholder = "姓名/行业/公司名";
const char* const kCancelTitle = "取消";

// A missing image gives nullptr, and the view is then set up without a picture.
std::shared_ptr<UIImage> resizable(const char* name, UIEdgeInsets caps)
{
    auto image = TRWidgetImageNamed(name);
    return image ? image->resizableImageWithCapInsets(caps, UIImageResizingModeStretch) : nullptr;
}
}

std::shared_ptr<TRSearchBar> TRSearchBar::initWitTableView(
    const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<UIViewController>& controller)
{
    return make(kBarFrame, tableView, controller);
}

std::shared_ptr<TRSearchBar> TRSearchBar::make(
    CGRect frame, const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<UIViewController>& controller)
{
    auto bar = std::shared_ptr<TRSearchBar>(new TRSearchBar());
    // The setup steps run here and not in the constructor because several need shared_from_this(),
    // which works only once a shared_ptr owns the bar. The table must be stored before them, as
    // the mask takes its frame from it.
    bar->initWithFrame(frame);
    bar->_controller = controller;
    bar->_tableView = tableView;
    bar->setupBackground();
    bar->setupMaskView();
    bar->setupTextField();
    bar->setupButton();
    bar->setupView();
    return bar;
}

TRSearchBar::~TRSearchBar() { NSNotificationCenter::defaultCenter()->removeObserver(this, UITextFieldTextDidChangeNotification); }

void TRSearchBar::setupBackground()
{
    _backgroundImageView = UIImageView::make(kBarFrame);
    _backgroundImageView->setImage(resizable("bg_search_2", { 3, 11, 3, 11 }));
    addSubview(_backgroundImageView);
}

void TRSearchBar::setupMaskView()
{
    // The table's frame now, less the bar's 40 points; it is never worked out again.
    CGRect r = tableView() ? tableView()->frame() : CGRectZero;
    // A table at y 0 and 460 high gives a mask at y 40 and 420 high, so the bar at the top stays
    // uncovered.
    r.origin.y += kBarHeight;
    r.size.height -= kBarHeight;
    _maskView = UIView::make(r);
    _maskView->setBackgroundColor(UIColor::darkGrayColor());
    _maskView->setAlpha(0.3);
    auto tap = UITapGestureRecognizer::make();
    tap->addTarget(std::static_pointer_cast<TRSearchBar>(shared_from_this()), &TRSearchBar::cancel);
    _maskView->addGestureRecognizer(tap);
}

void TRSearchBar::setupTextField()
{
    auto self = std::static_pointer_cast<TRSearchBar>(shared_from_this());
    _textField = UITextField::make(kWideFieldFrame);
    _textField->setBackground(resizable("bg_search", { 14, 29, 14, 29 }));
    auto indent = UIView::make({ 0, 0, 30, 30 });
    indent->setBackgroundColor(UIColor::clearColor());
    // The clear 30-point view on the left makes the text start further in.
    _textField->setLeftView(indent);
    _textField->setLeftViewMode(UITextFieldViewModeAlways);
    // The headless keyboard neither capitalises nor corrects, as the bar asks of it.
    _textField->setPlaceholder(kPlaceholder);
    _textField->setDelegate(self);
    _textField->setFont(UIFont::systemFontOfSize(14));
    _textField->setKeyboardType(UIKeyboardTypeDefault);
    addSubview(_textField);
    // The notification centre gets only a weak reference, so the registration does not keep the
    // bar alive. Locking it holds the bar for the length of the call.
    std::weak_ptr<TRSearchBar> weakSelf = self;
    NSNotificationCenter::defaultCenter()->addObserver(
        self,
        [weakSelf](const NSNotification&) {
            if (auto strong = weakSelf.lock())
                strong->textFieldDidChange();
        },
        UITextFieldTextDidChangeNotification, _textField);
}

void TRSearchBar::setupButton()
{
    _cancelButton = UIButton::buttonWithType(UIButtonTypeCustom);
    _cancelButton->setFrame(kCancelHiddenFrame);
    _cancelButton->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    _cancelButton->setTitleColor(UIColor::colorWithRed(162 / 255.0, 148 / 255.0, 139 / 255.0, 1), UIControlStateNormal);
    _cancelButton->setTitle(kCancelTitle, UIControlStateNormal);
    _cancelButton->setAlpha(0);
    _cancelButton->setBackgroundImage(resizable("button_title_function", { 14, 12, 14, 12 }), UIControlStateNormal);
    _cancelButton->addTarget(std::static_pointer_cast<TRSearchBar>(shared_from_this()), &TRSearchBar::cancel, UIControlEventTouchUpInside);
    addSubview(_cancelButton);
}

void TRSearchBar::setupView()
{
    setBackgroundColor(UIColor::clearColor());
    // The bar refers to the table weakly, so becoming its header creates no ownership cycle.
    if (auto table = tableView())
        table->setTableHeaderView(sharedView());
}

// Goes by the text and not by the layout: a focused but empty field does not count as searching.
bool TRSearchBar::isSearching() const { return !_textField->text().empty(); }

void TRSearchBar::animate(const std::function<void()>& body) { UIView::animateWithDuration(kModeDuration, body, [](bool) { }); }

// Used once there is text. The mask goes away so that the rows under it can be seen and touched.
void TRSearchBar::activeMode()
{
    animate([this] {
        _textField->setFrame(kNarrowFieldFrame);
        _cancelButton->setFrame(kCancelShownFrame);
        _cancelButton->setAlpha(1);
        hideMaskView();
    });
}

// Same layout as activeMode, but with the mask over the table, for a field that is being edited
// and still empty.
void TRSearchBar::readyMode()
{
    animate([this] {
        _textField->setFrame(kNarrowFieldFrame);
        _cancelButton->setFrame(kCancelShownFrame);
        _cancelButton->setAlpha(1);
        showMaskView();
    });
}

void TRSearchBar::inactiveMode()
{
    animate([this] {
        _cancelButton->setFrame(kCancelHiddenFrame);
        _cancelButton->setAlpha(0);
        // Clearing the text makes isSearching() false, so a table reloaded after this mode change
        // is no longer treated as searching.
        _textField->setText("");
        _textField->setFrame(kWideFieldFrame);
        _textField->resignFirstResponder();
        hideMaskView();
    });
}

void TRSearchBar::showMaskView()
{
    auto host = controller();
    auto table = tableView();
    if (!host || !table)
        return;
    // The mask goes into the controller's view, directly above the table, since its frame was
    // derived from the table's own frame. If either of the two is gone, no mask appears.
    host->view()->insertSubviewAboveSubview(_maskView, table.get());
}

void TRSearchBar::hideMaskView() { _maskView->removeFromSuperview(); }

void TRSearchBar::cancel(Object*)
{
    // Holds the bar until the end, in case the reload releases its last other owner. The other
    // handlers that take this reference do so for their delegate calls too.
    auto keep = sharedView();
    inactiveMode();
    if (auto table = tableView())
        table->reloadData();
}

void TRSearchBar::textFieldDidBeginEditing(UITextField*)
{
    auto keep = sharedView();
    // Returning to a field that already has text keeps the current layout, so no mask covers the
    // results.
    if (_textField->text().empty())
        readyMode();
    if (auto listener = delegate())
        listener->trSearchBarWillBeginEditing(this);
}

void TRSearchBar::textFieldDidEndEditing(UITextField*)
{
    if (auto listener = delegate())
        listener->trSearchBarWillEndEditing(this);
}

void TRSearchBar::textFieldDidChange()
{
    auto keep = sharedView();
    // One copy of the text both picks the mode and goes to the delegate. Deleting the last
    // character therefore brings the mask back and reports an empty string.
    std::string text = _textField->text();
    if (!text.empty())
        activeMode();
    else
        readyMode();
    // The screen filters before the table asks it again.
    if (auto listener = delegate())
        listener->trSearchBarTextDidChange(this, text);
    if (auto table = tableView())
        table->reloadData();
}

bool TRSearchBar::textFieldShouldReturn(UITextField*)
{
    auto keep = sharedView();
    // Return on an empty field closes the search. With text, only the keyboard leaves, and the
    // text and layout stay.
    if (_textField->text().empty())
        inactiveMode();
    _textField->resignFirstResponder();
    return true;
}
