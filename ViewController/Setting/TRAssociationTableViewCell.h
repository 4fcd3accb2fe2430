// TRAssociationTableViewCell: one title's card in the organisation chart: a paper body holding a
// grid of member tiles, four to a row (70 x 100 tiles, 4-point spacing and side insets), whose
// height grows by 104 points for every further row of four.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <vector>

inline constexpr const char* TRAssociationTableViewCellIdentifier = "TRAssociationTableViewCellIdentifier";

class TRAssociationTableViewCell : public UITableViewCell,
                                   public virtual UICollectionViewDataSource,
                                   public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRAssociationTableViewCell> make();
    // 110 + 104 x ((n - 1) / 4), the division truncated toward zero.
    static CGFloat heightForMemberCount(long count);

    // The member records of the card's title.
    std::vector<Value> members;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UICollectionView> collectionView;
    std::shared_ptr<NSLayoutConstraint> collectionViewHeightConstraint;

    void awakeFromNib() override;
    CGFloat heightForCell() const { return heightForMemberCount(long(members.size())); }
    void updateCellContent();

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath) override;
    std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long) override;

protected:
    TRAssociationTableViewCell() = default;
};
