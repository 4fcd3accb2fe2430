// UIActionSheet: a sheet of choices from the bottom of the screen. Button indices run: the
// destructive button, the others, then cancel. Shown sheets are logged like alerts.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <string>
#include <vector>

class UIActionSheet;
class UIBarButtonItem;

enum UIActionSheetStyle { UIActionSheetStyleAutomatic = -1, UIActionSheetStyleDefault = 0, UIActionSheetStyleBlackTranslucent = 2,
    UIActionSheetStyleBlackOpaque = 1 };

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) { (void)sheet; (void)buttonIndex; }
    virtual void actionSheetWillDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex) { (void)sheet; (void)buttonIndex; }
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex) { (void)sheet; (void)buttonIndex; }
    virtual void actionSheetCancel(UIActionSheet* sheet) { (void)sheet; }
};

class UIActionSheet final : public UIView {
public:
    static std::shared_ptr<UIActionSheet> make(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
        std::string cancelButtonTitle, std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return _title; }
    long numberOfButtons() const { return long(_buttons.size()); }
    std::string buttonTitleAtIndex(long index) const;
    long indexOfButtonWithTitle(const std::string& title) const;
    long cancelButtonIndex() const { return _cancelButtonIndex; }
    long destructiveButtonIndex() const { return _destructiveButtonIndex; }
    long firstOtherButtonIndex() const { return _firstOtherButtonIndex; }
    void setDelegate(std::weak_ptr<UIActionSheetDelegate> delegate) { _delegate = std::move(delegate); }
    bool isVisible() const { return _visible; }
    UIActionSheetStyle actionSheetStyle() const { return _style; }
    void setActionSheetStyle(UIActionSheetStyle style) { _style = style; }
    // The bar item a sheet was shown from (a pad's popover anchor); null when shown in a view.
    std::shared_ptr<UIBarButtonItem> anchorItem() const { return _anchorItem.lock(); }

    void showInView(const std::shared_ptr<UIView>& view);
    // Rises over the window of the toolbar it comes from; nothing shows from a hidden toolbar.
    void showFromToolbar(const std::shared_ptr<UIView>& toolbar);
    // Rises over the key window, remembering the item as its anchor.
    void showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated);
    void dismissWithClickedButtonIndex(long buttonIndex, bool animated);
    void tapButtonAtIndex(long buttonIndex);

    static std::vector<std::shared_ptr<UIActionSheet>> visibleSheets();
    static const std::vector<std::shared_ptr<UIActionSheet>>& log();
    static void clearLog();

    void layoutSubviews() override;
    // The buttons in index order, and the title's label (null without a title).
    const std::vector<std::shared_ptr<class UIButton>>& buttonViews() const { return _buttonViews; }
    std::shared_ptr<class UILabel> titleLabel() const { return _titleLabel; }

private:
    UIActionSheet() = default;
    // Room kept free above the rows when they must scroll.
    static constexpr CGFloat kTopMargin = 20;

    std::string _title;
    std::vector<std::string> _buttons;
    long _cancelButtonIndex { -1 };
    long _destructiveButtonIndex { -1 };
    long _firstOtherButtonIndex { -1 };
    std::weak_ptr<UIActionSheetDelegate> _delegate;
    bool _visible { false };
    UIActionSheetStyle _style { UIActionSheetStyleAutomatic };
    std::weak_ptr<UIBarButtonItem> _anchorItem;
    std::shared_ptr<class UIScrollView> _rows;
    std::shared_ptr<class UILabel> _titleLabel;
    std::vector<std::shared_ptr<class UIButton>> _buttonViews;
};
