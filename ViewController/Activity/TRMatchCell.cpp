/*
 * Draws one match as a card row in either of two looks. awakeFromNib does the fixed styling and
 * creates the rank badge, so it must run before updateCellContent, which relies on that badge. For
 * each row the screen sets `match`, `backgroundImage`, `cellType` and `matchIndex`, and then calls
 * updateCellContent to copy them into the views. TRMatchCardImage gives the screen the card slice
 * that suits the row's position.
 */
#include "ViewController/Activity/TRMatchCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRMatchCell, UITableViewCell);

namespace {
constexpr CGFloat kAvatarRadius = 17;
constexpr CGSize kSortSize { 21, 33 };
} // namespace

std::shared_ptr<TRMatchCell> TRMatchCell::make()
{
    auto cell = std::shared_ptr<TRMatchCell>(new TRMatchCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRMatchCellIdentifier);
    return cell;
}

// With three rows, position 0 gets the top, 1 the body and 2 the bottom. The first test comes
// before the last, which decides the case of a single row.
std::shared_ptr<UIImage> TRMatchCardImage(long position, long count)
{
    if (position == 0)
        return TRScreenChrome::cardTopImage();
    if (position == count - 1)
        return TRScreenChrome::cardBottomImage();
    return TRScreenChrome::cardContentImage();
}

void TRMatchCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    // The whole card is shown only until updateCellContent puts `backgroundImage` in its place.
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
    for (auto& weak : { firstAvaterImageView, secondAvaterImageView }) {
        auto avatar = weak.lock();
        if (!avatar)
            continue;
        avatar->layer()->setCornerRadius(kAvatarRadius);
        avatar->layer()->setMasksToBounds(true);
        avatar->setBackgroundColor(UIColor::redColor());
        avatar->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        avatar->setImageURL("");
    }
    if (auto score = matchImageView.lock())
        score->setImage(UIImage::imageNamed("bg_match_score_small.png"));
    CGPoint centre { 0, 0 };
    // Centres the badge on the first portrait: a frame at (20, 10) of 34 by 34 has its centre at
    // (37, 27), so the 21 by 33 badge starts at (26.5, 10.5). The frame is read once, here, and
    // the badge does not follow a later move of the portrait.
    if (auto first = firstAvaterImageView.lock())
        centre = CGPoint { first->frame().origin.x + first->frame().size.width / 2, first->frame().origin.y + first->frame().size.height / 2 };
    sortImageView = UIImageView::make(CGRectMake(centre.x - kSortSize.width / 2, centre.y - kSortSize.height / 2, kSortSize.width, kSortSize.height));
    sortImageView->setHidden(true);
    // Added to the cell after the nib's views, so the badge lies in front of the portrait.
    addSubview(sortImageView);
}

void TRMatchCell::updateCellContent()
{
    if (auto background = backgroundImageView.lock())
        background->setImage(backgroundImage);
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    auto shown = match;
    if (auto first = firstAvaterImageView.lock()) {
        first->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        first->setImageURL(shown ? text(shown->userFace1) : "");
    }
    if (auto label = firstUsernameLabel.lock())
        label->setText(shown ? text(shown->name1) : "");
    if (auto second = secondAvaterImageView.lock()) {
        second->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        second->setImageURL(shown ? text(shown->userFace2) : "");
    }
    if (auto label = secondUsernameLabel.lock())
        label->setText(shown ? text(shown->name2) : "");
    // No match counts as a score of 0. At 100 only the badge picture changes; the number stays
    // visible, unlike in the direct match header.
    int64_t score = shown ? shown->score : 0;
    if (auto label = scoreLabel.lock())
        label->setText(std::to_string(score));
    if (auto badge = matchImageView.lock())
        badge->setImage(UIImage::imageNamed(score == 100 ? "bg_match_perfect_small.png" : "bg_match_score_small.png"));

    // Both branches set the hidden flags of the badge and the names, because a reused cell keeps
    // the flags of its last row. Any other cellType leaves them untouched.
    if (cellType == 1) {
        sortImageView->setHidden(false);
        // A rank without a picture gives nullptr here, which removes the previous row's number
        // from a reused badge.
        sortImageView->setImage(sortImage());
        for (auto& label : { firstUsernameLabel, secondUsernameLabel })
            if (auto shownLabel = label.lock())
                shownLabel->setHidden(true);
        if (matchImageViewCenterAlignment)
            matchImageViewCenterAlignment->setConstant(-30);
        for (auto& space : { firstAvaterImageViewHorizonSpace, secondAvatarImageViewHorizonSpace })
            if (space)
                space->setConstant(10);
    } else if (cellType == 0) {
        sortImageView->setHidden(true);
        for (auto& label : { firstUsernameLabel, secondUsernameLabel })
            if (auto shownLabel = label.lock())
                shownLabel->setHidden(false);
    }
}

std::shared_ptr<UIImage> TRMatchCell::sortImage() const
{
    if (matchIndex < 0 || matchIndex > 4)
        return nullptr;
    // matchIndex counts from 0 and the picture names from 1, hence the + 1: index 2 loads
    // "img_match_no3.png".
    return UIImage::imageNamed("img_match_no" + std::to_string(matchIndex + 1) + ".png");
}
