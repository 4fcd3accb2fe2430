// The segmented title view in a navigation bar's title, as the album's tab controller uses it.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Widgets/TRSegmentalView.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// Checks where a segmented title places its buttons and hint, and which selections reach its
// delegate. The delegate here appends the index the view reports during the callback, so an empty
// list means silence and an entry shows the selection had already changed. The second test's steps
// build on one another, down to the picture, which shows the selection the last tap left.
class TabsFixture final : public TRSegmentalViewDelegate {
public:
    void segmentalViewValueDidChange(TRSegmentalView* view) override { chosen.push_back(view->selectedIndex()); }
    std::vector<unsigned> chosen;
};

TEST(TRSegmentalViewTest, LaysTitlesOutByLength)
{
    auto view = TRSegmentalView::initWithTitles({ "活动预告", "六大活动" });
    // Four characters at 16 make each title 64 wide, with 18 before, between and after: 18 + 64 +
    // 18 + 64 + 18 = 182.
    EXPECT_EQ(view->frame().size.width, 182);
    EXPECT_EQ(view->frame().size.height, 39);
    ASSERT_EQ(view->buttonArray().size(), 2u);
    EXPECT_EQ(view->buttonArray()[0]->frame().origin.x, 18);
    EXPECT_EQ(view->buttonArray()[1]->frame().origin.x, 100);
    EXPECT_EQ(view->buttonArray()[1]->frame().origin.y, 5);
    // The hint overhangs its title by 5 on both sides, 18 - 5 = 13 and 64 + 10 = 74.
    CGRect hint = view->hintView()->frame();
    EXPECT_EQ(hint.origin.x, 13);
    EXPECT_EQ(hint.size.width, 74);
    EXPECT_EQ(hint.origin.y, 39);
    EXPECT_EQ(hint.size.height, 3);
    EXPECT_TRUE(view->buttonArray()[0]->isSelected());
    EXPECT_EQ(TRSegmentalView::widthForTitle("AB"), 32); // 16 a character, whatever the character
}

TEST(TRSegmentalViewTest, OnlyAPersonsNewChoiceTellsTheDelegate)
{
    UITestDriver driver;
    auto view = TRSegmentalView::initWithTitles({ "全部相片", "我上传的" });
    view->setFrame({ 69, 20, 182, 39 });
    driver.window()->addSubview(view);
    auto tabs = std::make_shared<TabsFixture>();
    view->setDelegate(tabs);

    view->setSelectedIndex(1);
    EXPECT_TRUE(tabs->chosen.empty());
    EXPECT_TRUE(view->buttonArray()[1]->isSelected());
    EXPECT_FALSE(view->buttonArray()[0]->isSelected());
    EXPECT_EQ(view->hintView()->frame().origin.x, 95);

    ASSERT_TRUE(driver.tap(view->buttonArray()[1])); // the selected title: nothing
    EXPECT_TRUE(tabs->chosen.empty());
    ASSERT_TRUE(driver.tap(view->buttonArray()[0]));
    // One entry in all: neither the selection in code nor the tap on the selected title added any.
    EXPECT_EQ(tabs->chosen, (std::vector<unsigned> { 0 }));
    EXPECT_EQ(view->hintView()->frame().origin.x, 13);

    auto bar = UIView::make({ 0, 0, 320, 44 });
    bar->setBackgroundColor(UIColor::colorWithRed(0.36, 0.27, 0.22, 1));
    view->setFrame({ 69, 0, 182, 39 });
    bar->addSubview(view);
    EXPECT_EQ(driver.compareWithReference(referencePath("segmented-title"), bar, 2), "");
}

}
