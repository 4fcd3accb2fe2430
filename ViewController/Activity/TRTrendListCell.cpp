/*
 * Draws one feed row from a trend and a row colour that are stored first and drawn later. Loading
 * from the nib applies the fixed styling once, and updateCellContent then fills the labels and
 * background from the stored values. Each outlet is checked before use, so a cell without its nib
 * views skips the drawing.
 */
#include "ViewController/Activity/TRTrendListCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"

TARVO_REGISTER_CLASS(TRTrendListCell, UITableViewCell);

std::shared_ptr<TRTrendListCell> TRTrendListCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRTrendListCell>(new TRTrendListCell());
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

void TRTrendListCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

// Reached through awakeFromNib, so the outlets are already connected. The background colour set
// here is only a starting value, which updateCellContent replaces with the row's own.
void TRTrendListCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    UITableViewCell::setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView())
        background->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    if (auto title = trendTitleLabel()) {
        title->setFont(UIFont::systemFontOfSize(15));
        title->setLineBreakMode(NSLineBreakByWordWrapping);
        title->setNumberOfLines(2);
        title->setAdjustsFontSizeToFitWidth(false);
    }
}

NSAttributedString TRTrendListCell::finalDescriptionString() const
{
    std::string action = _trend ? _trend->actionString() : std::string();
    std::string title = _trend ? _trend->title.value_or("") : std::string();
    NSAttributedString text(action + " " + title);
    // The range counts UTF-16 units, as attributed strings do, not the UTF-8 bytes of std::string.
    // For "参加" that is a length of 2, where size() would give 6 and colour part of the title.
    // Without a trend the text is a single space and the range is empty.
    text.addAttribute(NSForegroundColorAttributeName,
        std::shared_ptr<Object>(UIColor::colorWithRed(229 / 255.0, 136 / 255.0, 136 / 255.0, 1)),
        CFRange { 0, long(utf16Length(action)) });
    return text;
}

// The setters do not redraw, so this must run after setTrend and setRowColor.
void TRTrendListCell::updateCellContent()
{
    if (auto background = backgroundImageView())
        background->setBackgroundColor(_rowColor);
    if (auto title = trendTitleLabel())
        title->setAttributedText(finalDescriptionString());
    if (auto date = trendDateLabel()) {
        // Starts empty and is assigned even without a date, so a reused cell does not keep the
        // previous row's date.
        std::string text;
        if (_trend && _trend->date) {
            auto formatter = NSDateFormatter::make();
            formatter->setDateFormat("MM-dd HH:mm");
            text = formatter->stringFromDate(*_trend->date);
        }
        date->setText(text);
    }
}
