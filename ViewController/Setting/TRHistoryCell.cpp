/*
 * Shows one history entry as a line of text in two colours on a tinted background. Whoever fills
 * the cell sets cellType, historyTitle and historyDate and then calls updateCellContent, which
 * rebuilds the text and picks the tone. Setting the fields alone changes nothing on screen, so a
 * reused cell shows its former entry until that call.
 */
#include "ViewController/Setting/TRHistoryCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Shell/NSDate+ReadableString.h"

TARVO_REGISTER_CLASS(TRHistoryCell, UITableViewCell);

namespace {

// Dividing by 255.0 keeps the fraction; with integers, 236 / 255 would be 0.
std::shared_ptr<UIColor> rgb(int red, int green, int blue) { return UIColor::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1); }

} // namespace

std::shared_ptr<TRHistoryCell> TRHistoryCell::make()
{
    auto cell = std::shared_ptr<TRHistoryCell>(new TRHistoryCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRHistoryCellIdentifier);
    return cell;
}

std::string TRHistoryCell::datePrefix(const std::optional<Date>& date) { return date ? readableStringWithFormat(*date, "yyyy年MM月: ") : std::string(); }

void TRHistoryCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRHistoryCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        background->setBackgroundColor(rgb(236, 232, 215));
    // Zero means no limit, so a long title wraps.
    if (auto label = historyTitleLabel.lock())
        label->setNumberOfLines(0);
}

NSAttributedString TRHistoryCell::historyTitleAttrString() const
{
    std::string prefix = datePrefix(historyDate);
    NSAttributedString text(prefix + historyTitle);
    // Measured as an attributed string because the ranges below count in its units, not in bytes:
    // "2010年05月: " is 10 characters but 14 bytes of UTF-8. Without a date the length is 0 and the
    // title's colour covers everything.
    long dateLength = NSAttributedString(prefix).length();
    text.addAttribute(NSForegroundColorAttributeName, rgb(183, 42, 42), CFRangeMake(0, dateLength));
    text.addAttribute(NSForegroundColorAttributeName, rgb(49, 49, 49), CFRangeMake(dateLength, text.length() - dateLength));
    if (auto label = historyTitleLabel.lock(); label && label->font())
        text.addAttribute(NSFontAttributeName, label->font(), CFRangeMake(0, text.length()));
    return text;
}

void TRHistoryCell::updateCellContent()
{
    if (auto label = historyTitleLabel.lock())
        label->setAttributedText(historyTitleAttrString());
    if (auto background = backgroundImageView.lock())
        background->setBackgroundColor(cellType == 1 ? rgb(236, 232, 215) : rgb(248, 246, 238));
}
