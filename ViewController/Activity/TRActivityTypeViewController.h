// TRActivityTypeViewController: the grid of nine gathering types (nib
// "TRActivityTypeViewController"), three 106-point tiles to a row; any tile opens the posting form.
// No screen of the app opens it. Main thread only.
#pragma once

#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

// Shared by the registration in viewDidLoad and the dequeue in the cell method; both must use the
// same string for a tile to be found.
inline constexpr const char* TRActivityTypeCellIdentifier = "TRActivityTypeCellIdentifier";

// The protocol bases are virtual, so static_pointer_cast can go from this class up to them but not
// back down; going back needs dynamic_pointer_cast.
class TRActivityTypeViewController : public UIViewController,
                                     public virtual UICollectionViewDataSource,
                                     public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRActivityTypeViewController> make();

    // Does not keep the grid alive. viewDidLoad locks it and skips the whole grid setup when it is
    // empty, so it has to be set before the view loads.
    std::weak_ptr<UICollectionView> collectionView;

    void viewDidLoad() override;

    long numberOfSectionsInCollectionView(UICollectionView* collectionView) override;
    // Nine in section 0, and none for another section number.
    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewLayout* layout,
        NSIndexPath indexPath) override;
    std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;

protected:
    // Protected, so outside code goes through make(), which names the nib and returns the object
    // already held by a shared pointer.
    TRActivityTypeViewController() = default;
};
