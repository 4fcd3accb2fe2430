/*
 * Builds bar items, works out the text they show and sends their action; it also holds the
 * single-item setters of UINavigationItem. Each factory fills in one kind of content and leaves
 * the other fields at their defaults, and displayTitle relies on this to choose between a title
 * and a system item.
 */
#include "Platform/UIKit/UIBarButtonItem.h"

#include "Platform/UIKit/UIKitLocalizedString.h"
#include "Platform/UIKit/UINavigationItem.h"

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withTitle(std::string title, UIBarButtonItemStyle style)
{
    // The constructor is private, so std::make_shared could not call it.
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem());
    item->_title = std::move(title);
    item->_style = style;
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem());
    item->_image = std::move(image);
    item->_style = style;
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withSystemItem(UIBarButtonSystemItem systemItem)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem());
    item->_systemItem = systemItem;
    if (systemItem == UIBarButtonSystemItemDone)
        item->_style = UIBarButtonItemStyleDone;
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withCustomView(std::shared_ptr<UIView> view)
{
    auto item = std::shared_ptr<UIBarButtonItem>(new UIBarButtonItem());
    item->_customView = std::move(view);
    return item;
}

void UIBarButtonItem::sendAction()
{
    if (!_enabled)
        return;
    // The action may drop the last outside reference to this item, for example by replacing a
    // bar's items; this one keeps it alive until perform returns.
    auto keep = shared_from_this();
    _action.perform(this);
}

std::string UIBarButtonItem::displayTitle() const
{
    // An explicit title wins: a Save item given the title "Send" shows "Send". An image or custom
    // view item without a title yields an empty string.
    if (!_title.empty() || !_systemItem)
        return _title;
    switch (*_systemItem) {
    case UIBarButtonSystemItemDone:
        return UIKitLocalizedString("Done");
    case UIBarButtonSystemItemCancel:
        return UIKitLocalizedString("Cancel");
    case UIBarButtonSystemItemEdit:
        return UIKitLocalizedString("Edit");
    case UIBarButtonSystemItemSave:
        return UIKitLocalizedString("Save");
    case UIBarButtonSystemItemAdd:
        return "+";
    case UIBarButtonSystemItemAction:
        return "\u2191";
    default:
        // Flexible and fixed spaces have no text.
        return "";
    }
}

// Replaces the whole left list with one item, or empties it when given null; the flag is ignored.
void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool)
{
    _left.clear();
    if (item)
        _left.push_back(std::move(item));
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool)
{
    _right.clear();
    if (item)
        _right.push_back(std::move(item));
}
