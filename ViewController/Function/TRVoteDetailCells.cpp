/*
 * Styles, fills and measures the rows of the vote detail. Each nib-loaded row gets its fixed look
 * once, when awakeFromNib calls setupCell; after that the owner writes the data fields and calls
 * updateCellContent, which copies them to the views. Text is measured at the label's current
 * width, and the result goes to a layout constraint, a frame or both. The two cellHeight methods
 * depend on that work, so they give a useful answer only after the content was updated. Outlets
 * are weak and locked at each use, and a missing one is skipped.
 */
#include "ViewController/Function/TRVoteDetailCells.h"

#include "DataModel/Vote.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIImage.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "Widgets/TRZoomView.h"

#include <algorithm>
#include <cmath>
#include <limits>

TARVO_REGISTER_CLASS(TRVoteDetailCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRVoteOptionCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRVoteOptionResultCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRVoteCommentCell, UITableViewCell);

namespace {
// Height the label's text needs at its present frame width. The height limit is the largest
// CGFloat, so only the width constrains the text; set width, text, font rules and line count
// before calling, or the answer belongs to the old state.
CGFloat fittingHeight(const UILabel& label)
{
    return label.sizeThatFits(CGSize { label.frame().size.width, std::numeric_limits<CGFloat>::max() }).height;
}

// Changes the height alone. Origin and width stay, so a later fittingHeight on the same label
// still measures at the same width.
void setHeight(UIView& view, CGFloat height)
{
    CGRect frame = view.frame();
    frame.size.height = height;
    view.setFrame(frame);
}
}

// ---- The vote card ----

std::shared_ptr<TRVoteDetailCell> TRVoteDetailCell::make()
{
    // Uses new directly because the constructor is protected and std::make_shared could not reach
    // it. No outlet is connected here, which is why the other methods tolerate empty ones.
    auto cell = std::shared_ptr<TRVoteDetailCell>(new TRVoteDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRVoteDetailCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRVoteDetailCell::setupCell()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto title = voteTitleLabel.lock()) {
        title->setTextColor(TRFunctionLook::rgb(85, 85, 85));
        title->setLineBreakMode(NSLineBreakByWordWrapping);
        title->setNumberOfLines(2);
        title->setAdjustsFontSizeToFitWidth(false);
    }
    if (auto time = voteTimeDesLabel.lock())
        time->setTextColor(TRFunctionLook::rgb(136, 136, 136));
    if (auto description = voteDescriptionLabel.lock()) {
        description->setTextColor(TRFunctionLook::rgb(85, 85, 85));
        // Zero lifts the line limit, so the measured height covers the whole description, while
        // the title above stops at two lines.
        description->setNumberOfLines(0);
    }
    if (auto picture = voteImageView.lock()) {
        picture->setPlaceholderImage(UIImage::imageNamed("默认图片.jpg"));
        picture->setImageURL("");
    }
}

// Measures afresh on each call instead of remembering a height, so it follows the label's current
// text and width. Without a label it is 0.
CGFloat TRVoteDetailCell::descriptionHeight() const
{
    auto description = voteDescriptionLabel.lock();
    return description ? fittingHeight(*description) : 0;
}

// Accepts a null vote: the title becomes blank, the deadline label gets its fixed text and the
// description takes the empty branch. Call it again whenever the vote changes, since nothing here
// observes the vote.
void TRVoteDetailCell::updateCellContent()
{
    if (auto title = voteTitleLabel.lock())
        title->setText(vote ? TRFunctionLook::text(vote->title()) : std::string());
    if (auto time = voteTimeDesLabel.lock())
        time->setText(vote ? TRFunctionLook::voteTimeText(*vote) : std::string("投票已结束"));
    std::string text = vote ? TRFunctionLook::text(vote->voteDescription()) : std::string();
    auto description = voteDescriptionLabel.lock();
    auto head = voteDescriptionHeadLabel.lock();
    if (!text.empty()) {
        if (description) {
            description->setText(text);
            // Measured only after setText, because the height depends on the new text. It goes to
            // the constraint for layout and to the frame for code that reads the frame before the
            // next layout pass.
            CGFloat height = fittingHeight(*description);
            if (auto constraint = descriptionLabelHeightConstraint.lock())
                constraint->setConstant(height);
            setHeight(*description, height);
        }
        if (head)
            head->setHidden(false);
    } else {
        if (head)
            head->setHidden(true);
        if (description) {
            description->setText("");
            setHeight(*description, 0);
        }
    }
}

// The description's height plus a fixed 260 points for the rest of the card: a description 40
// points high gives a row of 300. Update the content first, because the label's present text is
// what gets measured.
CGFloat TRVoteDetailCell::cellHeight() const
{
    return descriptionHeight() + 260;
}

void TRVoteDetailCell::onClickPortrait()
{
    if (auto picture = voteImageView.lock())
        TRZoomView::showImageView(picture);
}

// ---- An option while casting ----

std::shared_ptr<TRVoteOptionCell> TRVoteOptionCell::make()
{
    auto cell = std::shared_ptr<TRVoteOptionCell>(new TRVoteOptionCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRVoteOptionCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRVoteOptionCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto line = lineImageView.lock())
        line->setBackgroundColor(TRFunctionLook::rgb(229, 136, 136));
    if (auto label = voteOptionLabel.lock()) {
        label->setNumberOfLines(3);
        label->setLineBreakMode(NSLineBreakByWordWrapping);
        // Long titles first wrap to three lines and may then shrink, down to half the font size.
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumScaleFactor(0.5);
    }
}

