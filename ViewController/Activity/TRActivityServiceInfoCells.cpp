/*
 * Fills and measures the rows that make up one foldable text card. The paper image and clear
 * background are set once, in awakeFromNib(), while data comes later: the caller sets the header
 * or content row's public fields and then calls showLayout(), which copies them into the views.
 * Outlets are weak and locked at use, so a missing view is skipped. A tap leaves the header row as
 * a section number sent to its delegate, which decides what folds.
 */
#include "ViewController/Activity/TRActivityServiceInfoCells.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityServiceInfoSectionHeaderView, UITableViewCell);
TARVO_REGISTER_CLASS(TRActivityServiceInfoTableViewCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRActivityServiceInfoSectionFooterView, UITableViewCell);

namespace {
// Added to the text height for the row: a text 60 points high gives a row of 68.
constexpr CGFloat kContentMargin = 8;
} // namespace

// ---- Header ----

std::shared_ptr<TRActivityServiceInfoSectionHeaderView> TRActivityServiceInfoSectionHeaderView::make()
{
    auto cell = std::shared_ptr<TRActivityServiceInfoSectionHeaderView>(new TRActivityServiceInfoSectionHeaderView());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivityServiceInfoSectionHeaderViewIdentifier);
    return cell;
}

void TRActivityServiceInfoSectionHeaderView::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

void TRActivityServiceInfoSectionHeaderView::setupBackground()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardTopImage());
}

void TRActivityServiceInfoSectionHeaderView::setIsFolded(bool folded)
{
    // Stored before the image check, so isFolded() stays right even when the arrow view or its
    // image is missing.
    _isFolded = folded;
    auto arrow = arrowImageView.lock();
    auto down = UIImage::imageNamed("icon_arrow_down");
    if (!arrow || !down)
        return;
    // DownMirrored flips the picture top to bottom without a second image file. The guide's
    // controller passes true for a card that shows its text row, so the upward arrow belongs to
    // the open card.
    arrow->setImage(folded ? UIImage::imageWithCGImage(down->CGImage(), down->scale(), UIImageOrientationDownMirrored) : down);
}

void TRActivityServiceInfoSectionHeaderView::showLayout()
{
    if (auto label = sectionLabel.lock())
        label->setText(title);
}

void TRActivityServiceInfoSectionHeaderView::onClickHeader()
{
    // The delegate is weak, so a tap after the controller has gone does nothing. The number sent
    // is the one set when the row was last filled.
    if (auto listener = delegate.lock())
        listener->TRActivityServiceInfoSectionHeaderViewDidClickAtSection(section);
}

// ---- Content ----

std::shared_ptr<TRActivityServiceInfoTableViewCell> TRActivityServiceInfoTableViewCell::make()
{
    auto cell = std::shared_ptr<TRActivityServiceInfoTableViewCell>(new TRActivityServiceInfoTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivityServiceInfoTableViewCellIdentifier);
    return cell;
}

void TRActivityServiceInfoTableViewCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

void TRActivityServiceInfoTableViewCell::setupBackground()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardContentImage());
    if (auto line = lineImageView.lock())
        line->setBackgroundColor(TRScreenChrome::dottedRuleColor());
}

void TRActivityServiceInfoTableViewCell::showLayout()
{
    auto text = contentTextView.lock();
    if (!text)
        return;
    text->setText(content);
    CGRect frame = text->frame();
    // The frame's width limits the wrapping. Only the fitted height is taken over below, so the
    // text keeps its width and a reused row can grow or shrink with its new text.
    CGSize fitted = text->sizeThatFits(frame.size);
    text->setFrame(CGRectMake(frame.origin.x, frame.origin.y, frame.size.width, fitted.height));
}

CGFloat TRActivityServiceInfoTableViewCell::cellHeight() const
{
    // Reads the frame that showLayout() leaves, so call that first; otherwise the height belongs
    // to the nib or to the previous text.
    auto text = contentTextView.lock();
    return (text ? text->frame().size.height : 0) + kContentMargin;
}

// ---- Footer ----

std::shared_ptr<TRActivityServiceInfoSectionFooterView> TRActivityServiceInfoSectionFooterView::make()
{
    auto cell = std::shared_ptr<TRActivityServiceInfoSectionFooterView>(new TRActivityServiceInfoSectionFooterView());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivityServiceInfoSectionFooterViewIdentifier);
    return cell;
}

void TRActivityServiceInfoSectionFooterView::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

void TRActivityServiceInfoSectionFooterView::setupBackground()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardBottomImage());
}
