// The activity schedule: ten sample rows sized to their text, two alternating paper shades, and a
// participation button that toggles.
#include "MatchingFixture.h"

#include "Platform/Graphics/UIColor.h"
#include "ViewController/Activity/TRActivityRoutineCell.h"
#include "ViewController/Activity/TRActivityRoutineViewController.h"

namespace {

class Schedule : public MatchingFixture {
protected:
    // Scrolls the row to the middle first, because a table gives cells only for rows on screen.
    // The scroll is not animated, so settling is enough before the cell is read. The screen must
    // have been pushed already.
    std::shared_ptr<TRActivityRoutineCell> row(long r)
    {
        auto table = screen->tableView.lock();
        table->scrollToRowAtIndexPath(NSIndexPath { 0, r }, UITableViewScrollPositionMiddle, false);
        driver.settle();
        return std::dynamic_pointer_cast<TRActivityRoutineCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, r }));
    }
    std::shared_ptr<TRActivityRoutineViewController> screen = TRActivityRoutineViewController::make();
};

TEST_F(Schedule, TenRowsSizedToTheirTextInAlternatingShades)
{
    pushOverRoot(screen);
    auto table = screen->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 10);
    CGFloat shortHeight = table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height;
    for (long r = 0; r < 10; ++r) {
        SCOPED_TRACE(r);
        CGFloat height = table->rectForRowAtIndexPath(NSIndexPath { 0, r }).size.height;
        // Rows 4 and 7 carry the long sample texts and must be clearly taller. The other rows
        // match the height of row 0 exactly.
        if (r == 4 || r == 7) {
            EXPECT_GT(height, shortHeight + 10);
        } else {
            EXPECT_EQ(height, shortHeight);
        }
        auto cell = row(r);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->index(), r);
        EXPECT_EQ(cell->routineTextView.lock()->text().size() > 10, r == 4 || r == 7);
        CGFloat red, green, blue, alpha;
        ASSERT_TRUE(cell->backgroundImageView.lock()->backgroundColor()->getRed(&red, &green, &blue, &alpha));
        // Even rows are 246 red and 234 blue, odd rows 235 and 216. Colour components run from 0
        // to 1, so they are scaled by 255 and allowed half a step for rounding.
        EXPECT_NEAR(red * 255, r % 2 ? 235 : 246, 0.5);
        EXPECT_NEAR(blue * 255, r % 2 ? 216 : 234, 0.5);
        // The cell measured for the row is the one shown.
        EXPECT_EQ(screen->cellCache[TRRowKey(NSIndexPath { 0, r })], cell);
    }
}

TEST_F(Schedule, ARowsButtonTappedTwiceReturns)
{
    pushOverRoot(screen);
    auto cell = row(2);
    ASSERT_TRUE(cell);
    auto button = cell->participationButton.lock();
    // The row starts out as participating, so the first tap withdraws and the second joins again.
    // The button's selected state must follow the cell's flag each time.
    EXPECT_TRUE(cell->isParticipated());
    EXPECT_TRUE(button->isSelected());
    ASSERT_TRUE(driver.tap(button));
    EXPECT_FALSE(cell->isParticipated());
    EXPECT_FALSE(button->isSelected());
    ASSERT_TRUE(driver.tap(button));
    EXPECT_TRUE(cell->isParticipated());
    EXPECT_TRUE(button->isSelected());

    // Without a delegate a tap changes nothing.
    cell->delegate.reset();
    // The flag is still true from the second tap. It stays so because the cell relies on its
    // delegate to carry out the toggle.
    ASSERT_TRUE(driver.tap(button));
    EXPECT_TRUE(cell->isParticipated());
}

} // namespace
