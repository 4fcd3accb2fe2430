// UITableViewCell: a row of a table: a content view with the style's labels and image, an
// accessory, selection and highlight states, and a reuse identifier. Until someone gives it a
// background colour, a cell takes its table's (clear over a clear table), but for the white cards
// of a grouped table on an opaque ground.
#pragma once

#include "Platform/UIKit/UIView.h"

class UILabel;
class UIImageView;

enum UITableViewCellStyle { UITableViewCellStyleDefault, UITableViewCellStyleValue1, UITableViewCellStyleValue2, UITableViewCellStyleSubtitle };
enum UITableViewCellAccessoryType { UITableViewCellAccessoryNone, UITableViewCellAccessoryDisclosureIndicator,
    UITableViewCellAccessoryDetailDisclosureButton, UITableViewCellAccessoryCheckmark };
enum UITableViewCellSelectionStyle { UITableViewCellSelectionStyleNone, UITableViewCellSelectionStyleBlue, UITableViewCellSelectionStyleGray,
    UITableViewCellSelectionStyleDefault };

class UITableViewCell : public UIView {
public:
    static std::shared_ptr<UITableViewCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    const std::string& reuseIdentifier() const { return _reuseIdentifier; }
    UITableViewCellStyle style() const { return _style; }
    const std::shared_ptr<UIView>& contentView() const { return _contentView; }
    // Made on first use, as the platform does.
    std::shared_ptr<UILabel> textLabel();
    std::shared_ptr<UILabel> detailTextLabel();
    std::shared_ptr<UIImageView> imageView();

    UITableViewCellAccessoryType accessoryType() const { return _accessoryType; }
    void setAccessoryType(UITableViewCellAccessoryType type) { _accessoryType = type; setNeedsLayout(); }
    const std::shared_ptr<UIView>& accessoryView() const { return _accessoryView; }
    void setAccessoryView(std::shared_ptr<UIView> view);
    UITableViewCellSelectionStyle selectionStyle() const { return _selectionStyle; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { _selectionStyle = style; }
    const std::shared_ptr<UIView>& backgroundView() const { return _backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return _selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view) { _selectedBackgroundView = std::move(view); }
    UIEdgeInsets separatorInset() const { return _separatorInset; }
    void setSeparatorInset(UIEdgeInsets insets) { _separatorInset = insets; }

    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return _highlighted; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    virtual void prepareForReuse() { }

    void setBackgroundColor(std::shared_ptr<UIColor> color) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

    // For the table: whether to draw the bottom separator.
    void setSeparatorShown(bool shown) { _separatorShown = shown; }
    // For the table, as it shows the cell: the background the cell takes unless it has its own.
    void setTableBackgroundColor(std::shared_ptr<UIColor> color);

protected:
    UITableViewCell() = default;
    virtual void initWithStyle(UITableViewCellStyle style, const std::string& reuseIdentifier);

private:
    void updateSelectionLook();

    std::string _reuseIdentifier;
    UITableViewCellStyle _style { UITableViewCellStyleDefault };
    std::shared_ptr<UIView> _contentView;
    std::shared_ptr<UILabel> _textLabel;
    std::shared_ptr<UILabel> _detailTextLabel;
    std::shared_ptr<UIImageView> _imageView;
    UITableViewCellAccessoryType _accessoryType { UITableViewCellAccessoryNone };
    std::shared_ptr<UIView> _accessoryView;
    std::shared_ptr<UIView> _builtInAccessory;
    UITableViewCellSelectionStyle _selectionStyle { UITableViewCellSelectionStyleDefault };
    std::shared_ptr<UIView> _backgroundView;
    std::shared_ptr<UIView> _selectedBackgroundView;
    UIEdgeInsets _separatorInset { 0, 15, 0, 0 };
    bool _selected { false };
    bool _highlighted { false };
    bool _separatorShown { false };
    bool _hasOwnBackgroundColor { false };
};
