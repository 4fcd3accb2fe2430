// Bar items: UIBarButtonItem (title, image, system item, custom view, flexible space) with its
// target-action, as navigation bars and toolbars show them.
#pragma once

#include "Platform/UIKit/UITargetAction.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIView;
class UIImage;
class UIColor;

enum UIBarButtonSystemItem {
    UIBarButtonSystemItemDone,
    UIBarButtonSystemItemCancel,
    UIBarButtonSystemItemEdit,
    UIBarButtonSystemItemSave,
    UIBarButtonSystemItemAdd,
    UIBarButtonSystemItemFlexibleSpace,
    UIBarButtonSystemItemFixedSpace,
    // The share symbol (an arrow out of a box).
    UIBarButtonSystemItemAction,
};
enum UIBarButtonItemStyle { UIBarButtonItemStylePlain, UIBarButtonItemStyleBordered, UIBarButtonItemStyleDone };

class UIBarButtonItem final : public Object {
public:
    static std::shared_ptr<UIBarButtonItem> withTitle(std::string title, UIBarButtonItemStyle style = UIBarButtonItemStylePlain);
    static std::shared_ptr<UIBarButtonItem> withImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style = UIBarButtonItemStylePlain);
    static std::shared_ptr<UIBarButtonItem> withSystemItem(UIBarButtonSystemItem item);
    static std::shared_ptr<UIBarButtonItem> withCustomView(std::shared_ptr<UIView> view);

    template <typename T, typename Method>
    void setTarget(const std::shared_ptr<T>& target, Method action) { _action = UITargetAction::make(target, action); }
    void setAction(UITargetAction action) { _action = std::move(action); }
    // Sends the action with this item as sender (a bar does it when tapped).
    void sendAction();
    bool hasAction() const { return _action.hasTarget || _action.block; }

    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    const std::shared_ptr<UIImage>& image() const { return _image; }
    void setImage(std::shared_ptr<UIImage> image) { _image = std::move(image); }
    const std::shared_ptr<UIView>& customView() const { return _customView; }
    void setCustomView(std::shared_ptr<UIView> view) { _customView = std::move(view); }
    std::optional<UIBarButtonSystemItem> systemItem() const { return _systemItem; }
    UIBarButtonItemStyle style() const { return _style; }
    void setStyle(UIBarButtonItemStyle style) { _style = style; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    double width() const { return _width; }
    void setWidth(double width) { _width = width; }
    long tag() const { return _tag; }
    void setTag(long tag) { _tag = tag; }
    std::shared_ptr<UIColor> tintColor() const { return _tintColor; }
    void setTintColor(std::shared_ptr<UIColor> color) { _tintColor = std::move(color); }
    bool isFlexibleSpace() const { return _systemItem == UIBarButtonSystemItemFlexibleSpace; }
    // The text a bar shows for the item (for system items, "完成", "取消"... in the device's language).
    std::string displayTitle() const;

private:
    UIBarButtonItem() = default;
    std::string _title;
    std::shared_ptr<UIImage> _image;
    std::shared_ptr<UIView> _customView;
    std::optional<UIBarButtonSystemItem> _systemItem;
    UIBarButtonItemStyle _style { UIBarButtonItemStylePlain };
    bool _enabled { true };
    double _width { 0 };
    long _tag { 0 };
    std::shared_ptr<UIColor> _tintColor;
    UITargetAction _action;
};
