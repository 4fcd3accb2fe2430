// The album as a person uses it: every photo of an activity and the member's own in two grids of
// 100-point thumbnails, a tap opening the photo browser; and the avatar tile other screens use.
#include "ActivityFixture.h"

#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "Widgets/TRSegmentalButton.h"

#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"

namespace {

// Checks how an activity's photo lists are built and shown, from the plain list functions up to
// taps on the screen. A test that needs photos puts the activity's record in the data center
// first, then pushes the album for that id and reads its two image controllers, their grids and
// the browser that a tap brings to the top. The record has to be stored before the album opens,
// since nothing here waits for a reply. The list functions are tried alone on odd input, so the
// screen tests can use them for their expected values.
class AlbumTests : public ActivityFixture {
protected:
    // The id is set before the push, so it is in place when the album comes on screen. The plain
    // root below gives the navigation controller something to stand on. Callers read the album
    // straight after the settle.
    std::shared_ptr<TRAlbumTabBarController> open(const std::string& id)
    {
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
        auto album = TRAlbumTabBarController::make();
        album->setActivityID(id);
        navigation->pushViewController(album, false);
        driver.settle();
        return album;
    }
    // Stores the stand-in's record of an activity, as the detail does before the album opens.
    static void store(const std::string& id)
    {
        // A failed ASSERT in this helper returns from the helper only, not from the calling test,
        // which is why the test checks the album's activity again before using it.
        auto center = TRDataCenter::mainCenter();
        auto record = activityStandIn().store().get("activity", id);
        ASSERT_TRUE(record);
        ASSERT_TRUE(center->newActivityWithJsonObject(*record));
        center->saveContext();
    }
    std::shared_ptr<UINavigationController> navigation;
};

TEST(AlbumLists, OfficialPhotosThenEachMembersSkippingWhatIsNoAddress)
{
    // u003 holds no list and is skipped whole. u004 holds a list with one usable entry: the number
    // and the null drop out and "o2" stays.
    auto album = Value::makeDictionary({ { "u001", Value::makeArray({ "m1", "m2" }) }, { "u002", Value::makeArray({ "o1" }) },
        { "u003", Value("not a list") }, { "u004", Value::makeArray({ Value(5), "o2", Value::null() }) } });
    // In the fourth case both arguments have the wrong outer type, a string and an array, and both
    // results are empty. In the last, only "p1" survives from the official list, u002 adds "o1",
    // and the own list is empty because u001 has no entry.
    struct Case {
        Value official;
        Value album;
        std::vector<std::string> all;
        std::vector<std::string> mine;
    } cases[] = {
        { Value::makeArray({ "p1", "p2" }), album, { "p1", "p2", "m1", "m2", "o1", "o2" }, { "m1", "m2" } },
        { Value(), Value(), {}, {} },
        { Value::makeArray(), Value::makeDictionary(), {}, {} },
        { Value("p1"), Value::makeArray({ "m1" }), {}, {} },
        { Value::makeArray({ Value(1), "p1", Value::makeDictionary() }), Value::makeDictionary({ { "u002", Value::makeArray({ "o1" }) } }), { "p1", "o1" }, {} },
    };
    for (auto& c : cases) {
        EXPECT_EQ(TRAlbumTabBarController::allImageURLs(c.official, c.album), c.all) << c.official.description();
        EXPECT_EQ(TRAlbumTabBarController::imageURLsOfUser(c.album, "u001"), c.mine) << c.album.description();
    }
}

TEST_F(AlbumTests, AllPhotosAndMineInGridsOfThreeAndTheBrowserAtTheTappedPhoto)
{
    store("act001");
    auto album = open("act001");
    auto activity = album->activity();
    ASSERT_TRUE(activity);
    auto all = album->allImagesController();
    auto mine = album->myImagesController();
    ASSERT_TRUE(all && mine);
    // Taken from the same function that the lists test checks with literals, so what is tested
    // here is the way from the stored activity to the two controllers.
    auto expected = TRAlbumTabBarController::allImageURLs(activity->officialAlbumArray(), activity->albumInfo());
    EXPECT_EQ(all->imageURLs(), expected);
    auto official = activity->officialAlbumArray();
    // At least one photo beyond the official ones, so a member's photo is in the list too and
    // index 0 exists for the next check.
    ASSERT_GE(expected.size(), official.count() + 1);
    EXPECT_EQ(expected[0], official[0].stringValue()) << "official photos come first";
    EXPECT_EQ(mine->imageURLs(), TRAlbumTabBarController::imageURLsOfUser(activity->albumInfo(), DevServer::kDemoUserID));
    // A list with something in it keeps the count on the second tab, checked at the end, from
    // passing as 0 == 0.
    EXPECT_FALSE(mine->imageURLs().empty());
    EXPECT_EQ(album->selectedIndex(), 0u);

    // 100 x 100 thumbnails, three to a row.
    auto grid = all->collectionView();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->numberOfItemsInSection(0), long(expected.size()));
    // Items 0 and 2 share a row and item 3 lies lower, which proves three columns without fixing
    // the gaps between them.
    auto a0 = grid->layoutAttributesForItemAtIndexPath(NSIndexPath { 0, 0 });
    auto a2 = grid->layoutAttributesForItemAtIndexPath(NSIndexPath { 0, 2 });
    auto a3 = grid->layoutAttributesForItemAtIndexPath(NSIndexPath { 0, 3 });
    ASSERT_TRUE(a0 && a2 && a3);
    EXPECT_EQ(a0->frame.size.width, 100);
    EXPECT_EQ(a0->frame.size.height, 100);
    EXPECT_EQ(a0->frame.origin.y, a2->frame.origin.y);
    EXPECT_GT(a3->frame.origin.y, a0->frame.origin.y);
    EXPECT_EQ(a0->frame.origin.x, 7.5);

