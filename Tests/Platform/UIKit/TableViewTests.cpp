/*
 * Checks what a table view asks of its data source and delegate, when it asks, and the geometry
 * that follows from the answers. A recorder logs the questions as text while the driver lays out,
 * taps and drags, so tests compare the order and number of calls as well as offsets and frames.
 * Its subclasses change heights, estimates and footers while keeping the rest. Cells are fetched
 * during layout, so after moving the offset or reloading a test lets a layout pass run before it
 * looks at rows.
 */
#include "Platform/Foundation/NSException.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {
// A data source and delegate that records what the table asks, in order.
class Recorder : public UITableViewDataSource, public UITableViewDelegate {
public:
    // One entry per section, holding its number of rows. A changed list takes effect at the next
    // reload.
    std::vector<long> rows { 30, 30 };
    std::vector<std::string> calls;
    bool refuseHighlight { false };
    bool returnNil { false };
    // Counts cells built here, not those reused, which is how the tests see whether the pool
    // works.
    size_t made { 0 };

    long numberOfSectionsInTableView(UITableView*) override
    {
        calls.push_back("sections");
        return long(rows.size());
    }
    long tableViewNumberOfRowsInSection(UITableView*, long section) override
    {
        calls.push_back("rows " + std::to_string(section));
        return rows[size_t(section)];
    }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath path) override
    {
        calls.push_back("height " + path.description());
        return 50;
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath path) override
    {
        calls.push_back("cell " + path.description());
        // The question is logged before nil is returned, so the log shows the row that led to the
        // fault.
        if (returnNil)
            return nullptr;
        auto cell = table->dequeueReusableCellWithIdentifier("title");
        if (!cell) {
            cell = UITableViewCell::make(UITableViewCellStyleDefault, "title");
            ++made;
        }
        // Set on reused cells too, since a cell from the pool still carries the text of its former
        // row.
        cell->textLabel()->setText("row " + std::to_string(path.section) + "-" + std::to_string(path.row));
        return cell;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView*, long section) override
    {
        return section == 0 ? "协会" : "设置";
    }
    // The table matches titles to sections by position: "B" is second and leads to section 1.
    std::vector<std::string> sectionIndexTitlesForTableView(UITableView*) override { return { "A", "B" }; }
    bool tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) override { return !refuseHighlight; }
    void tableViewDidSelectRowAtIndexPath(UITableView*, NSIndexPath path) override { calls.push_back("select " + path.description()); }
};

// The first layout pass has run before a test body starts, so the log already holds its calls and
// the first screen of cells exists.
struct TableFixture : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<UITableView> table = UITableView::make(CGRectMake(0, 0, 320, 568));

    void SetUp() override
    {
        table->setDataSource(recorder);
        table->setDelegate(recorder);
        driver.window()->addSubview(table);
        driver.settle();
    }
    size_t indexOf(const std::string& call) const
    {
        auto it = std::find(recorder->calls.begin(), recorder->calls.end(), call);
        // A call that was not made gives the size of the log, a position after all recorded calls.
        return size_t(it - recorder->calls.begin());
    }
};
}

TEST_F(TableFixture, AsksCountsAndHeightsBeforeCellsAndMakesOnlyVisibleRows)
{
    EXPECT_EQ(recorder->calls.front(), "sections");
    EXPECT_LT(indexOf("rows 1"), indexOf("height {1, 29}"));
    // The height of the very last row is asked before the first cell: without estimates the table
    // needs the whole content height before it can place anything.
    EXPECT_LT(indexOf("height {1, 29}"), indexOf("cell {0, 0}"));
    // 568 points: a 22-point header, then 50-point rows 0..10 are (partly) on screen.
    auto visible = table->indexPathsForVisibleRows();
    ASSERT_EQ(visible.size(), 11u);
    EXPECT_EQ(visible.front(), (NSIndexPath { 0, 0 }));
    EXPECT_EQ(visible.back(), (NSIndexPath { 0, 10 }));
    EXPECT_TRUE(table->cellForRowAtIndexPath({ 0, 3 }));
    EXPECT_FALSE(table->cellForRowAtIndexPath({ 0, 20 }));
    EXPECT_EQ(table->contentSize().height, 2 * 22 + 60 * 50);
    // Section 1's first row lies below section 0's header and 30 rows of 50, then its own header:
    // 22 + 1500 + 22 = 1544.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 1, 0 }), CGRectMake(0, 22 + 1500 + 22, 320, 50));
    EXPECT_TRUE(driver.viewWithText("协会"));
}

