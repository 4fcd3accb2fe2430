/*
 * Draws a row of tabs in a single pass and turns a lifted finger into a tab index. The items, the
 * selected item and the background are plain state that drawRect reads, with no subview per tab.
 * Drawing and hit testing both take their geometry from rectForItemAtIndex, so they agree on where
 * a tab lies. A tap does not change the selection here: the bar calls its handler, and whoever set
 * that handler decides and then sets the selected item.
 */
#include "Platform/UIKit/UITabBar.h"

#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

std::shared_ptr<UITabBar> UITabBar::make(CGRect frame)
{
    auto bar = std::shared_ptr<UITabBar>(new UITabBar());
    bar->initWithFrame(frame);
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    return bar;
}

void UITabBar::setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool)
{
    _items = std::move(items);
    setNeedsDisplay();
}

void UITabBar::setSelectedItem(const std::shared_ptr<UITabBarItem>& item)
{
    _selectedItem = item;
    setNeedsDisplay();
}

CGRect UITabBar::rectForItemAtIndex(size_t index) const
{
    CGRect b = bounds();
    // The empty case avoids a division by zero. Four items in a 320-point bar get 80 points each,
    // so index 2 starts at x 160.
    CGFloat width = _items.empty() ? b.size.width : b.size.width / _items.size();
    return CGRectMake(b.origin.x + width * index, b.origin.y, width, b.size.height);
}

void UITabBar::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    if (_backgroundImage) {
        _backgroundImage->drawInRect(*context, bounds());
    } else {
        context->setFillColorWithColor(_barTintColor ? _barTintColor->CGColor() : CGColor::gray(0.97, 1));
        context->fillRect(bounds());
        context->setFillColorWithColor(CGColor::gray(0.7, 1));
        context->fillRect(CGRectMake(0, 0, bounds().size.width, 0.5));
    }
    // The bar holds the selected item weakly. Once the item is gone this is null, which matches
    // none of the tabs, so all are drawn unselected.
    auto selected = _selectedItem.lock();
    auto font = UIFont::systemFontOfSize(10);
    for (size_t i = 0; i < _items.size(); ++i) {
        auto& item = _items[i];
        CGRect r = rectForItemAtIndex(i);
        bool isSelected = item == selected;
        auto image = isSelected && item->selectedImage() ? item->selectedImage() : item->image();
        if (image) {
            CGSize s = image->size();
            // Centred in the tab, 4 points below its top: an image 30 points wide in a tab from x
            // 80 to 160 starts at x 105. The item's insets then adjust this rectangle.
            CGRect ir = CGRectMake(CGRectGetMidX(r) - s.width / 2, r.origin.y + 4, s.width, s.height);
            image->drawInRect(*context, UIEdgeInsetsInsetRect(ir, item->imageInsets()));
        }
        if (!item->title().empty()) {
            context->setFillColorWithColor(isSelected ? UIView::defaultTintColor()->CGColor() : CGColor::gray(0.57, 1));
            CGSize ts = sizeWithFont(item->title(), font);
            ::drawInRect(item->title(), CGRectMake(CGRectGetMidX(r) - ts.width / 2, CGRectGetMaxY(r) - ts.height - 2, ts.width, ts.height),
                font, NSLineBreakByClipping, NSTextAlignmentCenter);
        }
        if (!item->badgeValue().empty()) {
            CGSize ts = sizeWithFont(item->badgeValue(), font);
            // Never narrower than it is high: text 6 points wide keeps an 18-point circle, text 20
            // points wide gives an ellipse 28 points wide.
            CGFloat w = std::max<CGFloat>(18, ts.width + 8);
            CGRect badge = CGRectMake(CGRectGetMidX(r) + 6, r.origin.y + 2, w, 18);
            context->setFillColorWithColor(CGColor::rgb(1, 0.23, 0.19, 1));
            context->fillEllipseInRect(badge);
            context->setFillColorWithColor(CGColor::gray(1, 1));
            ::drawInRect(item->badgeValue(), CGRectMake(badge.origin.x + (w - ts.width) / 2, badge.origin.y + (18 - ts.height) / 2,
                                                 ts.width, ts.height),
                font, NSLineBreakByClipping, NSTextAlignmentCenter);
        }
    }
}

void UITabBar::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    if (touches.empty() || _items.empty())
        return;
    CGPoint p = touches.front()->locationInView(this);
    for (size_t i = 0; i < _items.size(); ++i)
        if (CGRectContainsPoint(rectForItemAtIndex(i), p) && _items[i]->isEnabled() && _handler) {
            // The handler may drop the last outside reference to the bar, so this one keeps it
            // alive until the call returns.
            auto keep = sharedView();
            _handler(i);
            return;
        }
}
