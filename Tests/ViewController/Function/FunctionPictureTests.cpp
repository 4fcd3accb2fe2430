// Reference pictures of the vote detail's rows and a help row, drawn off-screen at 2x: the result
// section (three bars), the casting section with a checked and unchecked boxes, and a help row
// with a two-line title and the urgent mark. Record again with TARVO_RECORD_REFERENCES=1.
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRHelpCell.h"
#include "ViewController/Function/TRVoteDetailCells.h"
#include "ViewController/Function/TRVoteResultViewController.h"

#include <cstdlib>

namespace {

std::string referencePath(const std::string& name)
{
    // Without TARVO_SOURCE_DIR the path starts at the current directory, so the name
    // vote-result-section becomes
    // ./Tests/ViewController/Function/References/vote-result-section.png and the tests have to be
    // started from the source root.
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Function/References/" + name + ".png";
}

// Each test fills its cells completely, gives them to page() and compares the view that comes
// back. page() stacks by frame height alone, so a cell needs its final height before it is handed
// over.
class FunctionPictures : public FunctionFixture {
protected:
    // A paper page holding the rows one under another.
    std::shared_ptr<UIView> page(const std::vector<std::shared_ptr<UITableViewCell>>& rows)
    {
        // The heights are added up first because the paper view is made at its full height; the
        // second pass then reuses y as the running offset. Rows 40, 60 and 50 high give a page of
        // 150 with the rows at 0, 40 and 100.
        CGFloat y = 0;
        for (auto& row : rows)
            y += row->frame().size.height;
        auto view = UIView::make(CGRectMake(0, 0, 320, y));
        view->setBackgroundColor(TRFunctionLook::rgb(245, 240, 225));
        y = 0;
        for (auto& row : rows) {
            CGRect frame = row->frame();
            frame.origin.y = y;
            row->setFrame(frame);
            y += frame.size.height;
            view->addSubview(row);
        }
        auto root = UIViewController::make();
        driver.setRootViewController(root);
        root->view()->addSubview(view);
        driver.settle();
        return view;
    }
};

TEST_F(FunctionPictures, TheResultSectionShowsThreeBars)
{
    struct Row {
        const char* title;
        int votes;
    };
    const Row rows[] = { { "杭州", 3 }, { "苏州", 2 }, { "三亚", 1 } };
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (auto& row : rows) {
        auto cell = UINib::firstObject<TRVoteOptionResultCell>(UINib::loadNibNamed("TRVoteOptionResultCell", nullptr));
        cell->optionTitle = row.title;
        cell->voteNumber = row.votes;
        // The total is the sum of the three rows, 3 + 2 + 1, so the bars stand for a half, a third
        // and a sixth of the votes.
        cell->totalNumber = 6;
        cell->updateCellContent();
        // The height is asked for after updateCellContent(), when the title and numbers are in
        // place, and written to the frame that page() reads.
        CGRect frame = cell->frame();
        frame.size.height = cell->cellHeight();
        cell->setFrame(frame);
        cells.push_back(cell);
    }
    // The comparison answers with a text, and an empty one means the picture matches; a failing
    // test therefore prints what the driver reported.
    EXPECT_EQ(driver.compareWithReference(referencePath("vote-result-section"), page(cells), 2), "");
}

TEST_F(FunctionPictures, TheCastingSectionShowsCheckedAndUncheckedBoxes)
{
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    const char* titles[] = { "方案一", "方案二", "方案三" };
    for (int i = 0; i < 3; ++i) {
        auto cell = UINib::firstObject<TRVoteOptionCell>(UINib::loadNibNamed("TRVoteOptionCell", nullptr));
        cell->voteOptionTitle = titles[i];
        // True for the middle row alone, so one picture holds a checked box with an unchecked one
        // on either side.
        cell->isSelected = i == 1;
        cell->updateCellContent();
        cells.push_back(cell);
    }
    EXPECT_EQ(driver.compareWithReference(referencePath("vote-casting-section"), page(cells), 2), "");
}

TEST_F(FunctionPictures, AHelpRowWithATwoLineTitleAndTheUrgentMark)
{
    // The post is a managed object in the shared data center's context, so the test deletes it
    // again at the end. The picture check is an EXPECT, which lets that deletion run even when the
    // picture differs.
    auto context = TRDataCenter::mainCenter()->managedObjectContext();
    auto help = std::dynamic_pointer_cast<Help>(context->insertNewObjectForEntityForName("Help"));
    help->setTitle("一个很长很长的标题需要两行才能放得下");
    help->setUserName("李娜");
    help->setStatus(2);
    help->setType(0);
    help->setTypeDetail(1);
    help->setIsEmergency(1);
    help->setIsDiscuss(false);
    help->setAttentionNum(3);
    help->setCommentCount(12);
    auto cell = UINib::firstObject<TRHelpCell>(UINib::loadNibNamed("TRHelpCell", nullptr));
    cell->help = help;
    cell->setCellBackgroundColor(TRFunctionLook::lightPaperColor());
    cell->updateCellContent();
    // The post is given no time of its own, so a fixed date is written over the label. This has to
    // follow updateCellContent(), which fills the cell.
    cell->dateLabel.lock()->setText("12-01 09:30");
    CGRect frame = cell->frame();
    frame.size.height = cell->cellSize().height;
    cell->setFrame(frame);
    EXPECT_EQ(driver.compareWithReference(referencePath("help-row-two-lines-urgent"), page({ cell }), 2), "");
    context->deleteObject(help);
}

// The result screen no screen opens: black around one paper card and nine empty comment rows.
TEST_F(FunctionPictures, TheResultScreen)
{
    auto screen = TRVoteResultViewController::make();
    // Set before show(), which puts the screen in the window and lets it load.
    screen->voteID = "vote002";
    show(screen);
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(referencePath("vote-result-screen"), nullptr, 1), "");
}

} // namespace
