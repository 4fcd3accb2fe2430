// TRAssociationCollectionViewCell: one office holder's tile in the organisation chart: portrait on
// a paper card, name and position. A field that is not text leaves its view as it was.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRRIImageView.h"

inline constexpr const char* TRAssociationCollectionViewCellIdentifier = "TRAssociationCollectionViewCellIdentifier";

class TRAssociationCollectionViewCell : public UICollectionViewCell {
public:
    static std::shared_ptr<TRAssociationCollectionViewCell> make(CGRect frame = CGRectZero);

    // The member record shown: "userFace", "name", "identity".
    Value userDict;

    std::weak_ptr<UIImageView> avatarBackgroundImageView;
    std::weak_ptr<TRRIImageView> avatarImageView;
    std::weak_ptr<UILabel> userNameLabel;
    std::weak_ptr<UILabel> userTitleLabel;

    void awakeFromNib() override;
    void updateCellContent();

protected:
    TRAssociationCollectionViewCell() = default;
};
