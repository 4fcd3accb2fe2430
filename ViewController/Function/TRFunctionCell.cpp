/*
 * Draws one menu row in two stages: waking from the nib sets the look that does not depend on the
 * row, and updateCellContent fills in what follows from `type`. The owner sets `type` first and
 * then calls updateCellContent, since assigning `type` alone changes nothing on screen. The
 * outlets are weak and checked one by one, so a cell built without the nib shows less but still
 * works.
 */
#include "ViewController/Function/TRFunctionCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"

TARVO_REGISTER_CLASS(TRFunctionCell, UITableViewCell);

namespace {

struct Kind {
    const char* title;
    const char* icon;
};

// Indexed directly by `type`, so the order matters: type 4 reads the fifth entry, "翎澜论剑". An entry
// inserted in the middle would shift the kinds behind it.
constexpr Kind kKinds[] = {
    { "翎澜共济", "icon_function_help" },
    { "翎澜速配", "icon_function_match" },
    { "翎澜表决", "icon_function_vote" },
    { "慈善公益", "icon_function_heart" },
    { "翎澜论剑", "icon_function_discuss" },
};

} // namespace

std::shared_ptr<TRFunctionCell> TRFunctionCell::make()
{
    auto cell = std::shared_ptr<TRFunctionCell>(new TRFunctionCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRFunctionCellIdentifier);
    return cell;
}

void TRFunctionCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        if (auto card = UIImage::imageNamed("bg_paper_card"))
            background->setImage(card->resizableImageWithCapInsets(UIEdgeInsetsMake(12, 12, 12, 12), UIImageResizingModeStretch));
}

void TRFunctionCell::updateCellContent()
{
    if (type < std::size(kKinds)) {
        if (auto icon = functionTypeImageView.lock())
            icon->setImage(UIImage::imageNamed(kKinds[type].icon));
        if (auto label = functionTitleLabel.lock())
            label->setText(kKinds[type].title);
    }
    if (auto arrow = arrowImageView.lock())
        arrow->setImage(UIImage::imageNamed("button_enter"));
}