TEST_F(TableFixture, ScrollingReusesCellsFromThePool)
{
    size_t before = recorder->made;
    EXPECT_EQ(before, 11u);
    table->setContentOffset({ 0, 2000 });
    // Cells change hands in the layout pass, not when the offset is set, so the pool is not used
    // until this runs.
    table->layoutIfNeeded();
    auto visible = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    // Section 1 begins at 1522, so an offset of 2000 is well inside it.
    EXPECT_EQ(visible.front().section, 1);
    // The new rows came from the pool (one more row may show partly at each edge).
    EXPECT_LE(recorder->made, before + 1);
    // Scrolling all the way in small steps keeps the count at the visible rows plus a few.
    table->setContentOffset({ 0, 0 });
    // A step of 37 is less than a row's 50 points, so rows enter and leave gradually and the pool
    // is used again and again on the way down.
    for (CGFloat y = 0; y < table->contentSize().height; y += 37) {
        table->setContentOffset({ 0, y });
        table->layoutIfNeeded();
    }
    EXPECT_LE(recorder->made, before + 2);
    // The header of the section in view stays at the top of a plain table.
    table->setContentOffset({ 0, 300 });
    table->layoutIfNeeded();
    // Frames are in content coordinates, so a header held at the top of the screen has the y of
    // the offset. In its natural place this one would be at 0.
    EXPECT_EQ(table->headerViewForSection(0)->frame().origin.y, 300);
}

TEST_F(TableFixture, TapSelectsUnlessHighlightIsRefused)
{
    auto cell = table->cellForRowAtIndexPath({ 0, 2 });
    ASSERT_TRUE(cell);
    EXPECT_TRUE(driver.tap(cell));
    EXPECT_EQ(recorder->calls.back(), "select {0, 2}");
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath { 0, 2 }));
    EXPECT_TRUE(cell->isSelected());
    table->deselectRowAtIndexPath({ 0, 2 }, true);
    EXPECT_FALSE(cell->isSelected());
    EXPECT_FALSE(table->indexPathForSelectedRow());

    recorder->refuseHighlight = true;
    // The log is emptied so that the check below sees the tap alone. The highlight question is not
    // logged, so an empty log means that no selection followed.
    recorder->calls.clear();
    driver.tap(table->cellForRowAtIndexPath({ 0, 3 }));
    EXPECT_TRUE(recorder->calls.empty());

    // A drag scrolls instead of selecting.
    recorder->refuseHighlight = false;
    driver.drag({ 100, 400 }, { 100, 200 });
    // The log cannot be expected to be empty here, because rows scrolled into view ask for cells;
    // only selections are ruled out.
    EXPECT_TRUE(std::none_of(recorder->calls.begin(), recorder->calls.end(), [](auto& c) { return c.rfind("select", 0) == 0; }));
    EXPECT_GT(table->contentOffset().y, 150);
}

TEST_F(TableFixture, SectionIndexJumpsToTheSection)
{
    ASSERT_EQ(table->sectionIndexTitles(), (std::vector<std::string> { "A", "B" }));
    auto b = driver.viewWithText("B");
    ASSERT_TRUE(b);
    driver.tap(b);
    // The jump goes to the top of section 1's header, after 22 points of header and 30 rows of 50.
    EXPECT_EQ(table->contentOffset().y, 22 + 1500);
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), (NSIndexPath { 1, 0 }));
}

