// The nibs of the album family: "TRAvatarCollectionViewCell" (a 50-point round portrait tile).
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"
#include "ViewController/Common/TRScreenChrome.h"

namespace {
constexpr CGRect kAvatarTileFrame { 0, 0, 50, 50 };
}

void registerTRActivityAlbumScreens()
{
    UINib::registerNib(TRAvatarCollectionViewCell::kNibName, [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRAvatarCollectionViewCell::make(kAvatarTileFrame);
        cell->setBackgroundColor(UIColor::clearColor());
        auto avatar = RIImageView::make(kAvatarTileFrame);
        avatar->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        avatar->setContentMode(UIViewContentModeScaleAspectFill);
        avatar->setClipsToBounds(true);
        avatar->layer()->setCornerRadius(kAvatarTileFrame.size.width / 2);
        avatar->layer()->setMasksToBounds(true);
        avatar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        cell->contentView()->addSubview(avatar);
        cell->setAvatarImageView(avatar);
        return { cell };
    });
}
