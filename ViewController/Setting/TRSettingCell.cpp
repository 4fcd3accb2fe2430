/*
 * Shows a menu row from plain fields: the owner sets images, title and flags, and nothing appears
 * until it calls updateCellContent. The counter and dot take a separate path, changed at once by
 * setMsgCountInfo or hideCounter. Outlets are weak and checked one by one, so a missing view is
 * skipped.
 */
#include "ViewController/Setting/TRSettingCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRSettingCell, UITableViewCell);

std::shared_ptr<TRSettingCell> TRSettingCell::make()
{
    auto cell = std::shared_ptr<TRSettingCell>(new TRSettingCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRSettingCellIdentifier);
    return cell;
}

void TRSettingCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
}

// updateCellContent touches neither of these views, so a reused cell needs this call when its new
// row has no counter. The stored msgCountInfo is kept.
void TRSettingCell::hideCounter()
{
    if (auto button = countButton.lock())
        button->setHidden(true);
    if (auto dot = countImageView.lock())
        dot->setHidden(true);
}

void TRSettingCell::setMsgCountInfo(const Value& info)
{
    _msgCountInfo = info;
    long comment = info["comment"].intValue();
    long total = info["total"].intValue();
    auto button = countButton.lock();
    auto dot = countImageView.lock();
    // The number wins over the dot. Comment 3 with total 5 shows "3" and no dot; comment 0 with
    // total 2 shows the dot alone; 0 and 0 hide both.
    if (comment != 0) {
        if (button) {
            button->setTitle(std::to_string(comment), UIControlStateNormal);
            button->setHidden(false);
        }
        if (dot)
            dot->setHidden(true);
    } else {
        if (button)
            button->setHidden(true);
        if (dot)
            dot->setHidden(total == 0);
    }
}

void TRSettingCell::updateCellContent()
{
    // Assigned even when null, which removes the card that awakeFromNib put there.
    if (auto background = backgroundImageView.lock())
        background->setImage(backgroundImage);
    if (auto icon = iconImageView.lock())
        icon->setImage(iconImage);
    if (auto label = settingLabel.lock()) {
        label->setText(settingTitle);
        // A null colour leaves the label with the colour it already has.
        if (titleColor)
            label->setTextColor(titleColor);
    }
    if (auto line = lineImageView.lock()) {
        line->setHidden(!shouldShowLine);
        if (shouldShowLine)
            line->setBackgroundColor(TRScreenChrome::dottedRuleColor());
    }
    if (auto arrow = arrowImageView.lock())
        arrow->setHidden(!shouldShowArrow);
}
