/*
 * Builds and places the views for the top navigation item and paints the bar behind them. setItems
 * stores the items and calls reloadItems, which removes the views of the last round and lays out
 * prompt, left side, right side and title in that order, because the title gets the room the sides
 * leave. Title and prompt labels take their text and colour during that call, so a later change
 * needs another reload. drawRect paints only the background.
 */
#include "Platform/UIKit/UINavigationBar.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKitLocalizedString.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"

#include <algorithm>

std::shared_ptr<UINavigationBar> UINavigationBar::make(CGRect frame)
{
    auto bar = std::shared_ptr<UINavigationBar>(new UINavigationBar());
    bar->initWithFrame(frame);
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    return bar;
}

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items)
{
    _items = std::move(items);
    reloadItems();
}

void UINavigationBar::setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics)
{
    // A null image is stored as well; drawRect then uses the plain colour, as if none had been
    // set.
    _backgroundImages[metrics] = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UINavigationBar::backgroundImageForBarMetrics(UIBarMetrics metrics) const
{
    auto it = _backgroundImages.find(metrics);
    return it == _backgroundImages.end() ? nullptr : it->second;
}

void UINavigationBar::reloadItems()
{
    // Each view added below must also go into _itemViews, since this loop is what takes it off the
    // bar at the next reload.
    for (auto& view : _itemViews)
        view->removeFromSuperview();
    _itemViews.clear();
    _backButton = nullptr;
    _titleView = nullptr;
    _promptView = nullptr;
    auto top = topItem();
    if (!top)
        return;
    CGRect b = bounds();
    const CGFloat margin = 8;
    // A prompt takes a line of its own above the items, which keep the bar's usual 44 points.
    CGFloat itemsTop = 0;
    // With a prompt but less than 74 points of height, the items use the whole bar and no prompt
    // is shown.
    if (!top->prompt().empty() && b.size.height >= 74) {
        auto prompt = UILabel::make();
        prompt->setText(top->prompt());
        if (_barStyle != UIBarStyleDefault)
            prompt->setTextColor(UIColor::whiteColor());
        prompt->setFont(UIFont::systemFontOfSize(13));
        prompt->setTextAlignment(NSTextAlignmentCenter);
        prompt->setFrame(CGRectMake(margin, 7, std::max<CGFloat>(0, b.size.width - 2 * margin), 16));
        prompt->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        addSubview(prompt);
        _itemViews.push_back(prompt);
        _promptView = prompt;
        // A bar 74 points high puts the items at 30, which leaves them 44.
        itemsTop = b.size.height - 44;
    }
    // From here on b is the strip for the items and no longer the bar's bounds.
    b.origin.y = itemsTop;
    b.size.height -= itemsTop;
    // Left: the item's own, or a back button titled by the previous item.
    CGFloat left = margin;
    // Any left item of its own rules out the back button, even if no view results from it.
    if (!top->leftBarButtonItems().empty()) {
        for (auto& item : top->leftBarButtonItems())
            if (auto view = UIBarItemView(item)) {
                CGRect f = view->frame();
                // Centred in the strip: a view 30 high below a prompt, in a strip that starts at
                // 30 and is 44 high, gets y = 30 + (44 - 30) / 2 = 37.
                f.origin = { left, b.origin.y + (b.size.height - f.size.height) / 2 };
                view->setFrame(f);
                addSubview(view);
                _itemViews.push_back(view);
                left += f.size.width + margin;
            }
    } else if (auto back = backItem(); back && !top->hidesBackButton()) {
        // A back item set on the previous controller's item takes precedence over that item's
        // title; if the chosen text is empty, the kit's word for "Back" is used.
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
        if (title.empty())
            title = UIKitLocalizedString("Back");
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle("‹ " + title, UIControlStateNormal);
        button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
        // The spoken text leaves out the arrow sign that the visible title carries.
        button->setAccessibilityLabel(title);
        // The bar holds the button, so a strong reference inside the button's action would keep
        // the two alive together. The action also looks up _backAction at the tap, so it may be
        // set after the button is built.
        std::weak_ptr<UINavigationBar> weak = std::static_pointer_cast<UINavigationBar>(sharedView());
        button->addAction(UITargetAction::makeBlock("back", [weak](Object*) {
            if (auto bar = weak.lock(); bar && bar->_backAction)
                bar->_backAction();
        }),
            UIControlEventTouchUpInside);
        button->sizeToFit();
        CGRect f = button->frame();
        f.origin = { left, b.origin.y + (b.size.height - f.size.height) / 2 };
        button->setFrame(f);
        addSubview(button);
        _itemViews.push_back(button);
        _backButton = button;
        left += f.size.width + margin;
    }
    // Right items are placed from the edge inwards, so the first in the list ends up outermost.
    CGFloat right = b.size.width - margin;
    for (auto& item : top->rightBarButtonItems())
        if (auto view = UIBarItemView(item)) {
            CGRect f = view->frame();
            right -= f.size.width;
            f.origin = { right, b.origin.y + (b.size.height - f.size.height) / 2 };
            view->setFrame(f);
            addSubview(view);
            _itemViews.push_back(view);
            right -= margin;
        }
    std::shared_ptr<UIView> title = top->titleView();
    if (!title) {
        auto label = UILabel::make();
        label->setText(top->title());
        // A black bar shows its title in white.
        if (_barStyle != UIBarStyleDefault)
            label->setTextColor(UIColor::whiteColor());
        label->setFont(UIFont::boldSystemFontOfSize(17));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->sizeToFit();
        title = label;
    }
    CGRect f = title->frame();
    // The title is centred on the whole bar, so the tighter side sets the room for both halves.
    // With a width of 320, left at 80 and right at 270, it is min(160 - 80, 270 - 160) * 2 = 160.
    // Items that reach past the middle leave zero.
    CGFloat room = std::max<CGFloat>(0, std::min(b.size.width / 2 - left, right - b.size.width / 2) * 2);
    f.size.width = std::min(f.size.width, room);
    f.origin = { (b.size.width - f.size.width) / 2, b.origin.y + (b.size.height - f.size.height) / 2 };
    title->setFrame(f);
    addSubview(title);
    _itemViews.push_back(title);
    _titleView = title;
}

void UINavigationBar::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    // A bar right under the status bar extends its background up behind it, so content scrolled
    // under the bar never shows through the status bar.
    CGRect b = bounds();
    CGRect barFrame = UIApplication::sharedApplication()->statusBarFrame();
    // The smaller side is the thickness of the status bar, whichever way its frame is turned.
    CGFloat statusBar = std::min(barFrame.size.width, barFrame.size.height);
    CGRect background = b;
    // Applies only when the bar's top lies exactly at the status bar's lower edge. With 20 points
    // the background then starts at -20, and a 44-point bar paints 64.
    if (window() && statusBar > 0 && convertRectToView(b, nullptr).origin.y == statusBar)
        background = CGRectMake(b.origin.x, b.origin.y - statusBar, b.size.width, b.size.height + statusBar);
    // A tint colour wins over the style; without one, a style other than the default is black, and
    // partly see-through while the bar is translucent.
    auto color = _barTintColor ? _barTintColor->CGColor()
        : _barStyle != UIBarStyleDefault ? CGColor::gray(0, _translucent ? 0.6 : 1)
                                          : CGColor::gray(0.97, 1);
    if (auto image = backgroundImageForBarMetrics(UIBarMetricsDefault)) {
        // An image as tall as bar and status bar together covers both; a bar-high one only the bar.
        if (image->size().height < background.size.height) {
            // The colour fills the whole area first, so the part behind the status bar is covered
            // when the image is held to the bar itself.
            context->setFillColorWithColor(color);
            context->fillRect(background);
            background = b;
        }
        image->drawInRect(*context, background);
        // With an image the bar gets no hairline at its lower edge.
        return;
    }
    context->setFillColorWithColor(color);
    context->fillRect(background);
    context->setFillColorWithColor(CGColor::gray(0.7, 1));
    context->fillRect(CGRectMake(0, bounds().size.height - 0.5, bounds().size.width, 0.5));
}

CGSize UINavigationBar::sizeThatFits(CGSize) const
{
    // Only a prompt changes what the bar asks for; without one it keeps its size as before.
    auto item = topItem();
    // A height of exactly 74 is taken as left over from a prompt and goes back to 44; any other
    // height is kept.
    if (!item || item->prompt().empty())
        return CGSizeMake(bounds().size.width, bounds().size.height == 74 ? 44 : bounds().size.height);
    return CGSizeMake(bounds().size.width, 74);
}
