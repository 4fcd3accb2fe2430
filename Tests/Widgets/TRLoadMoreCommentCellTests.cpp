// The load-more comment cell as a detail screen's comment table shows it: from its nib,
// dequeued for its identifier, with the stretched card and no selection highlight.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/TRLoadMoreCommentCell.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

TEST(TRLoadMoreCommentCellTest, ComesFromItsNibWithTheStretchedCardAndNoHighlight)
{
    UITestDriver driver;
    // Done before the nib is asked for by name.
    registerInterfaceFiles();
    auto table = UITableView::make({ 0, 0, 320, 480 });
    table->registerNib(UINib::nibWithNibName("TRLoadMoreCommentCell"), TRLoadMoreCommentCell::kReuseIdentifier);
    // The cast gives null if the nib's cell is of another class, so the check below covers the
    // class as well as the loading.
    auto cell = std::dynamic_pointer_cast<TRLoadMoreCommentCell>(
        table->dequeueReusableCellWithIdentifier(TRLoadMoreCommentCell::kReuseIdentifier, { 0, 0 }));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "TRLoadMoreCommentCellIdentifier");
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
    ASSERT_TRUE(cell->backgroundColor());
    EXPECT_TRUE(cell->backgroundColor()->isEqual(*UIColor::clearColor()));
    auto background = cell->backgroundImageView();
    ASSERT_TRUE(background);
    ASSERT_TRUE(background->image());
    // The caps are the left 12 and top 8 points of the card, which keep their size when the image
    // is stretched to the cell.
    EXPECT_EQ(background->image()->leftCapWidth(), 12);
    EXPECT_EQ(background->image()->topCapHeight(), 8);

    // The cell's own background is clear, so it is laid on a coloured page; the reference picture
    // then shows the card's edges against that colour.
    auto page = UIView::make({ 0, 0, 320, 44 });
    page->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
    page->addSubview(cell);
    // An empty string means a match. Any other text is printed by the failing check.
    EXPECT_EQ(driver.compareWithReference(referencePath("load-more-comment-cell"), page, 2), "");
}

}