TEST_F(TableFixture, ReloadAsksAgainAndANilCellIsAFault)
{
    recorder->rows = { 2 };
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(table->numberOfSections(), 1);
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 2u);
    // The reload left far fewer rows than the 11 cells made for the first screen, so the pool has
    // some to spare.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("title") != nullptr, true);
    // Asking with an index path demands a cell, so an identifier without a registered class
    // throws. The form without a path returns null when it has none.
    EXPECT_THROW(table->dequeueReusableCellWithIdentifier("unknown", { 0, 0 }), NSException);
    table->registerClass([](const std::string& id) { return UITableViewCell::make(UITableViewCellStyleValue1, id); }, "value");
    auto made = table->dequeueReusableCellWithIdentifier("value", { 0, 0 });
    EXPECT_EQ(made->style(), UITableViewCellStyleValue1);
    // This counter covers cells the table built from a registered class; those the data source
    // built itself are not in it.
    EXPECT_EQ(table->cellsCreatedCount(), 1u);
    recorder->returnNil = true;
    table->reloadData();
    // The reload only marks the rows as out of date. The nil cell is met, and the fault raised, in
    // the layout pass.
    EXPECT_THROW(table->layoutIfNeeded(), NSException);
    // Put back so that a later layout pass gets real cells.
    recorder->returnNil = false;
}

TEST(UITableViewEstimated, HeightsAreAskedAsRowsComeIntoView)
{
    UITestDriver driver;
    auto recorder = std::make_shared<Recorder>();
    recorder->rows = { 1000 };
    auto table = UITableView::make(CGRectMake(0, 0, 320, 480));
    table->setEstimatedRowHeight(44);
    table->setDataSource(recorder);
    table->setDelegate(recorder);
    driver.window()->addSubview(table);
    driver.settle();
    auto heights = std::count_if(recorder->calls.begin(), recorder->calls.end(), [](auto& c) { return c.rfind("height", 0) == 0; });
    // The 480 points hold about ten rows of 50, so far fewer than the 1000 heights are asked. The
    // lower bound below shows that rows in view are still measured and not left at the estimate.
    EXPECT_LT(heights, 20);
    EXPECT_GT(heights, 5);
}

namespace {
// 1,000 rows estimated at 44 points by the delegate alone; their real heights run 30 to 70.
class DelegateEstimates : public Recorder {
public:
    DelegateEstimates() { rows = { 1000 }; }
    // The heights repeat every five rows as 30, 40, 50, 60 and 70, which makes 250 points for
    // five. Row 999 is 70 high, since 999 % 5 is 4, and row 500 is 30.
    static CGFloat realHeight(long row) { return 30 + CGFloat(row % 5) * 10; }
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 44; }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath path) override
    {
        measured.push_back(path.row);
        return realHeight(path.row);
    }
    // Takes away the titles the base class gives, so row positions are sums of row heights alone.
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView*, long) override { return std::nullopt; }
    std::vector<long> measured;
};
}

TEST(UITableViewEstimated, DelegateEstimatesMeasureOnlyRowsInViewAndScrollingLandsOnTheRow)
{
    UITestDriver driver;
    auto rows = std::make_shared<DelegateEstimates>();
    auto table = UITableView::make(CGRectMake(0, 0, 320, 480));
    table->setDataSource(rows);
    table->setDelegate(rows);
    driver.window()->addSubview(table);
    driver.settle();
    ASSERT_FALSE(rows->measured.empty());
    EXPECT_LT(rows->measured.size(), 20u);
    // The count alone would not show which rows were measured; this keeps them near the top, where
    // the view stands.
    EXPECT_LT(*std::max_element(rows->measured.begin(), rows->measured.end()), 20);

    struct Case {
        long row;
        UITableViewScrollPosition position;
    };
    // The jumps go both ways and across long unmeasured stretches, where a position worked out
    // from estimates shifts as real heights come in.
    const Case cases[] = {
        { 999, UITableViewScrollPositionBottom },
        { 500, UITableViewScrollPositionTop },
        { 700, UITableViewScrollPositionMiddle },
        { 250, UITableViewScrollPositionTop },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Cleared so that the checks below see the measuring of this jump and not of the one
        // before.
        rows->measured.clear();
        NSIndexPath path { 0, c.row };
        table->scrollToRowAtIndexPath(path, c.position, false);
        driver.settle();
        // Read after settling, together with the offset, because measuring rows can move both.
        // What counts is that they agree with each other.
        CGRect row = table->rectForRowAtIndexPath(path);
        CGFloat top = table->contentOffset().y;
        EXPECT_EQ(row.size.height, DelegateEstimates::realHeight(c.row));
        switch (c.position) {
        case UITableViewScrollPositionTop:
            EXPECT_EQ(row.origin.y, top);
            break;
        case UITableViewScrollPositionMiddle:
            // Half of the 480-point frame is 240, so the middle of the row must meet the middle of
            // the view.
            EXPECT_EQ(CGRectGetMidY(row), top + 240);
            break;
        default:
            EXPECT_EQ(CGRectGetMaxY(row), top + 480);
            EXPECT_EQ(top, table->contentSize().height - 480); // the end of the content
            break;
        }
        // Only rows around the one asked for were measured, never the whole table.
        ASSERT_FALSE(rows->measured.empty());
        EXPECT_LT(rows->measured.size(), 40u);
        // The rows must also be the right ones: measuring a few dozen rows elsewhere would pass
        // the count but not this distance of 20.
        for (long measured : rows->measured)
            EXPECT_LE(std::abs(measured - c.row), 20);
        ASSERT_NE(table->cellForRowAtIndexPath(path), nullptr);
    }
}

