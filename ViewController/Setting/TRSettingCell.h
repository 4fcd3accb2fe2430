// TRSettingCell: a row of the settings menu (nib "TRSettingCell", reuse identifier
// "TRSettingCellIdentifier"): a paper-card slice behind an icon, a title, a dotted rule and an
// arrow; the message centre row also shows the unread comments as a counter, or a dot for other
// unread messages.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

inline constexpr const char* TRSettingCellIdentifier = "TRSettingCellIdentifier";

class TRSettingCell : public UITableViewCell {
public:
    static std::shared_ptr<TRSettingCell> make();

    std::shared_ptr<UIImage> backgroundImage;
    std::shared_ptr<UIImage> iconImage;
    std::string settingTitle;
    std::shared_ptr<UIColor> titleColor;
    bool shouldShowArrow { false };
    bool shouldShowLine { false };

    // Outlets.
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> iconImageView;
    std::weak_ptr<UILabel> settingLabel;
    std::weak_ptr<UIView> lineImageView;
    std::weak_ptr<UIImageView> arrowImageView;
    std::weak_ptr<UIButton> countButton;
    std::weak_ptr<UIImageView> countImageView;

    const Value& msgCountInfo() const { return _msgCountInfo; }
    // Comments shown as a number; with none, the dot shows whether anything else is unread.
    void setMsgCountInfo(const Value& info);
    void updateCellContent();
    void hideCounter();
    void awakeFromNib() override;

protected:
    TRSettingCell() = default;

private:
    Value _msgCountInfo;
};
