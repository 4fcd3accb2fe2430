// The nibs of the album family: "TRAlbumTabBarController" and "TRAlbumDevelopingViewController"
// (plain views), "TRActivityAlbumViewController" (a collection view under the bar),
// "TRActivityAlbumCell" (a 100-point thumbnail) and "TRAvatarCollectionViewCell" (a 50-point
// round portrait tile).
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"
#include "ViewController/Common/TRScreenChrome.h"

namespace {
constexpr CGRect kAvatarTileFrame { 0, 0, 50, 50 };
}

void registerTRActivityAlbumScreens()
{
    // Both names get the same builder. It ignores the owner and makes a new, empty view on each
    // load, sized to the screen at that moment.
    for (const char* name : { "TRAlbumTabBarController", "TRAlbumDevelopingViewController" })
        UINib::registerNib(name, [](const std::shared_ptr<Object>&) -> UINibObjects {
            return { UIView::make(UIScreen::mainScreen()->bounds()) };
        });
    UINib::registerNib("TRActivityAlbumViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        auto view = UIView::make(screen);
        view->setBackgroundColor(UIColor::clearColor());
        // The grid starts 64 points down and loses the same 64 in height, so it ends at the
        // screen's bottom edge: on a 480-point screen it is 416 high. The flexible mask keeps
        // those margins when the view is resized.
        auto grid = UICollectionView::make(CGRect { 0, 64, screen.size.width, screen.size.height - 64 }, UICollectionViewFlowLayout::make());
        grid->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(grid);
        // The grid reaches the controller only through this cast. With a null owner or one of
        // another type the view is still returned, with the grid in it but handed to nobody.
        if (auto album = std::dynamic_pointer_cast<TRActivityAlbumViewController>(owner))
            album->setCollectionView(grid);
        return { view };
    });
    // The image fills the cell and follows its size. It goes into the content view for display and
    // to the cell through the setter, so code filling the cell need not search the subviews.
    UINib::registerNib("TRActivityAlbumCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        constexpr CGRect frame { 0, 0, 100, 100 };
        auto cell = TRActivityAlbumCell::make(frame);
        auto image = TRRIImageView::make(frame);
        image->setClipsToBounds(true);
        image->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        cell->contentView()->addSubview(image);
        cell->setImageView(image);
        return { cell };
    });
    UINib::registerNib(TRAvatarCollectionViewCell::kNibName, [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRAvatarCollectionViewCell::make(kAvatarTileFrame);
        cell->setBackgroundColor(UIColor::clearColor());
        auto avatar = RIImageView::make(kAvatarTileFrame);
        avatar->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        avatar->setContentMode(UIViewContentModeScaleAspectFill);
        avatar->setClipsToBounds(true);
        // Half of the 50-point side gives a radius of 25, a full circle. The radius is fixed here
        // while the mask lets the view stretch, so a tile of another size needs a new radius to
        // stay round.
        avatar->layer()->setCornerRadius(kAvatarTileFrame.size.width / 2);
        avatar->layer()->setMasksToBounds(true);
        avatar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        cell->contentView()->addSubview(avatar);
        cell->setAvatarImageView(avatar);
        return { cell };
    });
}
