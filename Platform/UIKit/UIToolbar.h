// UIToolbar: bar button items in a row; flexible spaces share the room left over.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <vector>

class UIBarButtonItem;
class UIColor;
class UIImage;

// A bar's style: a black style draws the bar dark over no ground of its own (translucent: what lies
// behind shows through, dimmed).
enum UIBarStyle { UIBarStyleDefault = 0, UIBarStyleBlack = 1, UIBarStyleBlackTranslucent = 2 };

// Open to subclasses: bars that build their own items override initWithFrame and drawRect. Items'
// views take the bar's tint once added. The default style's light ground is the view's background
// colour, which the black styles take away (a background colour set by the caller stays).
class UIToolbar : public UIView {
public:
    static std::shared_ptr<UIToolbar> make(CGRect frame = CGRectMake(0, 0, 320, 44));

    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return _items; }
    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
    void setBackgroundImage(std::shared_ptr<UIImage> image) { _backgroundImage = std::move(image); }
    const std::shared_ptr<UIImage>& backgroundImage() const { return _backgroundImage; }
    UIBarStyle barStyle() const { return _barStyle; }
    void setBarStyle(UIBarStyle style);
    std::shared_ptr<UIColor> barTintColor() const { return _barTintColor; }
    void setBarTintColor(std::shared_ptr<UIColor> color) { _barTintColor = std::move(color); setNeedsDisplay(); }
    // The view shown for each item, in order (custom views as given).
    const std::vector<std::shared_ptr<UIView>>& itemViews() const { return _itemViews; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

protected:
    UIToolbar() = default;
    void initWithFrame(CGRect frame) override;

private:
    std::vector<std::shared_ptr<UIBarButtonItem>> _items;
    std::vector<std::shared_ptr<UIView>> _itemViews;
    std::shared_ptr<UIImage> _backgroundImage;
    UIBarStyle _barStyle { UIBarStyleDefault };
    std::shared_ptr<UIColor> _barTintColor;
    std::shared_ptr<UIColor> _ground; // the default style's light ground
    bool _groundRemoved { false }; // a black style took the ground away
};

// The view a bar shows for an item: its custom view, or a button sending the item's action.
std::shared_ptr<UIView> UIBarItemView(const std::shared_ptr<UIBarButtonItem>& item);
