// UINavigationItem: what a navigation bar shows for a controller: title or title view, left and
// right items, the back item its successors show ("返回" when the system's screens set it).
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <string>
#include <vector>

// Forward declarations are enough here because the item only holds shared pointers to these types;
// code that calls into a button or view needs the full header.
class UIBarButtonItem;
class UIView;

// The setters defined inline only store their value and notify nobody, so a bar already showing
// this item has to be refreshed separately, for example through
// UINavigationController::setNeedsBarUpdate.
class UINavigationItem final : public Object {
public:
    static std::shared_ptr<UINavigationItem> make(std::string title = "")
    {
        // The constructor is private, which std::make_shared cannot reach, hence the explicit new.
        auto item = std::shared_ptr<UINavigationItem>(new UINavigationItem());
        item->_title = std::move(title);
        return item;
    }
    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    const std::shared_ptr<UIView>& titleView() const { return _titleView; }
    void setTitleView(std::shared_ptr<UIView> view) { _titleView = std::move(view); }
    // A view of the list rather than a separate field: with left items {A, B} this gives A, and
    // with an empty list null.
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return _left.empty() ? nullptr : _left.front(); }
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return _right.empty() ? nullptr : _right.front(); }
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return _left; }
    // Replaces the whole list, so leftBarButtonItem() changes with it. Null entries are not
    // filtered out: a null in front makes leftBarButtonItem() return null although the list is not
    // empty.
    void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { _left = std::move(items); }
    const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return _right; }
    void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { _right = std::move(items); }
    const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return _back; }
    void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { _back = std::move(item); }
    // A line above the title; a bar showing an item with a prompt is 74 points high.
    const std::string& prompt() const { return _prompt; }
    void setPrompt(std::string prompt) { _prompt = std::move(prompt); }
    bool hidesBackButton() const { return _hidesBackButton; }
    // The flag changes at once whatever `animated` says.
    void setHidesBackButton(bool hides, bool animated = false) { (void)animated; _hidesBackButton = hides; }

private:
    UINavigationItem() = default;
    std::string _title;
    std::shared_ptr<UIView> _titleView;
    std::vector<std::shared_ptr<UIBarButtonItem>> _left;
    std::vector<std::shared_ptr<UIBarButtonItem>> _right;
    std::shared_ptr<UIBarButtonItem> _back;
    bool _hidesBackButton { false };
    std::string _prompt;
};
