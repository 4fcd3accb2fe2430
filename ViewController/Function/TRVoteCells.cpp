/*
 * Draws a vote as a card in two kinds of cell, one with a picture and one without, which share
 * setupCard for the fixed look and fill for the texts. The look is applied when the nib wakes the
 * cell; updateCellContent then fills in a vote and needs the vote member set beforehand. Outlets
 * are locked at each use, and a missing one is skipped.
 */
#include "ViewController/Function/TRVoteCells.h"

#include "DataModel/Vote.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "ViewController/Function/TRFunctionLook.h"

TARVO_REGISTER_CLASS(TRVoteHasImageCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRVoteNoImageCell, UITableViewCell);

namespace {
void setupCard(UITableViewCell& cell, const std::shared_ptr<UIImageView>& background, const std::shared_ptr<UIImageView>& button)
{
    cell.setBackgroundColor(UIColor::clearColor());
    cell.setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (background) {
        // The plain colour goes on first and remains if the card image cannot be found. The caps
        // of 12 keep the image's corners unstretched.
        background->setBackgroundColor(TRFunctionLook::paperColor());
        if (auto image = UIImage::imageNamed("bg_paper_card"))
            background->setImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    }
    if (button) {
        if (auto image = UIImage::imageNamed("button_paper"))
            button->setImage(image->stretchableImageWithLeftCapWidth(53, 19));
        button->setBackgroundColor(UIColor::clearColor());
    }
}

void fill(const Vote& vote, const std::shared_ptr<UILabel>& title, const std::shared_ptr<UILabel>& time, const std::shared_ptr<UILabel>& count)
{
    if (title)
        title->setText(TRFunctionLook::text(vote.title()));
    if (time)
        time->setText(TRFunctionLook::voteTimeText(vote));
    if (count)
        count->setText(TRFunctionLook::text(vote.participants()));
}
}

std::shared_ptr<TRVoteHasImageCell> TRVoteHasImageCell::make()
{
    auto cell = std::shared_ptr<TRVoteHasImageCell>(new TRVoteHasImageCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRVoteHasImageCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRVoteHasImageCell::setupCell()
{
    setupCard(*this, backgroundImageView.lock(), voteButtonImageView.lock());
}

void TRVoteHasImageCell::updateCellContent()
{
    // Without a vote the labels and the picture are left untouched.
    if (!vote)
        return;
    fill(*vote, voteTitleLabel.lock(), voteTimeDescriptionLabel.lock(), voteCountLabel.lock());
    if (auto picture = voteImageView.lock()) {
        // Cleared before the picture's address is set, so the load starts with no placeholder.
        picture->setPlaceholderImage(nullptr);
        picture->setImageURL(TRFunctionLook::text(vote->picture()));
    }
}

void TRVoteHasImageCell::didTapVote()
{
    // The cell passes itself along so that the delegate can tell which vote was tapped; with no
    // delegate left, the tap does nothing.
    if (auto target = delegate.lock())
        target->trVoteHasImageCellDidTriggerVote(this);
}

std::shared_ptr<TRVoteNoImageCell> TRVoteNoImageCell::make()
{
    auto cell = std::shared_ptr<TRVoteNoImageCell>(new TRVoteNoImageCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRVoteNoImageCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRVoteNoImageCell::setupCell()
{
    setupCard(*this, backgroundImageView.lock(), voteButtonImageView.lock());
    if (auto title = voteTitleLabel.lock()) {
        // Long titles wrap at word breaks onto a second line and keep their font size; the picture
        // cell's setup leaves its title label alone.
        title->setNumberOfLines(2);
        title->setLineBreakMode(NSLineBreakByWordWrapping);
        title->setAdjustsFontSizeToFitWidth(false);
    }
}

void TRVoteNoImageCell::updateCellContent()
{
    if (vote)
        fill(*vote, voteTitleLabel.lock(), voteTimeDesLabel.lock(), voteCountLabel.lock());
}
