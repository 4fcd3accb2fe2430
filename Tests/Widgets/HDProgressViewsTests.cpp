// The HUD's progress views: pie, ring and bar at the values that show their shapes, and their
// redrawing on every property change.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Widgets/HDBarProgressView.h"
#include "Widgets/HDRoundProgressView.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// Compares the progress views with stored pictures and checks that each listed property change
// marks its view for redrawing. The picture tests build a fresh view per value, set it up, wrap it
// in darkCard and hand the card to the driver, where an empty string back means a match. The card
// is 10 points wider and higher than its content and moves the content to (5, 5), so a view must
// have its size before it is wrapped. The last test works on two shared views: a snapshot clears
// the pending redraw, one change is applied, and the flag is read.
std::shared_ptr<UIView> darkCard(const std::shared_ptr<UIView>& content)
{
    auto card = UIView::make({ 0, 0, content->frame().size.width + 10, content->frame().size.height + 10 });
    card->setBackgroundColor(UIColor::colorWithWhite(0.15, 1));
    content->setFrame({ { 5, 5 }, content->frame().size });
    card->addSubview(content);
    return card;
}

TEST(HDProgressViewsTest, RoundPictures)
{
    UITestDriver driver;
    struct Case {
        const char* name;
        float progress;
        bool annular;
    };
    for (Case c : { Case { "pie-0", 0, false }, Case { "pie-0.25", 0.25f, false }, Case { "pie-1", 1, false }, Case { "ring-0.75", 0.75f, true } }) {
        SCOPED_TRACE(c.name);
        auto round = HDRoundProgressView::make();
        round->setProgress(c.progress);
        round->setAnnular(c.annular);
        EXPECT_EQ(driver.compareWithReference(referencePath(c.name), darkCard(round), 2), "");
    }
}

TEST(HDProgressViewsTest, BarPictures)
{
    UITestDriver driver;
    for (float progress : { 0.05f, 0.5f, 1.0f }) {
        SCOPED_TRACE(progress);
        auto bar = HDBarProgressView::make();
        bar->setProgress(progress);
        char name[32];
        // %g drops trailing zeros, so the names come out as bar-0.05, bar-0.5 and bar-1, and the
        // reference pictures must be named that way.
        std::snprintf(name, sizeof name, "bar-%g", progress);
        EXPECT_EQ(driver.compareWithReference(referencePath(name), darkCard(bar), 2), "");
    }
}

TEST(HDProgressViewsTest, DefaultsAndRedrawOnEveryChange)
{
    auto round = HDRoundProgressView::make();
    EXPECT_EQ(round->frame().size.width, 37);
    EXPECT_FALSE(round->isOpaque());
    CGFloat white = 0, alpha = 0;
    round->backgroundTintColor()->getWhite(&white, &alpha);
    EXPECT_NEAR(alpha, 0.1, 1e-6);
    auto bar = HDBarProgressView::make();
    EXPECT_EQ(bar->frame().size.width, 120);
    EXPECT_EQ(bar->frame().size.height, 20);

    // The entries share the two views and run in this order, so a setter acts on a view that keeps
    // the changes made before it.
    std::vector<std::pair<std::shared_ptr<UIView>, std::function<void()>>> changes = {
        { round, [&] { round->setAnnular(true); } },
        { round, [&] { round->setProgressTintColor(UIColor::redColor()); } },
        { round, [&] { round->setBackgroundTintColor(UIColor::blueColor()); } },
        { round, [&] { round->setProgress(0.3f); } },
        { bar, [&] { bar->setLineColor(UIColor::redColor()); } },
        { bar, [&] { bar->setProgressRemainingColor(UIColor::blueColor()); } },
        { bar, [&] { bar->setProgressColor(UIColor::greenColor()); } },
        { bar, [&] { bar->setProgress(0.3f); } },
    };
    for (auto& [view, change] : changes) {
        // Drawing clears the flag. Without this step a flag left over from the entry before would
        // let a setter that requests no redraw pass.
        view->snapshotImage(1);
        ASSERT_FALSE(view->needsDisplay());
        change();
        EXPECT_TRUE(view->needsDisplay());
    }
}

}
