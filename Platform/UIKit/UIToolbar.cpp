/*
 * Turns bar button items into views and sets them in one row. setItems builds the views through
 * UIBarItemView and keeps _itemViews index for index with _items, null where an item only takes up
 * room; layoutSubviews walks both lists together. The ground is either the view's background
 * colour, which setBarStyle takes away and gives back, or what drawRect paints.
 */
#include "Platform/UIKit/UIToolbar.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"

std::shared_ptr<UIView> UIBarItemView(const std::shared_ptr<UIBarButtonItem>& item)
{
    if (item->customView())
        return item->customView();
    if (item->isFlexibleSpace() || item->systemItem() == UIBarButtonSystemItemFixedSpace)
        return nullptr;
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    button->setTitle(item->displayTitle(), UIControlStateNormal);
    if (item->image())
        button->setImage(item->image(), UIControlStateNormal);
    if (item->style() == UIBarButtonItemStyleDone)
        button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    else
        button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    if (item->tintColor())
        button->setTintColor(item->tintColor());
    button->setEnabled(item->isEnabled());
    button->setAccessibilityLabel(item->displayTitle());
    // Held weakly, so a button that outlives its item sends nothing.
    std::weak_ptr<UIBarButtonItem> weak = item;
    button->addAction(UITargetAction::makeBlock("barItem", [weak](Object*) {
        if (auto item = weak.lock())
            item->sendAction();
    }),
        UIControlEventTouchUpInside);
    button->sizeToFit();
    CGRect f = button->frame();
    // The item's width is a minimum: a title fitted to 40 gives 50, or 80 when the item asks for
    // 80.
    f.size.width = std::max<CGFloat>(f.size.width + 10, item->width());
    f.size.height = 30;
    button->setFrame(f);
    return button;
}

std::shared_ptr<UIToolbar> UIToolbar::make(CGRect frame)
{
    auto bar = std::shared_ptr<UIToolbar>(new UIToolbar());
    bar->initWithFrame(frame);
    return bar;
}

void UIToolbar::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    _ground = UIColor::colorWithWhite(0.97, 1);
    setBackgroundColor(_ground);
}

void UIToolbar::setBarStyle(UIBarStyle style)
{
    _barStyle = style;
    auto background = backgroundColor();
    // Compares pointers, so a colour set by the caller stays even when it looks the same.
    // _groundRemoved keeps the default style from filling in a background the caller had cleared.
    if (style != UIBarStyleDefault && background == _ground) {
        setBackgroundColor(nullptr);
        _groundRemoved = true;
    } else if (style == UIBarStyleDefault && !background && _groundRemoved) {
        setBackgroundColor(_ground);
        _groundRemoved = false;
    }
    setNeedsDisplay();
}

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool)
{
    // The old views leave first, so a custom view used again in the new items is simply added back
    // below.
    for (auto& view : _itemViews)
        if (view)
            view->removeFromSuperview();
    _items = std::move(items);
    _itemViews.clear();
    for (auto& item : _items) {
        auto view = UIBarItemView(item);
        _itemViews.push_back(view);
        if (view)
            addSubview(view);
    }
    setNeedsLayout();
}

void UIToolbar::layoutSubviews()
{
    CGRect b = bounds();
    const CGFloat margin = 8;
    CGFloat used = 0;
    size_t flexible = 0;
    for (size_t i = 0; i < _items.size(); ++i) {
        if (_items[i]->isFlexibleSpace())
            ++flexible;
        else if (_itemViews[i])
            used += _itemViews[i]->frame().size.width;
        else
            used += _items[i]->width();
    }
    // One margin before each item and one after the last. With a width of 320 and a flexible space
    // between two 50-wide buttons, used is 100, gaps 32 and spare 188; the second button starts at
    // 262 and ends at 312, 8 from the edge.
    CGFloat gaps = _items.empty() ? 0 : margin * (_items.size() + 1);
    CGFloat spare = std::max<CGFloat>(0, b.size.width - used - gaps);
    CGFloat x = margin;
    for (size_t i = 0; i < _items.size(); ++i) {
        if (_items[i]->isFlexibleSpace()) {
            // Never divides by zero, since the first loop counted this item.
            x += spare / flexible + margin;
            continue;
        }
        if (auto view = _itemViews[i]) {
            CGRect f = view->frame();
            f.origin = { x, (b.size.height - f.size.height) / 2 };
            view->setFrame(f);
            x += f.size.width + margin;
        } else {
            x += _items[i]->width() + margin;
        }
    }
}

void UIToolbar::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    if (_backgroundImage)
        _backgroundImage->drawInRect(*context, bounds());
    else if (_barStyle != UIBarStyleDefault) {
        // A black bar, see-through when translucent.
        context->setRGBFillColor(0, 0, 0, _barStyle == UIBarStyleBlackTranslucent ? 0.6 : 1);
        context->fillRect(bounds());
    }
}
