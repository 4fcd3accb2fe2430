#include "ViewController/Activity/TRActivityListCell.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"

std::shared_ptr<TRActivityListCell> TRActivityListCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRActivityListCell>(new TRActivityListCell);
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

void TRActivityListCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

void TRActivityListCell::setupBackground()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = cellBackgroundView()) {
        background->setBackgroundColor(UIColor::clearColor());
        if (auto card = UIImage::imageNamed("bg_paper_card"))
            background->setImage(card->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    }
}

void TRActivityListCell::updateCellContent()
{
    if (!_activity)
        return;
    auto text = [](const Value& value) { return value.isString() ? value.stringValue() : std::string(); };
    if (auto label = titleLabel())
        label->setText(text(_activity->title()));
    if (auto label = typeLabel())
        label->setText(text(_activity->type()));
    if (auto label = numberLabel())
        label->setText(stringWithFormat("%d", static_cast<int>(_activity->joinMembersInfo().count())));
}
