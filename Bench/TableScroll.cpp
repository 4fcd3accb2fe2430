// Scrolling a 10,000-row table from top to bottom: the table view (layout pass, visible-row
// computation, reuse pool, data source calls, drawing the window) against a loop that lays out
// and draws the same visible cells directly, with cells it made once. Both draw every frame
// into the same kind of image context. Also reports how many cells the table ever made.
// One round scrolls the whole table; rounds of the two run interleaved after a warming round each.
#include "Bench/MedianReporter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"


#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr long kRows = 10000;
constexpr CGFloat kRowHeight = 44;
constexpr CGSize kScreen { 320, 568 };
// Each frame moves the content this far: a fast, steady flick.
constexpr CGFloat kStep = 88;

void fill(UITableViewCell& cell, long row)
{
    cell.textLabel()->setText("成员 " + std::to_string(row));
    cell.detailTextLabel()->setText(std::to_string(row * 7 % 1000));
}

class Source : public UITableViewDataSource {
public:
    size_t made { 0 };
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return kRows; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath path) override
    {
        auto cell = table->dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = UITableViewCell::make(UITableViewCellStyleValue1, "row");
            ++made;
        }
        fill(*cell, path.row);
        return cell;
    }
};

size_t g_visible = 0;

struct TableScroller {
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<UITableView> table = UITableView::make(CGRectMake(0, 0, kScreen.width, kScreen.height));
    std::shared_ptr<CGContext> context = CGContext::makeImageContext(kScreen, true, 1);

    TableScroller()
    {
        table->setRowHeight(kRowHeight);
        table->setDataSource(source);
    }
    double scroll()
    {
        return secondsOf([&] {
            table->reloadData();
            table->setContentOffset({ 0, 0 });
            CGFloat bottom = table->maximumContentOffset().y;
            for (CGFloat y = 0;; y = std::min(y + kStep, bottom)) {
                table->setContentOffset({ 0, y });
                table->layoutIfNeeded();
                context->saveGState();
                context->translateCTM(0, -y);
                table->renderContent(context);
                context->restoreGState();
                if (y >= bottom)
                    break;
            }
            g_visible = std::max(g_visible, table->visibleCells().size());
        });
    }
};

struct DirectScroller {
    // The same cells, made once, laid out and drawn for the rows in view.
    size_t pool = size_t(kScreen.height / kRowHeight) + 2;
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    std::shared_ptr<CGContext> context = CGContext::makeImageContext(kScreen, true, 1);

    DirectScroller()
    {
        for (size_t i = 0; i < pool; ++i)
            cells.push_back(UITableViewCell::make(UITableViewCellStyleValue1, "row"));
    }
    double scroll()
    {
        CGFloat bottom = kRows * kRowHeight - kScreen.height;
        return secondsOf([&] {
            for (CGFloat y = 0;; y = std::min(y + kStep, bottom)) {
                long first = long(y / kRowHeight);
                long last = std::min(kRows - 1, long((y + kScreen.height - 1) / kRowHeight));
                context->saveGState();
                context->setFillColorWithColor(CGColor::gray(1, 1));
                context->fillRect(CGRectMake(0, 0, kScreen.width, kScreen.height));
                for (long row = first; row <= last; ++row) {
                    auto& cell = cells[size_t(row) % pool];
                    fill(*cell, row);
                    cell->setFrame(CGRectMake(0, row * kRowHeight, kScreen.width, kRowHeight));
                    cell->layoutIfNeeded();
                    context->saveGState();
                    context->translateCTM(0, -y);
                    cell->renderInSuperviewSpace(context);
                    context->restoreGState();
                }
                context->restoreGState();
                if (y >= bottom)
                    break;
            }
        });
    }
};

}

int main()
{
    TableScroller table;
    DirectScroller direct;
    table.scroll(); // warm the fonts and caches of both sides
    direct.scroll();
    auto ratio = interleavedRatio(7, [&] { return table.scroll(); }, [&] { return direct.scroll(); });
    printInterleavedRatio("uikit.table_scroll", ratio, "1.5");
    std::printf("cells created %zu (visible at most %zu)\n", table.source->made, g_visible);
    return 0;
}
