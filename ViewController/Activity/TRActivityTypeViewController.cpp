/*
 * Shows a fixed grid of tiles and pushes the posting form when one is tapped. make() ties the
 * controller to its nib, and viewDidLoad then makes it both data source and delegate of the grid.
 * From there the grid drives the work: it asks for counts, tiles and measures through the
 * callbacks, which answer with fixed values and keep no state.
 */
#include "ViewController/Activity/TRActivityTypeViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Activity/TRPostActivityViewController.h"

TARVO_REGISTER_CLASS(TRActivityTypeViewController, UIViewController);

namespace {
constexpr long kTypes = 9;
// On a grid 320 points wide, three tiles and the two gaps between them fill a row exactly: 3 * 106
// + 2 * 1 = 320. A wider tile or gap leaves room for only two in a row.
constexpr CGSize kTileSize { 106, 106 };
constexpr CGFloat kSpacing = 1;
} // namespace

std::shared_ptr<TRActivityTypeViewController> TRActivityTypeViewController::make()
{
    auto controller = std::shared_ptr<TRActivityTypeViewController>(new TRActivityTypeViewController());
    controller->initWithNibName("TRActivityTypeViewController");
    return controller;
}

void TRActivityTypeViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (auto grid = collectionView.lock()) {
        // The pointer is cast to this class first, because this is the type that implements both
        // protocols the grid asks for.
        auto me = std::static_pointer_cast<TRActivityTypeViewController>(sharedController());
        grid->setBackgroundColor(UIColor::clearColor());
        grid->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(me));
        grid->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(me));
        // A flow layout takes its measures from the delegate, which is how the size and spacing
        // methods below come into play.
        grid->setCollectionViewLayout(UICollectionViewFlowLayout::make());
        // The identifier has to match the one used when a tile is dequeued below.
        grid->registerClass([] { return UICollectionViewCell::make(); }, TRActivityTypeCellIdentifier);
    }
    view()->setBackgroundColor(UIColor::blackColor());
    // The nib already places the scrolling view below the bar; an automatic inset would add a
    // second 64-pt band.
    setAutomaticallyAdjustsScrollViewInsets(false);
}

long TRActivityTypeViewController::numberOfSectionsInCollectionView(UICollectionView*) { return 1; }

long TRActivityTypeViewController::collectionViewNumberOfItemsInSection(UICollectionView*, long section) { return section == 0 ? kTypes : 0; }

std::shared_ptr<UICollectionViewCell> TRActivityTypeViewController::collectionViewCellForItemAtIndexPath(UICollectionView* grid, NSIndexPath indexPath)
{
    auto tile = grid->dequeueReusableCellWithReuseIdentifier(TRActivityTypeCellIdentifier, indexPath);
    if (tile)
        tile->setBackgroundColor(UIColor::redColor());
    return tile;
}

void TRActivityTypeViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView*, NSIndexPath)
{
    // Without a navigation controller a tap does nothing.
    if (auto navigation = navigationController())
        navigation->pushViewController(TRPostActivityViewController::make(), true);
}

std::optional<CGSize> TRActivityTypeViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath)
{
    return kTileSize;
}

std::optional<CGFloat> TRActivityTypeViewController::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return kSpacing;
}

std::optional<CGFloat> TRActivityTypeViewController::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return kSpacing;
}

std::optional<CGSize> TRActivityTypeViewController::collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    // The one-point header leaves a line above the first row as thick as the gaps between rows;
    // the footer takes no height.
    return CGSizeMake(320, 1);
}

std::optional<CGSize> TRActivityTypeViewController::collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSizeMake(320, 0);
}
