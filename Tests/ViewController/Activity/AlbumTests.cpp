// The album family: the avatar tile other screens lay in their collection views.
#include "ActivityFixture.h"

#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"

namespace {

class AlbumTests : public ActivityFixture { };

TEST_F(AlbumTests, TheAvatarTileComesFromItsNibUnderItsIdentifier)
{
    auto layout = UICollectionViewFlowLayout::make();
    layout->setItemSize(CGSize { 50, 50 });
    auto grid = UICollectionView::make(CGRect { 0, 0, 320, 200 }, layout);
    grid->registerNib(UINib::nibWithNibName(TRAvatarCollectionViewCell::kNibName), TRAvatarCollectionViewCell::kReuseIdentifier);
    auto cell = std::dynamic_pointer_cast<TRAvatarCollectionViewCell>(
        grid->dequeueReusableCellWithReuseIdentifier(TRAvatarCollectionViewCell::kReuseIdentifier, NSIndexPath { 0, 0 }));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->avatarImageView());
    EXPECT_EQ(cell->avatarImageView()->superview(), cell->contentView());
    EXPECT_TRUE(cell->avatarImageView()->placeholderImage()) << "a portrait shows the placeholder until it loads";
    EXPECT_EQ(cell->reuseIdentifier(), TRAvatarCollectionViewCell::kReuseIdentifier);
}

} // namespace