namespace {
// Two sections of 20 rows with 20-point footers: a view for section 0, a title for section 1.
class Footers : public Recorder {
public:
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView*, long) override { return 20; }
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView*, long section) override
    {
        // Without a view for section 1 the table turns to the title below and makes the footer
        // itself.
        if (section != 0)
            return nullptr;
        auto view = UIView::make(CGRectMake(0, 0, 320, 20));
        // The tag lets the test tell this view from a footer the table makes.
        view->setTag(77);
        return view;
    }
    std::optional<std::string> tableViewTitleForFooterInSection(UITableView*, long section) override
    {
        return section == 1 ? std::optional<std::string>("共 20 人") : std::nullopt;
    }
};
}

TEST(UITableViewFooters, SectionFootersShowAndFloatAtTheBottomOfPlainTables)
{
    struct Case {
        UITableViewStyle style;
        CGFloat offset;
        CGFloat footerY;
        CGFloat header;
    };
    // Section 0: its header (22 points plain, 10 grouped), 20 rows of 50, a 20-point footer.
    const Case cases[] = {
        { UITableViewStylePlain, 0, 480 - 20, 22 }, // the section runs past the bottom: its footer floats there
        { UITableViewStylePlain, 600, 1022, 22 }, // the section ends in view: the footer sits under its rows
        { UITableViewStyleGrouped, 600, 1010, 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " offset " << c.offset);
        UITestDriver driver(CGSizeMake(320, 480));
        auto footers = std::make_shared<Footers>();
        footers->rows = { 20, 20 };
        auto table = UITableView::make(CGRectMake(0, 0, 320, 480), c.style);
        table->setDataSource(footers);
        table->setDelegate(footers);
        driver.window()->addSubview(table);
        driver.settle();
        table->setContentOffset({ 0, c.offset });
        table->layoutIfNeeded();
        auto footer = table->footerViewForSection(0);
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->tag(), 77);
        EXPECT_EQ(footer->frame(), CGRectMake(0, c.footerY, 320, 20));
        // Floating must not change the content size: a plain table has 2 * (22 + 1000 + 20) = 2084
        // points and a grouped one 2 * (10 + 1000 + 20) = 2060.
        EXPECT_EQ(table->contentSize().height, 2 * (c.header + 1000 + 20));
        if (c.offset > 0) {
            // Section 1's footer is a title, shown once the section's end is in view.
            table->setContentOffset({ 0, table->maximumContentOffset().y });
            table->layoutIfNeeded();
            EXPECT_FALSE(table->footerViewForSection(0));
            ASSERT_TRUE(table->footerViewForSection(1));
            EXPECT_TRUE(driver.viewWithText("共 20 人"));
        }
    }
}

