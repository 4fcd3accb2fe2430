// UINavigationBar: shows the top item's title (or title view), its left item or a back button
// titled by the previous item, and its right items, under the item's prompt line when it has
// one. Tapping the back button pops.
#pragma once

#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <map>

class UIImage;
class UINavigationItem;
class UIBarButtonItem;

enum UIBarMetrics { UIBarMetricsDefault = 0, UIBarMetricsLandscapePhone = 1 };

class UINavigationBar final : public UIView {
public:
    static std::shared_ptr<UINavigationBar> make(CGRect frame = CGRectMake(0, 20, 320, 44));

    // The items from the root to the top.
    void setItems(std::vector<std::shared_ptr<UINavigationItem>> items);
    std::shared_ptr<UINavigationItem> topItem() const { return _items.empty() ? nullptr : _items.back(); }
    std::shared_ptr<UINavigationItem> backItem() const { return _items.size() < 2 ? nullptr : _items[_items.size() - 2]; }
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIBarMetrics metrics);
    std::shared_ptr<UIImage> backgroundImageForBarMetrics(UIBarMetrics metrics) const;
    bool isTranslucent() const { return _translucent; }
    void setTranslucent(bool translucent) { _translucent = translucent; }
    UIBarStyle barStyle() const { return _barStyle; }
    void setBarStyle(UIBarStyle style) { _barStyle = style; setNeedsDisplay(); }
    std::shared_ptr<UIImage> shadowImage() const { return _shadowImage; }
    void setShadowImage(std::shared_ptr<UIImage> image) { _shadowImage = std::move(image); }
    std::shared_ptr<UIColor> barTintColor() const { return _barTintColor; }
    void setBarTintColor(std::shared_ptr<UIColor> color) { _barTintColor = std::move(color); }
    // Called when the back button is tapped.
    void setBackAction(std::function<void()> action) { _backAction = std::move(action); }
    // The views shown for the items, rebuilt by reloadItems.
    std::shared_ptr<UIView> backButton() const { return _backButton; }
    std::shared_ptr<UIView> titleView() const { return _titleView; }
    // The top item's prompt line, shown while the bar is tall enough for it (74 points).
    std::shared_ptr<UIView> promptView() const { return _promptView; }
    void reloadItems();
    // 74 points high while the top item has a prompt (back to 44 when it goes).
    CGSize sizeThatFits(CGSize size) const override;

    void drawRect(CGRect rect) override;

private:
    UINavigationBar() = default;
    std::shared_ptr<UIView> viewForItem(const std::shared_ptr<UIBarButtonItem>& item);

    std::vector<std::shared_ptr<UINavigationItem>> _items;
    std::map<unsigned, std::shared_ptr<UIImage>> _backgroundImages;
    bool _translucent { true };
    std::shared_ptr<UIColor> _barTintColor;
    UIBarStyle _barStyle { UIBarStyleDefault };
    std::shared_ptr<UIImage> _shadowImage;
    std::function<void()> _backAction;
    std::vector<std::shared_ptr<UIView>> _itemViews;
    std::shared_ptr<UIView> _backButton;
    std::shared_ptr<UIView> _titleView;
    std::shared_ptr<UIView> _promptView;
};
