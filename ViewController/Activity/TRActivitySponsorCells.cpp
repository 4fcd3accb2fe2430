/*
 * Fills the rows of the sponsor cards and measures a free sponsor text. Background images are set
 * when the nib wakes; the caller then sets the fields and calls showLayout() to copy them into the
 * views. Since rows are reused, showLayout() has to follow every change of the fields, or the row
 * keeps showing its previous sponsor or title.
 */
#include "ViewController/Activity/TRActivitySponsorCells.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivitySponsorTitleCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRActivitySponsorCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRActivitySponsorInfoCell, UITableViewCell);

namespace {
// Added to the text height for the row: a text 200 points high gives a row of 319.
constexpr CGFloat kInfoCellMargin = 119;
} // namespace

std::shared_ptr<TRActivitySponsorTitleCell> TRActivitySponsorTitleCell::make()
{
    auto cell = std::shared_ptr<TRActivitySponsorTitleCell>(new TRActivitySponsorTitleCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivitySponsorTitleCellIdentifier);
    return cell;
}

void TRActivitySponsorTitleCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardTopImage());
}

void TRActivitySponsorTitleCell::showLayout()
{
    if (auto label = titleLabel.lock())
        label->setText(isSpecial ? "钻石赞助:" : "普通赞助:");
}

std::shared_ptr<TRActivitySponsorCell> TRActivitySponsorCell::make()
{
    auto cell = std::shared_ptr<TRActivitySponsorCell>(new TRActivitySponsorCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivitySponsorCellIdentifier);
    return cell;
}

void TRActivitySponsorCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardContentImage());
}

void TRActivitySponsorCell::showLayout()
{
    // Name and logo are written independently, so a row lacking one of the two views still shows
    // the other.
    if (auto icon = iconImageView.lock())
        icon->setImageURL(iconURL);
    if (auto label = nameLabel.lock())
        label->setText(name);
}

std::shared_ptr<TRActivitySponsorInfoCell> TRActivitySponsorInfoCell::make()
{
    auto cell = std::shared_ptr<TRActivitySponsorInfoCell>(new TRActivitySponsorInfoCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRActivitySponsorInfoCellIdentifier");
    return cell;
}

void TRActivitySponsorInfoCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (auto background = bgImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
}

void TRActivitySponsorInfoCell::showLayout()
{
    auto text = textView.lock();
    if (!text)
        return;
    auto info = activity ? activity->sponsorInfo() : Value();
    // A missing activity or a value that is not a string gives an empty text, which also clears
    // what a reused cell showed before.
    text->setText(info.isString() ? info.stringValue() : "");
    CGRect frame = text->frame();
    CGSize fitted = text->sizeThatFits(frame.size);
    // Takes the fitted width as well as the height, so a later call wraps the text within this
    // width, not the nib's.
    text->setFrame(CGRectMake(frame.origin.x, frame.origin.y, fitted.width, fitted.height));
    // The constraint gets the same height as the frame, so a later Auto Layout pass does not bring
    // back the old one.
    if (heightConstraint)
        heightConstraint->setConstant(fitted.height);
}

CGFloat TRActivitySponsorInfoCell::cellHeight() const
{
    // Valid only after showLayout(), which sizes the frame read here.
    auto text = textView.lock();
    return (text ? text->frame().size.height : 0) + kInfoCellMargin;
}