// A title the table makes itself fills its header, text centred in it; only a plain table puts
// it on a band of its own, a grouped table's title stands on the table's background.
TEST(UITableViewSectionTitles, ATitleFillsItsHeaderAndOnlyAPlainTableGivesItABand)
{
    for (UITableViewStyle style : { UITableViewStylePlain, UITableViewStyleGrouped }) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        UITestDriver driver;
        auto recorder = std::make_shared<Recorder>();
        auto table = UITableView::make(CGRectMake(0, 0, 320, 568), style);
        table->setDataSource(recorder);
        table->setDelegate(recorder);
        driver.window()->addSubview(table);
        driver.settle();
        auto header = table->headerViewForSection(0);
        ASSERT_TRUE(header);
        auto label = driver.viewWithText("协会");
        ASSERT_TRUE(label);
        // The label's own height is compared with the header's, so text centred in the label is
        // centred in the header too.
        EXPECT_EQ(label->frame().size.height, header->frame().size.height);
        // A grouped header must have no background colour object at all; a clear colour would
        // count as a band here.
        EXPECT_EQ(bool(header->backgroundColor()), style == UITableViewStylePlain);
    }
}

TEST(UITableViewDataSourceGone, ATableWhoseDataSourceWentAwayShowsNothing)
{
    // Data sources are held weakly: a controller freed before its table leaves an empty table,
    // not a fault in the next layout pass.
    UITestDriver driver;
    auto table = UITableView::make(CGRectMake(0, 0, 320, 480));
    {
        // The recorder's last strong reference goes with this block, while the table lives on
        // outside it.
        auto recorder = std::make_shared<Recorder>();
        table->setDataSource(recorder);
        driver.window()->addSubview(table);
        driver.settle();
        EXPECT_FALSE(table->visibleCells().empty());
    }
    // Moving the offset calls for new layout work, which is when a table still relying on its
    // source would ask for cells.
    table->setContentOffset({ 0, 100 });
    EXPECT_NO_THROW(driver.settle());
    EXPECT_TRUE(table->visibleCells().empty());
    EXPECT_EQ(table->numberOfSections(), 0);
}

namespace {
// One row, whose cell asks for a colour of its own when given one.
class OneRow final : public UITableViewDataSource {
public:
    // Null leaves the new cell's background unset, so the table's rule decides it.
    std::shared_ptr<UIColor> own;
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return 1; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath) override
    {
        auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "row");
        if (own)
            cell->setBackgroundColor(own);
        return cell;
    }
};
}

TEST(UITableViewCellBackground, ACellTakesItsPlainTablesBackgroundUnlessItHasItsOwn)
{
    auto paper = UIColor::colorWithRed(0.93, 0.9, 0.84, 1);
    // Expected colours follow the table unless the cell has its own: a plain table passes on its
    // colour, clear or not. A grouped table passes on clear, but over a coloured ground its cells
    // are white.
    struct Case {
        const char* name;
        UITableViewStyle style;
        std::shared_ptr<UIColor> table, own;
        CGColor expected;
    } cases[] = {
        { "clear over a clear table", UITableViewStylePlain, UIColor::clearColor(), nullptr, UIColor::clearColor()->CGColor() },
        { "the colour of a coloured table", UITableViewStylePlain, paper, nullptr, paper->CGColor() },
        { "a cell's own colour stays", UITableViewStylePlain, UIColor::clearColor(), UIColor::redColor(), UIColor::redColor()->CGColor() },
        { "clear over a clear grouped table", UITableViewStyleGrouped, UIColor::clearColor(), nullptr, UIColor::clearColor()->CGColor() },
        { "white cards on a grouped table's ground", UITableViewStyleGrouped, paper, nullptr, UIColor::whiteColor()->CGColor() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UITestDriver driver;
        auto source = std::make_shared<OneRow>();
        source->own = c.own;
        auto table = UITableView::make(CGRectMake(0, 0, 320, 200), c.style);
        table->setBackgroundColor(c.table);
        table->setDataSource(source);
        driver.window()->addSubview(table);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath({ 0, 0 });
        ASSERT_TRUE(cell);
        // Even a see-through cell must have a colour object, clear and not null, before its value
        // can be compared.
        ASSERT_TRUE(cell->backgroundColor());
        EXPECT_TRUE(cell->backgroundColor()->CGColor() == c.expected);
    }
}
