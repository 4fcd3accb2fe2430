/*
 * Builds a sheet's list of button titles, shows it as a dimmed, window-sized view with rows along
 * the bottom, and reports the chosen index to the delegate. Showing records the sheet in a shared
 * log and marks it visible before looking for a window, so a sheet shown without one can still be
 * listed, tapped and dismissed. A tap reports the click and then goes through the common
 * dismissal, which clears the visible mark.
 */
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIStandInView.h"

#include "Platform/UIKit/UIApplication.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
// The log holds strong references, so a shown sheet stays alive until the log is cleared, even
// after its dismissal.
std::vector<std::shared_ptr<UIActionSheet>>& sheetLog()
{
    static std::vector<std::shared_ptr<UIActionSheet>> log;
    return log;
}
}

std::shared_ptr<UIActionSheet> UIActionSheet::make(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
    std::string cancelButtonTitle, std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
{
    auto sheet = std::shared_ptr<UIActionSheet>(new UIActionSheet());
    sheet->initWithFrame(CGRectZero);
    sheet->_title = std::move(title);
    sheet->_delegate = std::move(delegate);
    // Indices follow the order of insertion: destructive, others, cancel. With "Delete", "A", "B"
    // and "Cancel" they are 0, 1, 2 and 3; without "Delete" the first other button moves to 0. An
    // empty title adds no button and leaves its index field untouched.
    if (!destructiveButtonTitle.empty()) {
        sheet->_destructiveButtonIndex = 0;
        sheet->_buttons.push_back(std::move(destructiveButtonTitle));
    }
    if (!otherButtonTitles.empty())
        sheet->_firstOtherButtonIndex = long(sheet->_buttons.size());
    for (auto& other : otherButtonTitles)
        sheet->_buttons.push_back(std::move(other));
    if (!cancelButtonTitle.empty()) {
        sheet->_cancelButtonIndex = long(sheet->_buttons.size());
        sheet->_buttons.push_back(std::move(cancelButtonTitle));
    }
    return sheet;
}

std::string UIActionSheet::buttonTitleAtIndex(long index) const
{
    return index >= 0 && index < long(_buttons.size()) ? _buttons[size_t(index)] : "";
}

long UIActionSheet::indexOfButtonWithTitle(const std::string& title) const
{
    // With duplicate titles the first index wins; -1 means no match.
    auto it = std::find(_buttons.begin(), _buttons.end(), title);
    return it == _buttons.end() ? -1 : long(it - _buttons.begin());
}

void UIActionSheet::showFromToolbar(const std::shared_ptr<UIView>& toolbar)
{
    // Returns before anything is logged, so a missing or hidden toolbar leaves the sheet not
    // visible.
    if (!toolbar || toolbar->isHidden())
        return;
    showInView(toolbar);
}

void UIActionSheet::showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool)
{
    _anchorItem = item;
    auto window = UIApplication::sharedApplication()->keyWindow();
    // Without a key window the null view still logs the sheet and marks it visible; only the
    // drawing is skipped.
    showInView(window ? std::static_pointer_cast<UIView>(window) : nullptr);
}

// How long a sheet takes to come and go on screen.
static constexpr double kSheetSeconds = 0.3;

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view)
{
    auto self = std::static_pointer_cast<UIActionSheet>(sharedView());
    sheetLog().push_back(self);
    _visible = true;
    UIWindow* window = view ? view->window() : nullptr;
    if (!window)
        return;
    setFrame(window->bounds());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    // Showing again rebuilds the content from scratch. The loop walks a copy because removal
    // changes the list of subviews.
    for (auto subview : std::vector(subviews()))
        subview->removeFromSuperview();
    // The title and the rows above the cancel button scroll when the window is too short for them.
    _rows = UIScrollView::make();
    _rows->setShowsHorizontalScrollIndicator(false);
    addSubview(_rows);
    std::weak_ptr<UIActionSheet> weak = self;
    if (!_title.empty()) {
        _titleLabel = UILabel::make(CGRectZero);
        _titleLabel->setText(_title);
        _titleLabel->setFont(UIFont::systemFontOfSize(13));
        _titleLabel->setTextAlignment(NSTextAlignmentCenter);
        _titleLabel->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        _rows->addSubview(_titleLabel);
    }
    _buttonViews.clear();
    for (size_t i = 0; i < _buttons.size(); ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(_buttons[i], UIControlStateNormal);
        if (long(i) == _destructiveButtonIndex)
            button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
        button->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        long index = long(i);
        // The sheet owns its buttons through the view tree, so the action holds it weakly; a
        // strong capture would form a cycle.
        button->addAction(UITargetAction::makeBlock("sheetButton", [weak, index](Object*) {
            if (auto sheet = weak.lock())
                sheet->tapButtonAtIndex(index);
        }),
            UIControlEventTouchUpInside);
        // Cancel sits outside the scroll view, so it stays in reach while the other rows scroll.
        if (index == _cancelButtonIndex)
            addSubview(button);
        else
            _rows->addSubview(button);
        _buttonViews.push_back(button);
    }
    window->addSubview(self);
    // Layout must run first: the centres read below are the resting places the animation returns
    // to.
    layoutIfNeeded();
    // On screen the dimming fades in and the rows rise from below the window.
    CGFloat rise = bounds().size.height;
    std::vector<std::pair<std::shared_ptr<UIView>, CGPoint>> rising;
    for (auto& subview : subviews())
        rising.push_back({ subview, subview->center() });
    // Sets the starting state, clear and one sheet height lower, without animating it, so that the
    // block after it animates only the way up.
    UIView::performWithoutAnimation([&] {
        setBackgroundColor(UIColor::colorWithWhite(0, 0));
        for (auto& [subview, center] : rising)
            subview->setCenter({ center.x, center.y + rise });
    });
    UIView::animateWithDuration(kSheetSeconds, [&] {
        setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
        for (auto& [subview, center] : rising)
            subview->setCenter(center);
    });
}

