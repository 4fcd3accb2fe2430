// UITabBar: a row of tab items with their images, titles and badges, over an optional
// background image; subviews added by the app (a red dot) stay on top.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <vector>

class UIImage;
class UITabBarItem;

class UITabBar final : public UIView {
public:
    static std::shared_ptr<UITabBar> make(CGRect frame = CGRectMake(0, 519, 320, 49));

    const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return _items; }
    void setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool animated = false);
    std::shared_ptr<UITabBarItem> selectedItem() const { return _selectedItem.lock(); }
    void setSelectedItem(const std::shared_ptr<UITabBarItem>& item);
    const std::shared_ptr<UIImage>& backgroundImage() const { return _backgroundImage; }
    void setBackgroundImage(std::shared_ptr<UIImage> image) { _backgroundImage = std::move(image); }
    std::shared_ptr<UIImage> selectionIndicatorImage() const { return _selectionIndicatorImage; }
    void setSelectionIndicatorImage(std::shared_ptr<UIImage> image) { _selectionIndicatorImage = std::move(image); }
    std::shared_ptr<UIColor> barTintColor() const { return _barTintColor; }
    void setBarTintColor(std::shared_ptr<UIColor> color) { _barTintColor = std::move(color); }
    // The tab controller's handler for a tapped item.
    void setSelectionHandler(std::function<void(size_t index)> handler) { _handler = std::move(handler); }
    // The rectangle of the item at index, in the bar's bounds.
    CGRect rectForItemAtIndex(size_t index) const;

    void drawRect(CGRect rect) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override { (void)touches; (void)event; }

private:
    UITabBar() = default;

    std::vector<std::shared_ptr<UITabBarItem>> _items;
    std::weak_ptr<UITabBarItem> _selectedItem;
    std::shared_ptr<UIImage> _backgroundImage;
    std::shared_ptr<UIImage> _selectionIndicatorImage;
    std::shared_ptr<UIColor> _barTintColor;
    std::function<void(size_t)> _handler;
};
