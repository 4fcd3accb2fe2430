// The thumbnail grid over the pages, with thumbnails and the grid on.
#include "PhotoBrowserTestSupport.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "ViewController/Activity/TRGridViewController.h"

using namespace photo_test;

TEST(PhotoBrowserGrid, SlidesInWithThreeColumnsAndATappedThumbnailBecomesCurrent)
{
    UITestDriver driver;
    Stack stack(driver);
    auto host = std::make_shared<AlbumHost>(albumURLs(), true);
    auto browser = albumBrowser(host);
    browser->setEnableGrid(true);
    stack.navigation->pushViewController(browser, false);
    driver.settle();

    browser->showGrid(true);
    auto grid = browser->gridController();
    ASSERT_TRUE(grid);
    EXPECT_EQ(browser->title(), "12 photos");
    driver.advance(0.35);
    driver.settle();
    EXPECT_EQ(grid->view()->frame().origin.y, browser->view()->bounds().origin.y);
    auto size = grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0));
    EXPECT_EQ(size->width, 106);
    EXPECT_EQ(grid->getColumns(), 3);
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thumbs[0]->underlyingImage() != nullptr; }, 20));

    grid->collectionViewDidSelectItemAtIndexPath(grid->collectionView().get(), NSIndexPath::indexPathForItem(4, 0));
    EXPECT_EQ(browser->currentIndex(), 4u);
    EXPECT_FALSE(browser->gridController());
    driver.advance(0.35);
    EXPECT_EQ(browser->title(), "5 of 12");
    EXPECT_FALSE(grid->view()->superview());
}

TEST(PhotoBrowserGrid, TheAppsGridAddsNothing)
{
    UITestDriver driver;
    auto grid = TRGridViewController::make();
    grid->view()->setFrame(CGRectMake(0, 0, 320, 568));
    EXPECT_EQ(grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0))->width, 106);
}
