/*
 * Fills a list row from a post and works out how tall the row must be. Waking from the nib sets
 * the fixed look; for each row the list then sets `help` and the row colour and calls
 * updateCellContent. Both that method and cellSize go through layoutTitle, so the height that is
 * measured and the title that is shown come from the same text and width.
 */
#include "ViewController/Function/TRHelpCell.h"

#include "DataModel/Help.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "Widgets/TRZoomView.h"

#include <limits>

TARVO_REGISTER_CLASS(TRHelpCell, UITableViewCell);

std::shared_ptr<TRHelpCell> TRHelpCell::make()
{
    auto cell = std::shared_ptr<TRHelpCell>(new TRHelpCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRHelpCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRHelpCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    // Clear until the list hands in a colour; updateCellContent paints this value over the paper
    // colour set below.
    _cellBackgroundColor = UIColor::clearColor();
    auto background = backgroundImageView.lock();
    if (background)
        background->setBackgroundColor(TRFunctionLook::paperColor());
    if (auto avatar = avaterImageView.lock()) {
        // The radius alone does not cut the image, so clipping is needed too. A radius of 20 makes
        // a full circle of a 40 x 40 view.
        avatar->layer()->setCornerRadius(20);
        avatar->setClipsToBounds(true);
        avatar->setPlaceholderImage(UIImage::imageNamed("button_avatar_default"));
    }
    if (auto title = helpTitleLabel.lock())
        title->setNumberOfLines(2);
    if (auto kind = helpDesLabel.lock())
        kind->setTextColor(TRFunctionLook::rgb(229, 136, 136));
    if (auto star = starImageView.lock())
        star->setImage(UIImage::imageNamed("smallicon_star.png"));
    if (auto comment = commentImageView.lock())
        comment->setImage(UIImage::imageNamed("smallicon_comment.png"));
    if (auto panel = starContainerView.lock())
        panel->setBackgroundColor(background ? background->backgroundColor() : TRFunctionLook::paperColor());
    if (background) {
        CGRect frame = background->bounds();
        // The flexible top margin holds the line at the bottom edge when the card grows: in a card
        // of height 100 it lies at y 99, and at height 120 it moves to 119. Each run of setupCell
        // adds a line, so it belongs to the one-time setup.
        lineView = UIView::make(CGRectMake(0, frame.size.height - 1, frame.size.width, 1));
        lineView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        lineView->setBackgroundColor(TRFunctionLook::rgb(220, 214, 196));
        background->addSubview(lineView);
    }
}

CGFloat TRHelpCell::layoutTitle()
{
    auto title = helpTitleLabel.lock();
    if (!title || !help)
        return 0;
    title->setText(TRFunctionLook::helpTitleText(*help));
    title->setLineBreakMode(NSLineBreakByCharWrapping);
    title->setNumberOfLines(2);
    title->setAdjustsFontSizeToFitWidth(false);
    // The height is left open so that the limit of two lines, set just above, is what caps the
    // result.
    CGSize fitted = title->sizeThatFits(CGSize { title->frame().size.width, std::numeric_limits<CGFloat>::max() });
    // The constraint makes the height last through the next layout pass, while the frame set below
    // makes it hold at once.
    if (auto constraint = titleLabelHeightConstraint.lock())
        constraint->setConstant(fitted.height);
    CGRect frame = title->frame();
    frame.size.height = fitted.height;
    title->setFrame(frame);
    return fitted.height;
}

void TRHelpCell::updateCellContent()
{
    // Painted before the check for a post, so a cell without one still takes its row colour.
    if (auto background = backgroundImageView.lock())
        background->setBackgroundColor(_cellBackgroundColor);
    if (auto panel = starContainerView.lock())
        panel->setBackgroundColor(_cellBackgroundColor);
    if (!help)
        return;
    if (auto avatar = avaterImageView.lock())
        avatar->setImageURL(TRFunctionLook::text(help->userFace()));
    if (auto name = usernameLabel.lock())
        name->setText(TRFunctionLook::text(help->userName()));
    layoutTitle();
    if (auto star = starLabel.lock())
        star->setText(TRFunctionLook::text(help->attentionNum()));
    if (auto comment = commentLabel.lock())
        comment->setText(TRFunctionLook::text(help->commentCount()));
    if (auto date = dateLabel.lock()) {
        auto added = help->addTime().date();
        // A post without a time gets an empty text, which clears the date a reused cell showed
        // before.
        date->setText(added ? readableStringWithFormat(*added, "MM-dd HH:mm") : std::string());
    }
    if (auto urgent = emergentImageView.lock())
        urgent->setHidden(!help->isEmergency().boolValue());
    if (auto kind = helpDesLabel.lock())
        kind->setText(TRFunctionLook::helpTypeText(*help));
}

CGSize TRHelpCell::cellSize()
{
    // A title 40 high gives 115; without a post or a title label the result is 75. Measuring also
    // puts the title text in, so updateCellContent need not have run first.
    return CGSize { 100, layoutTitle() + kHeightBesideTitle };
}

void TRHelpCell::onClickPortrait()
{
    if (auto avatar = avaterImageView.lock())
        TRZoomView::showImageView(avatar);
}