// Rows rise from the window's bottom edge, the cancel button last, apart by 8 points; laid out
// from the bounds each pass, so a turn puts the sheet along the new bottom edge.
void UIActionSheet::layoutSubviews()
{
    // The scroll view exists only once the sheet was shown in a window; before that there is
    // nothing to place.
    UIView::layoutSubviews();
    if (!_rows)
        return;
    CGRect screen = bounds();
    CGFloat rowHeight = 44, width = screen.size.width - 16;
    bool hasCancel = _cancelButtonIndex >= 0 && _cancelButtonIndex < long(_buttonViews.size());
    CGFloat cancelHeight = hasCancel ? rowHeight + 8 : 0;
    CGFloat rowsHeight = rowHeight * CGFloat(_buttonViews.size() - (hasCancel ? 1 : 0)) + (_titleLabel ? 40 : 0);
    CGFloat bottom = screen.size.height - 16 + (hasCancel ? 8 : 0);
    // Caps the visible height of the rows. In a 320 by 568 window with a title, three rows and
    // cancel, rowsHeight is 3 * 44 + 40 = 172 and bottom is 560. If 172 fits under the cap, the
    // rows span 336 to 508 and cancel starts at 516. When the cap is lower, the content size keeps
    // the full 172 and the rest scrolls.
    CGFloat shown = std::max<CGFloat>(0, std::min(rowsHeight, bottom - cancelHeight - kTopMargin));
    CGFloat y = 0;
    if (_titleLabel) {
        _titleLabel->setFrame(CGRectMake(8, y, width, 40));
        y += 40;
    }
    for (size_t i = 0; i < _buttonViews.size(); ++i) {
        if (long(i) == _cancelButtonIndex)
            continue;
        _buttonViews[i]->setFrame(CGRectMake(8, y, width, rowHeight - 1));
        y += rowHeight;
    }
    _rows->setFrame(CGRectMake(0, bottom - cancelHeight - shown, screen.size.width, shown));
    _rows->setContentSize({ screen.size.width, rowsHeight });
    if (hasCancel)
        _buttonViews[size_t(_cancelButtonIndex)]->setFrame(CGRectMake(8, bottom - rowHeight, width, rowHeight - 1));
}

void UIActionSheet::dismissWithClickedButtonIndex(long buttonIndex, bool)
{
    if (!_visible)
        return;
    // Keeps the sheet alive through the delegate calls and its removal, either of which may drop
    // the last other reference.
    auto self = sharedView();
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->actionSheetWillDismissWithButtonIndex(this, buttonIndex);
    // Cleared after the will call and before the did call, so a dismissal from within the did call
    // returns at once.
    _visible = false;
    // It fades out on screen, though it leaves the window now.
    if (UIWindow* window = this->window()) {
        auto standIn = UIStandInView::standIn(self, window->sharedView(), this, kSheetSeconds);
        UIView::animateWithDuration(kSheetSeconds, [&] { standIn->setAlpha(0); });
    }
    removeFromSuperview();
    if (delegate)
        delegate->actionSheetDidDismissWithButtonIndex(this, buttonIndex);
}

void UIActionSheet::tapButtonAtIndex(long buttonIndex)
{
    if (!_visible || buttonIndex < 0 || buttonIndex >= long(_buttons.size()))
        return;
    auto self = sharedView();
    // The delegate may dismiss the sheet from this call; the dismissal below then finds it no
    // longer visible and does nothing, so the will and did calls are not repeated.
    if (auto delegate = _delegate.lock())
        delegate->actionSheetClickedButtonAtIndex(this, buttonIndex);
    dismissWithClickedButtonIndex(buttonIndex, true);
}

std::vector<std::shared_ptr<UIActionSheet>> UIActionSheet::visibleSheets()
{
    std::vector<std::shared_ptr<UIActionSheet>> result;
    for (auto& sheet : sheetLog())
        if (sheet->_visible)
            result.push_back(sheet);
    return result;
}

const std::vector<std::shared_ptr<UIActionSheet>>& UIActionSheet::log() { return sheetLog(); }
// Forgets the sheets without dismissing them: one still on screen stays there but is no longer
// found by visibleSheets.
void UIActionSheet::clearLog() { sheetLog().clear(); }
