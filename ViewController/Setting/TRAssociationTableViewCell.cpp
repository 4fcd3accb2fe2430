/*
 * Lays out one title's members as a grid inside a table cell. The cell is its own grid's data
 * source and delegate, wired in awakeFromNib, and the tiles read straight from members. After
 * members changes, updateCellContent must be called to resize the grid and reload it. The sizes
 * returned to the layout and the numbers in heightForMemberCount describe the same geometry and
 * have to change together.
 */
#include "ViewController/Setting/TRAssociationTableViewCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRAssociationCollectionViewCell.h"

TARVO_REGISTER_CLASS(TRAssociationTableViewCell, UITableViewCell);

std::shared_ptr<TRAssociationTableViewCell> TRAssociationTableViewCell::make()
{
    auto cell = std::shared_ptr<TRAssociationTableViewCell>(new TRAssociationTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRAssociationTableViewCellIdentifier);
    return cell;
}

// 110 is one 100-point tile row plus the 5-point header and footer; 104 is a further row plus its
// 4-point spacing. Counts of 1 to 4 give 110, 5 gives 214 and 9 gives 318. For 0, -1 / 4 truncates
// to 0, so an empty card is still 110 high.
CGFloat TRAssociationTableViewCell::heightForMemberCount(long count) { return 110 + 104 * ((count - 1) / 4); }

void TRAssociationTableViewCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView.lock())
        if (auto image = UIImage::imageNamed("bg_paper_card_content"))
            background->setImage(image->resizableImageWithCapInsets(UIEdgeInsetsMake(12, 12, 12, 12), UIImageResizingModeStretch));
    if (auto grid = collectionView.lock()) {
        auto me = std::dynamic_pointer_cast<TRAssociationTableViewCell>(shared_from_this());
        grid->setBackgroundColor(UIColor::clearColor());
        grid->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(me));
        grid->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(std::static_pointer_cast<UICollectionViewDelegateFlowLayout>(me)));
        grid->setCollectionViewLayout(UICollectionViewFlowLayout::make());
        grid->registerNib(UINib::nibWithNibName("TRAssociationCollectionViewCell"), TRAssociationCollectionViewCellIdentifier);
    }
}

void TRAssociationTableViewCell::updateCellContent()
{
    // The height is set before the reload, so the grid has room for the new number of rows.
    if (collectionViewHeightConstraint)
        collectionViewHeightConstraint->setConstant(heightForCell());
    if (auto grid = collectionView.lock())
        grid->reloadData();
}

long TRAssociationTableViewCell::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(members.size()); }

std::shared_ptr<UICollectionViewCell> TRAssociationTableViewCell::collectionViewCellForItemAtIndexPath(UICollectionView* grid, NSIndexPath indexPath)
{
    auto cell = grid->dequeueReusableCellWithReuseIdentifier(TRAssociationCollectionViewCellIdentifier, indexPath);
    if (auto tile = std::dynamic_pointer_cast<TRAssociationCollectionViewCell>(cell)) {
        // An index outside members gives the tile an empty value in place of the record it held
        // before.
        tile->userDict = indexPath.row >= 0 && size_t(indexPath.row) < members.size() ? members[size_t(indexPath.row)] : Value();
        tile->updateCellContent();
    }
    return cell;
}

std::optional<CGSize> TRAssociationTableViewCell::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath)
{
    // Four tiles fill a 300-point width exactly: 4 x 70 for the tiles, 3 x 4 between them and 2 x
    // 4 at the sides. A fifth would need 374.
    return CGSizeMake(70, 100);
}

std::optional<UIEdgeInsets> TRAssociationTableViewCell::collectionViewLayoutInsetForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return UIEdgeInsetsMake(0, 4, 0, 4);
}

std::optional<CGFloat> TRAssociationTableViewCell::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    // This is the 4 in the 104 points that heightForMemberCount adds per further row.
    return 4;
}

std::optional<CGFloat> TRAssociationTableViewCell::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return 4;
}

std::optional<CGSize> TRAssociationTableViewCell::collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    // In a vertically scrolling flow layout only the height counts; these 5 points and the
    // footer's 5 make up the 10 beyond the first tile row.
    return CGSizeMake(320, 5);
}

std::optional<CGSize> TRAssociationTableViewCell::collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSizeMake(320, 5);
}