    // A tap opens the browser at that photo; back and another tap opens a new one.
    auto cell = grid->cellForItemAtIndexPath(NSIndexPath { 0, 4 });
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(cell));
    driver.settle();
    auto first = std::dynamic_pointer_cast<PBPhotoBrowser>(navigation->topViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->currentIndex(), 4u);
    navigation->popViewControllerAnimated(false);
    driver.settle();
    // The cell is asked for again after the return, at another index, so a browser still at photo
    // 4 would fail the check below.
    auto again = album->allImagesController()->collectionView()->cellForItemAtIndexPath(NSIndexPath { 0, 1 });
    ASSERT_TRUE(again);
    ASSERT_TRUE(driver.tap(again));
    driver.settle();
    auto second = std::dynamic_pointer_cast<PBPhotoBrowser>(navigation->topViewController());
    ASSERT_TRUE(second);
    // The test still holds the first browser, so its address cannot have been reused and unequal
    // pointers do mean two objects.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->currentIndex(), 1u);
    navigation->popViewControllerAnimated(false);
    driver.settle();

    // "我上传的" shows the member's own.
    auto buttons = album->segmentalView()->buttonArray();
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_TRUE(driver.tap(buttons[1]));
    driver.settle();
    EXPECT_EQ(album->selectedIndex(), 1u);
    EXPECT_EQ(album->myImagesController()->collectionView()->numberOfItemsInSection(0), long(mine->imageURLs().size()));
}

TEST_F(AlbumTests, AnEmptyAlbumAndNoActivityShowTwoEmptyGrids)
{
    // Two ways to have no photos: a stored activity with empty albums, and an empty id for which
    // nothing is stored first.
    for (std::string id : { std::string("act014"), std::string() }) {
        if (!id.empty()) {
            auto record = activityStandIn().store().get("activity", id);
            ASSERT_TRUE(record);
            record->set("officialAlbum", Value::makeArray());
            record->set("album", Value::makeDictionary());
            auto center = TRDataCenter::mainCenter();
            center->newActivityWithJsonObject(*record);
            center->saveContext();
        }
        auto album = open(id);
        ASSERT_TRUE(album->allImagesController());
        EXPECT_TRUE(album->allImagesController()->imageURLs().empty()) << id;
        EXPECT_TRUE(album->myImagesController()->imageURLs().empty()) << id;
        EXPECT_EQ(album->allImagesController()->collectionView()->numberOfItemsInSection(0), 0);
    }
}

TEST_F(AlbumTests, TheAvatarTileComesFromItsNibUnderItsIdentifier)
{
    // A grid made only for this test: the nib has to be registered under the identifier before a
    // cell can be dequeued with it.
    auto layout = UICollectionViewFlowLayout::make();
    layout->setItemSize(CGSize { 50, 50 });
    auto grid = UICollectionView::make(CGRect { 0, 0, 320, 200 }, layout);
    grid->registerNib(UINib::nibWithNibName(TRAvatarCollectionViewCell::kNibName), TRAvatarCollectionViewCell::kReuseIdentifier);
    auto cell = std::dynamic_pointer_cast<TRAvatarCollectionViewCell>(
        grid->dequeueReusableCellWithReuseIdentifier(TRAvatarCollectionViewCell::kReuseIdentifier, NSIndexPath { 0, 0 }));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->avatarImageView());
    // The image view has to sit in the content view, not directly on the cell.
    EXPECT_EQ(cell->avatarImageView()->superview(), cell->contentView());
    EXPECT_TRUE(cell->avatarImageView()->placeholderImage()) << "a portrait shows the placeholder until it loads";
    EXPECT_EQ(cell->reuseIdentifier(), TRAvatarCollectionViewCell::kReuseIdentifier);
}

} // namespace
