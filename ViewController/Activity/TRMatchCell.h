// TRMatchCell: one match as a paper card (nib "TRMatchCell"): both members' portraits, the score
// over its badge and, by `cellType`, the names (0, the matching home) or the rank badge (1, the
// group match). The screen chooses the card slice (`backgroundImage`) by the row's position.
// Main thread only.
#pragma once

#include "DataModel/MatchLocal.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>

inline constexpr const char* TRMatchCellIdentifier = "TRMatchCellIdentifier";

class TRMatchCell : public UITableViewCell {
public:
    static std::shared_ptr<TRMatchCell> make();

    std::shared_ptr<UIImage> backgroundImage;
    std::shared_ptr<MatchLocal> match;
    unsigned long cellType { 0 };
    long matchIndex { 0 };

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> matchImageView;
    std::weak_ptr<RIImageView> firstAvaterImageView;
    std::weak_ptr<RIImageView> secondAvaterImageView;
    std::weak_ptr<UILabel> scoreLabel;
    std::weak_ptr<UILabel> firstUsernameLabel;
    std::weak_ptr<UILabel> secondUsernameLabel;
    std::shared_ptr<NSLayoutConstraint> firstAvaterImageViewHorizonSpace;
    std::shared_ptr<NSLayoutConstraint> secondAvatarImageViewHorizonSpace;
    std::shared_ptr<NSLayoutConstraint> matchImageViewCenterAlignment;
    // The rank badge, made in code over the first portrait's place in the nib.
    std::shared_ptr<UIImageView> sortImageView;

    void awakeFromNib() override;
    void updateCellContent();
    // "img_match_no1.png" .. "img_match_no5.png" for ranks 0 to 4; nullptr for any other.
    std::shared_ptr<UIImage> sortImage() const;

protected:
    TRMatchCell() = default;
};

// The card slice of a match row at `position` (0-based) among `count` rows: the top edge for the
// first (also when it is the only one), the bottom edge for the last, the body between.
std::shared_ptr<UIImage> TRMatchCardImage(long position, long count);
