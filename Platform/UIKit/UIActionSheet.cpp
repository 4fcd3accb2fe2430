#include "Platform/UIKit/UIActionSheet.h"

#include "Platform/UIKit/UIApplication.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIWindow.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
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
    auto it = std::find(_buttons.begin(), _buttons.end(), title);
    return it == _buttons.end() ? -1 : long(it - _buttons.begin());
}

void UIActionSheet::showFromToolbar(const std::shared_ptr<UIView>& toolbar)
{
    if (!toolbar || toolbar->isHidden())
        return;
    showInView(toolbar);
}

void UIActionSheet::showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool)
{
    _anchorItem = item;
    auto window = UIApplication::sharedApplication()->keyWindow();
    showInView(window ? std::static_pointer_cast<UIView>(window) : nullptr);
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view)
{
    auto self = std::static_pointer_cast<UIActionSheet>(sharedView());
    sheetLog().push_back(self);
    _visible = true;
    UIWindow* window = view ? view->window() : nullptr;
    if (!window)
        return;
    CGRect screen = window->bounds();
    setFrame(screen);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    CGFloat rowHeight = 44, width = screen.size.width - 16;
    CGFloat height = rowHeight * _buttons.size() + (_title.empty() ? 0 : 40) + 16;
    CGFloat y = screen.size.height - height;
    std::weak_ptr<UIActionSheet> weak = self;
    if (!_title.empty()) {
        auto label = UILabel::make(CGRectMake(8, y, width, 40));
        label->setText(_title);
        label->setFont(UIFont::systemFontOfSize(13));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        addSubview(label);
        y += 40;
    }
    for (size_t i = 0; i < _buttons.size(); ++i) {
        if (long(i) == _cancelButtonIndex)
            y += 8;
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(_buttons[i], UIControlStateNormal);
        if (long(i) == _destructiveButtonIndex)
            button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
        button->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        button->setFrame(CGRectMake(8, y, width, rowHeight - 1));
        long index = long(i);
        button->addAction(UITargetAction::makeBlock("sheetButton", [weak, index](Object*) {
            if (auto sheet = weak.lock())
                sheet->tapButtonAtIndex(index);
        }),
            UIControlEventTouchUpInside);
        addSubview(button);
        y += rowHeight;
    }
    window->addSubview(self);
}

void UIActionSheet::dismissWithClickedButtonIndex(long buttonIndex, bool)
{
    if (!_visible)
        return;
    auto self = sharedView();
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->actionSheetWillDismissWithButtonIndex(this, buttonIndex);
    _visible = false;
    removeFromSuperview();
    if (delegate)
        delegate->actionSheetDidDismissWithButtonIndex(this, buttonIndex);
}

void UIActionSheet::tapButtonAtIndex(long buttonIndex)
{
    if (!_visible || buttonIndex < 0 || buttonIndex >= long(_buttons.size()))
        return;
    auto self = sharedView();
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
void UIActionSheet::clearLog() { sheetLog().clear(); }
