// The thumbnail grid over the pages, with thumbnails and the grid on.
#include "PhotoBrowserTestSupport.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRGridViewController.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationBar.h"

using namespace photo_test;

// Follows the grid from its slide in to its slide out. The title counts the photos while the grid
// is up and goes back to the position in the album once a thumbnail is chosen.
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
    EXPECT_EQ(browser->title(), "12 张照片");
    // Long enough for the slide to end; only then does the grid's top meet the top of the
    // browser's view.
    driver.advance(0.35);
    driver.settle();
    EXPECT_EQ(grid->view()->frame().origin.y, browser->view()->bounds().origin.y);
    auto size = grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0));
    EXPECT_EQ(size->width, 106);
    EXPECT_EQ(grid->getColumns(), 3);
    // Thumbnails load on their own after the grid is up, so the first one is waited for.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thumbs[0]->underlyingImage() != nullptr; }, hangGuardSeconds));

    // The delegate method is called directly, so no touch is involved. Items count from 0 and
    // titles from 1: item 4 is index 4 and reads "5 / 12".
    grid->collectionViewDidSelectItemAtIndexPath(grid->collectionView().get(), NSIndexPath::indexPathForItem(4, 0));
    EXPECT_EQ(browser->currentIndex(), 4u);
    // The browser lets go of the controller at once, while its view is still sliding out. The
    // local pointer keeps it alive for the check after the slide that the view has left its
    // superview.
    EXPECT_FALSE(browser->gridController());
    driver.advance(0.35);
    EXPECT_EQ(browser->title(), "5 / 12");
    EXPECT_FALSE(grid->view()->superview());
}

TEST(PhotoBrowserGrid, TheAppsGridAddsNothing)
{
    UITestDriver driver;
    auto grid = TRGridViewController::make();
    grid->view()->setFrame(CGRectMake(0, 0, 320, 568));
    // The same width as in the browser's own grid: three cells of 106 take 318 of the 320 points
    // and leave 2 for the gaps.
    EXPECT_EQ(grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0))->width, 106);
}

namespace {

// A pushed browser in selection mode with its grid up.
struct GridUp : ::testing::Test {
    // The stack is built on the driver, so the driver has to be declared before it; members are
    // destroyed in reverse order.
    UITestDriver driver;
    Stack stack { driver };
    std::shared_ptr<AlbumHost> host = std::make_shared<AlbumHost>(albumURLs(), true);
    std::shared_ptr<PBPhotoBrowser> browser;
    std::shared_ptr<PBGridViewController> grid;

    // The options are set before the push, and the grid is shown without animation so no slide is
    // left running. A failed assertion here keeps the test body from running, so tests may use
    // grid without checking it.
    void SetUp() override
    {
        browser = albumBrowser(host);
        browser->setEnableGrid(true);
        browser->setDisplaySelectionButtons(true);
        stack.navigation->pushViewController(browser, false);
        driver.settle();
        browser->showGrid(false);
        driver.settle();
        grid = browser->gridController();
        ASSERT_TRUE(grid);
    }
};

} // namespace

// The selection toggle of a cell acts on touch-down and tells the browser's delegate.
TEST_F(GridUp, TappingACellsToggleSelectsItsPhoto)
{
    // Filled in by the wait below, which ends once the cell exists and its toggle is visible; a
    // hidden toggle could not be tapped.
    std::shared_ptr<PBGridCell> cell;
    ASSERT_TRUE(driver.pumpUntil([&] {
        cell = std::dynamic_pointer_cast<PBGridCell>(grid->collectionView()->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(1, 0)));
        return cell && !cell->selectedButton()->isHidden();
    }, hangGuardSeconds));
    auto button = cell->selectedButton();
    CGRect frame = button->frame();
    // A frame is given in its superview's coordinates, so the superview does the converting. A
    // null target view means window coordinates, which the tap needs.
    CGPoint centre = button->superview()->convertPointToView({ CGRectGetMidX(frame), CGRectGetMidY(frame) }, nullptr);
    EXPECT_TRUE(driver.tapAt(centre));
    // Each entry is a photo index and its new state, so one tap must give exactly one entry.
    EXPECT_EQ(host->selectionChanges, (std::vector<std::pair<size_t, bool>> { { 1, true } }));
    EXPECT_TRUE(button->isSelected());
    EXPECT_TRUE(driver.tapAt(centre));
    EXPECT_EQ(host->selectionChanges.back(), (std::pair<size_t, bool> { 1, false }));
    EXPECT_TRUE(grid->view()->superview()) << "the toggle does not choose the cell";
}

// Turned with the grid up, the grid takes the whole turned view.
TEST_F(GridUp, TheGridFollowsTheViewWhenItTurns)
{
    // Sideways there is room for five columns where portrait had three, so both the frame and the
    // column count have to be worked out again.
    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
    driver.settle();
    CGRect bounds = browser->view()->bounds();
    EXPECT_GT(bounds.size.width, bounds.size.height);
    EXPECT_EQ(grid->view()->frame(), bounds);
    EXPECT_EQ(grid->getColumns(), 5);
    // Turning back shows that the grid shrinks again as well as grows.
    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
    driver.settle();
    EXPECT_EQ(grid->view()->frame(), browser->view()->bounds());
}

// Before 7, a browser not laid out full screen starts below the status bar: the grid's top inset
// leaves those 20 points out.
TEST_F(GridUp, TopInsetBeforeSevenLeavesTheStatusBarOut)
{
    CGRect bar = stack.navigation->navigationBar()->frame();
    // The expected inset is the bottom edge of the navigation bar plus one gutter, measured while
    // the starting version is in force.
    CGFloat top = bar.origin.y + bar.size.height + grid->getGutter();
    EXPECT_EQ(grid->collectionView()->contentInset().top, top);
    auto device = UIDevice::currentDevice();
    // The device is shared between tests, so its version is kept here and put back at the end.
    std::string version = device->systemVersion();
    device->setSystemVersion("6.1");
    browser->setWantsFullScreenLayout(false);
    // Laid out by hand so that the changed version and flag are read now.
    grid->performLayout();
    EXPECT_EQ(grid->collectionView()->contentInset().top, top - 20);
    // With full screen layout the inset is the first one again although the version is still 6.1,
    // so it takes both conditions to leave the 20 points out.
    browser->setWantsFullScreenLayout(true);
    grid->performLayout();
    EXPECT_EQ(grid->collectionView()->contentInset().top, top);
    device->setSystemVersion(version);
}
