// The kit's slides on screen: pictures in the middle of a push, a pop (with the bar's cross-fade),
// a modal presentation and dismissal and the keyboard's rise, kept as references; snapshots taken
// meanwhile show the model (where everything comes to rest), and at the end the screen is that.
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string reference(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    std::filesystem::path folder
        = sourceDir ? std::filesystem::path(sourceDir) / "Tests/Platform/UIKit" : std::filesystem::path(__FILE__).parent_path();
    return (folder / "Reference" / name).string();
}

// A screen of one colour with a word in its middle, so a slide shows where each one is.
std::shared_ptr<UIViewController> screen(const std::string& title, std::shared_ptr<UIColor> color)
{
    auto controller = UIViewController::make();
    controller->setTitle(title);
    controller->view()->setBackgroundColor(color);
    auto label = UILabel::make(CGRectMake(60, 250, 200, 40));
    label->setText(title);
    label->setTextAlignment(NSTextAlignmentCenter);
    controller->view()->addSubview(label);
    return controller;
}

size_t differing(const std::shared_ptr<UIImage>& a, const std::shared_ptr<UIImage>& b)
{
    auto x = a->CGImage(), y = b->CGImage();
    size_t count = 0;
    for (size_t row = 0; row < x->height(); ++row)
        for (size_t column = 0; column < x->width(); ++column) {
            RGBA8 p = x->pixelAt(column, row), q = y->pixelAt(column, row);
            count += p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a;
        }
    return count;
}

struct Slide : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<UINavigationController> nav;
    void SetUp() override
    {
        nav = UINavigationController::withRootViewController(screen("First", UIColor::colorWithRed(0.8, 0.9, 1, 1)));
        driver.setRootViewController(nav);
    }
    // At the end the screen shows what a snapshot shows.
    void expectAtRest()
    {
        driver.advance(0.6);
        EXPECT_EQ(differing(driver.screenImage(), driver.window()->snapshotImage()), 0u);
    }
};

} // namespace

TEST_F(Slide, PushMidwayShowsBothScreensAndTheBarsCrossFade)
{
    auto rest = driver.window()->snapshotImage();
    nav->pushViewController(screen("Second", UIColor::colorWithRed(1, 0.9, 0.8, 1)), true);
    // Snapshots show the model: the second screen in place.
    auto model = driver.window()->snapshotImage();
    auto midway = driver.screenImageAfter(0.175);
    EXPECT_GT(differing(midway, model), 1000u);
    EXPECT_GT(differing(midway, rest), 1000u);
    EXPECT_EQ(driver.compareImageWithReference(midway, reference("slide-push-midway.png")), "");
    expectAtRest();
}

TEST_F(Slide, PopMidwayShowsTheLeavingScreenOverTheOneComingBack)
{
    nav->pushViewController(screen("Second", UIColor::colorWithRed(1, 0.9, 0.8, 1)), true);
    driver.advance(0.5);
    nav->popViewControllerAnimated(true);
    auto midway = driver.screenImageAfter(0.175);
    EXPECT_EQ(driver.compareImageWithReference(midway, reference("slide-pop-midway.png")), "");
    expectAtRest();
}

TEST_F(Slide, ModalRisesAndGoesDown)
{
    auto modal = screen("Modal", UIColor::colorWithRed(0.85, 1, 0.85, 1));
    nav->presentViewController(modal, true, nullptr);
    auto rising = driver.screenImageAfter(0.2);
    EXPECT_EQ(driver.compareImageWithReference(rising, reference("slide-modal-midway.png")), "");
    driver.advance(0.4);
    modal->dismissViewControllerAnimated(true, nullptr);
    // The modal has left the tree at once, but the screen still shows it going down.
    EXPECT_EQ(modal->view()->superview(), nullptr);
    auto going = driver.screenImageAfter(0.2);
    EXPECT_EQ(driver.compareImageWithReference(going, reference("slide-dismiss-midway.png")), "");
    expectAtRest();
}

TEST_F(Slide, KeyboardRisesWithItsNotificationsCurve)
{
    auto field = UITextField::make(CGRectMake(20, 100, 280, 30));
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    nav->topViewController()->view()->addSubview(field);
    driver.settle();
    field->becomeFirstResponder();
    auto rising = driver.screenImageAfter(0.1);
    EXPECT_EQ(driver.compareImageWithReference(rising, reference("slide-keyboard-rising.png")), "");
    expectAtRest();
    field->resignFirstResponder();
    auto falling = driver.screenImageAfter(0.1);
    EXPECT_GT(differing(falling, driver.window()->snapshotImage()), 1000u) << "the keyboard goes down on screen";
    expectAtRest();
}

namespace {
class Rows final : public UITableViewDataSource {
public:
    std::vector<std::string> rows { "一", "二", "三", "四" };
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return long(rows.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath path) override
    {
        auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "row");
        cell->textLabel()->setText(rows[size_t(path.row)]);
        return cell;
    }
};
} // namespace

// A row deleted with an animation fades out on screen, the rows below fading into their places;
// one batch of updates fades once, and the table takes touches at once.
TEST_F(Slide, DeletedRowsFadeOutOnScreen)
{
    auto rows = std::make_shared<Rows>();
    auto table = UITableView::make(CGRectMake(0, 64, 320, 300));
    table->setDataSource(rows);
    nav->topViewController()->view()->addSubview(table);
    driver.settle();
    auto before = driver.window()->snapshotImage();
    size_t subviews = table->superview()->subviews().size();
    table->beginUpdates();
    rows->rows.erase(rows->rows.begin() + 1);
    table->deleteRowsAtIndexPaths({ NSIndexPath::indexPathForRow(1, 0) }, UITableViewRowAnimationFade);
    rows->rows.erase(rows->rows.begin() + 1);
    table->deleteRowsAtIndexPaths({ NSIndexPath::indexPathForRow(1, 0) }, UITableViewRowAnimationFade);
    table->endUpdates();
    EXPECT_EQ(table->superview()->subviews().size(), subviews + 1) << "one picture for the batch";
    driver.settle();
    auto after = driver.window()->snapshotImage();
    auto midway = driver.screenImageAfter(0.15);
    EXPECT_GT(differing(midway, after), 100u);
    EXPECT_GT(differing(midway, before), 100u);
    EXPECT_EQ(driver.window()->hitTest({ 160, 64 + 22 }, nullptr).get() == table.get()
            || driver.window()->hitTest({ 160, 64 + 22 }, nullptr)->isDescendantOfView(table.get()),
        true);
    expectAtRest();
    EXPECT_EQ(table->superview()->subviews().size(), subviews);
    // Without an animation nothing fades.
    rows->rows.pop_back();
    table->deleteRowsAtIndexPaths({ NSIndexPath::indexPathForRow(1, 0) }, UITableViewRowAnimationNone);
    EXPECT_EQ(table->superview()->subviews().size(), subviews);
}