void TRVoteOptionCell::updateCellContent()
{
    if (auto box = checkBoxImageView.lock())
        box->setImage(UIImage::imageNamed(isSelected ? "button_vote_checkbox1_active" : "button_vote_checkbox1"));
    auto label = voteOptionLabel.lock();
    if (label)
        label->setText(voteOptionTitle);
    // Starts from the width without a picture; the branch below narrows it to 198 when there is a
    // picture address and a view to show it.
    CGFloat width = 250;
    if (auto picture = optionImageView.lock()) {
        picture->setBackgroundColor(UIColor::whiteColor());
        if (!voteImageURLString.empty()) {
            picture->setPlaceholderImage(nullptr);
            picture->setImageURL(voteImageURLString);
            picture->setHidden(false);
            width = 198;
        } else {
            // Both branches set the hidden flag, because a reused cell may still show or hide the
            // picture of its former row.
            picture->setHidden(true);
        }
    }
    if (auto constraint = voteOptionLabelWidthConstraint.lock())
        constraint->setConstant(width);
    if (label) {
        // The new width must be in the frame before measuring, since fittingHeight reads it from
        // there. Measuring first would use the former row's width and could give too few or too
        // many lines.
        CGRect frame = label->frame();
        frame.size.width = width;
        label->setFrame(frame);
        CGFloat height = fittingHeight(*label);
        if (auto constraint = voteOptionLabelHeightConstraint.lock())
            constraint->setConstant(height);
    }
}

// ---- An option's result ----

std::shared_ptr<TRVoteOptionResultCell> TRVoteOptionResultCell::make()
{
    auto cell = std::shared_ptr<TRVoteOptionResultCell>(new TRVoteOptionResultCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

// Returns early on a total of 0, so the division below never has a zero divisor.
int TRVoteOptionResultCell::percentOf(int votes, int total)
{
    if (total == 0)
        return 0;
    // Each step kept in single precision, as the card always computed it (53 of 100 gives 52).
    float quotient = static_cast<float>(votes) / static_cast<float>(total);
    float percent = quotient * 100.0f;
    if (std::isnan(percent))
        return 0;
    // Converting a float outside the int range is undefined, so both ends are cut off before the
    // cast. The int maximum rounds up to 2147483648 as a float, hence the test is >= and not >.
    if (percent >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (percent <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    // The cast drops the fraction: 2 of 3 gives 66, and three options with one vote each show 33,
    // adding up to 99.
    return static_cast<int>(percent);
}

// Works in CGFloat, so even a saturated percentage cannot overflow. 37 gives 74 points, 150 gives
// 300 and is cut to 200, and a negative value gives 0.
CGFloat TRVoteOptionResultCell::barWidthForPercent(int percent)
{
    CGFloat width = static_cast<CGFloat>(percent) * kFullBar / 100;
    return std::clamp<CGFloat>(width, 0, kFullBar);
}

void TRVoteOptionResultCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRVoteOptionResultCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto bar = optionScoreImageView.lock())
        if (auto image = UIImage::imageNamed("bg_scorebar"))
            bar->setImage(image->stretchableImageWithLeftCapWidth(2, 2));
    if (auto score = optionScoreLabel.lock()) {
        score->setText("");
        score->setTextColor(TRFunctionLook::rgb(229, 136, 136));
    }
}

// Percentage first, then bar, then text, as each uses the one before. With 30 votes of 120 the
// percentage is 25, the bar 50 points wide and the label reads "30(25%)".
void TRVoteOptionResultCell::updateCellContent()
{
    votePercent = percentOf(voteNumber, totalNumber);
    CGFloat bar = barWidthForPercent(votePercent);
    if (auto constraint = optionScoreConstraint.lock())
        constraint->setConstant(bar);
    if (auto image = optionScoreImageView.lock()) {
        CGRect frame = image->frame();
        frame.size.width = bar;
        image->setFrame(frame);
    }
    if (auto title = optionTitleLabel.lock()) {
        title->setNumberOfLines(2);
        title->setLineBreakMode(NSLineBreakByWordWrapping);
        title->setAdjustsFontSizeToFitWidth(true);
        title->setMinimumScaleFactor(0.5);
        title->setText(optionTitle);
        // Taken after the line limit, shrinking rule and text are set, as all of them affect the
        // size. The constraint written next is also what cellHeight reads.
        CGFloat height = fittingHeight(*title);
        if (auto constraint = optionTitleLabelHeightConstraint.lock())
            constraint->setConstant(height);
        setHeight(*title, height);
    }
    if (auto score = optionScoreLabel.lock())
        score->setText(stringWithFormat("%d(%d%%)", voteNumber, votePercent));
}

// Reads the height that updateCellContent stored in the constraint, so that must run first for the
// same title. A title 36 points high gives 76; with no constraint the row is 40.
CGFloat TRVoteOptionResultCell::cellHeight() const
{
    auto constraint = optionTitleLabelHeightConstraint.lock();
    return (constraint ? constraint->constant() : 0) + 40;
}

std::shared_ptr<TRVoteCommentCell> TRVoteCommentCell::make()
{
    auto cell = std::shared_ptr<TRVoteCommentCell>(new TRVoteCommentCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRVoteCommentCell");
    return cell;
}
