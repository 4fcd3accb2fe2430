// UITabBarItem: a tab's title, images, image insets and badge.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/UIGeometry.h"

#include <memory>
#include <string>

class UIImage;

// Plain data for one tab, shared between a controller and its bar. UITabBar reads these values
// while drawing, so a change shows at the bar's next draw.
class UITabBarItem final : public Object {
public:
    // The constructor is private, so items are made here and are held by shared pointers from the
    // start.
    static std::shared_ptr<UITabBarItem> make(std::string title = "", std::shared_ptr<UIImage> image = nullptr,
        std::shared_ptr<UIImage> selectedImage = nullptr)
    {
        auto item = std::shared_ptr<UITabBarItem>(new UITabBarItem());
        item->_title = std::move(title);
        item->_image = std::move(image);
        item->_selectedImage = std::move(selectedImage);
        return item;
    }
    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    const std::shared_ptr<UIImage>& image() const { return _image; }
    void setImage(std::shared_ptr<UIImage> image) { _image = std::move(image); }
    const std::shared_ptr<UIImage>& selectedImage() const { return _selectedImage; }
    // When this is null, the bar draws the normal image for the selected tab too.
    void setSelectedImage(std::shared_ptr<UIImage> image) { _selectedImage = std::move(image); }
    UIEdgeInsets imageInsets() const { return _imageInsets; }
    // Applied to the rectangle the image is drawn in. Top 6 with bottom -6 moves the image down 6
    // points and keeps its size; positive insets on both sides shrink it.
    void setImageInsets(UIEdgeInsets insets) { _imageInsets = insets; }
    // Empty: no badge.
    const std::string& badgeValue() const { return _badgeValue; }
    void setBadgeValue(std::string value) { _badgeValue = std::move(value); }
    long tag() const { return _tag; }
    void setTag(long tag) { _tag = tag; }
    bool isEnabled() const { return _enabled; }
    // A disabled item ignores taps, but the bar draws it like an enabled one.
    void setEnabled(bool enabled) { _enabled = enabled; }

private:
    UITabBarItem() = default;
    std::string _title;
    std::shared_ptr<UIImage> _image;
    std::shared_ptr<UIImage> _selectedImage;
    UIEdgeInsets _imageInsets;
    std::string _badgeValue;
    long _tag { 0 };
    bool _enabled { true };
};
