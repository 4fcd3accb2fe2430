/*
 * Shows one match as a table of two sections: the header card, then one row for each entry of
 * `match->infos`, framed by a section header and footer drawn as the edges of a paper card. If a
 * user id is set, viewDidAppear calls refreshMatch; the reply is parsed on the queue it arrives
 * on, and only the finished record crosses to the main queue, where it replaces `match`. The data
 * source methods read `match` directly, so any change to it while the table shows needs a
 * reloadData.
 */
#include "ViewController/Activity/TRDirectMatchViewController.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRDirectMatchCells.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/Common/TRScreenChrome.h"


TARVO_REGISTER_CLASS(TRDirectMatchViewController, UIViewController);

namespace {
constexpr CGFloat kHeaderRowHeight = 203;
constexpr CGFloat kInfoRowHeight = 38;
constexpr CGFloat kInfoHeaderHeight = 40;
constexpr CGFloat kInfoFooterHeight = 20;
constexpr int kMatchCount = 5;

std::shared_ptr<UIColor> paperColour() { return UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1); }

// The caps keep the first `left` columns and `top` rows of the picture unstretched, so the card's
// corners hold their shape at any width. A missing picture gives nullptr, which leaves the image
// view with its background colour only.
std::shared_ptr<UIImage> stretchable(const char* name, long left, long top)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->stretchableImageWithLeftCapWidth(left, top) : nullptr;
}
} // namespace

std::shared_ptr<TRDirectMatchViewController> TRDirectMatchViewController::make()
{
    auto controller = std::shared_ptr<TRDirectMatchViewController>(new TRDirectMatchViewController());
    controller->initWithNibName("TRDirectMatchViewController");
    return controller;
}


// Gives the typed shared pointer from which the delegate arguments and the weak captures of the
// callbacks are made.
std::shared_ptr<TRDirectMatchViewController> TRDirectMatchViewController::self()
{
    return std::static_pointer_cast<TRDirectMatchViewController>(sharedController());
}

void TRDirectMatchViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "定向匹配结果");
    TRScreenChrome::setBackButton(me, &TRDirectMatchViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView.lock()) {
        // addSubview puts the table in front of its siblings, so it comes after setupBackground to
        // stay above whatever that adds.
        view()->addSubview(table);
        table->setBackgroundColor(UIColor::clearColor());
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
        // Both nibs must be registered before the first row is asked for, because dequeuing with
        // an index path relies on the identifier being known.
        table->registerNib(UINib::nibWithNibName("TRDirectMatchHeaderCell"), TRDirectMatchHeaderCellIdentifier);
        table->registerNib(UINib::nibWithNibName("TRDirectMatchCell"), TRDirectMatchCellIdentifier);
    }
}

void TRDirectMatchViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // An empty id means that `match` was handed in by the opening screen and stays as it is.
    if (!userID.empty())
        refreshMatch();
}

void TRDirectMatchViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}


void TRDirectMatchViewController::refreshMatch()
{
    auto request = TRGetMatchListRequest::make();
    request->setUserID(userID);
    request->setCount(kMatchCount);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    // Sending through _requests puts the request on the list that the reply handlers check with
    // finish.
    _requests.send(request);
}

void TRDirectMatchViewController::trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest& request, const Value& matchList)
{
    // The block holds the screen weakly, so a waiting reply does not keep a closed screen alive;
    // lock then gives null and the reply is dropped.
    std::weak_ptr<TRDirectMatchViewController> weak = self();
    // Kept only to tell finish which request is meant; the block itself reads nothing through this
    // pointer.
    const TRURLRequest* sent = &request;
    // The screen shows the reply's last record: read here, on the session's queue, however long
    // the reply is.
    std::shared_ptr<MatchLocal> last;
    // Walks from the end and stops at the first entry that yields a record, passing over entries
    // that are not dictionaries: of [A, B, null] it takes B. The counter n runs from the size down
    // to 1 and reads index n - 1, so the unsigned value never drops below zero and an empty list
    // is simply not entered.
    if (auto list = matchList.array())
        for (size_t n = list->size(); n > 0 && !last; --n)
            if ((*list)[n - 1].isDictionary())
                last = MatchLocal::initWithJsonObject((*list)[n - 1]);
    DispatchQueue::main()->async([weak, sent, last] {
        auto screen = weak.lock();
        // This test stands before any change to `match` or the table, so a reply that is no longer
        // wanted has no effect.
        if (!screen || !screen->_requests.finish(sent))
            return;
        // A reply without a usable record leaves the earlier match in place; the table is reloaded
        // either way.
        if (last)
            screen->match = last;
        if (auto table = screen->tableView.lock())
            table->reloadData();
    });
}

bool TRDirectMatchViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRDirectMatchViewController> weak = self();
    const TRURLRequest* failed = &request;
    // A failure only finishes the request. Neither `match` nor the table is touched, so whatever
    // was on screen stays there.
    DispatchQueue::main()->async([weak, failed] {
        auto screen = weak.lock();
        if (!screen || !screen->_requests.finish(failed))
            return;
    });
    return true;
}

// ---- Table ----

size_t TRDirectMatchViewController::infoCount() const { return match && match->infos.isArray() ? match->infos.count() : 0; }

long TRDirectMatchViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long TRDirectMatchViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // The header card has its row even without a match; it then shows empty names and a score of
    // 0. The second section is empty in that case.
    return section == 0 ? 1 : long(infoCount());
}

std::shared_ptr<UITableViewCell> TRDirectMatchViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        auto header = std::dynamic_pointer_cast<TRDirectMatchHeaderCell>(table->dequeueReusableCellWithIdentifier(TRDirectMatchHeaderCellIdentifier, indexPath));
        if (header) {
            // The match goes in before updateCellContent, which reads it; a null match is passed
            // on too, and clears what a reused card showed.
            header->match = match;
            header->updateCellContent();
        }
        return header;
    }
    auto cell = std::dynamic_pointer_cast<TRDirectMatchCell>(table->dequeueReusableCellWithIdentifier(TRDirectMatchCellIdentifier, indexPath));
    if (!cell)
        return nullptr;
    std::string line;
    // infoCount is 0 for a null match or for infos that are not an array, so this test guards both
    // the pointer and the index. An entry that is not a string keeps its row with empty text, so
    // row numbers and indices into infos stay the same.
    if (size_t(indexPath.row) < infoCount()) {
        const Value& info = match->infos[size_t(indexPath.row)];
        line = info.isString() ? info.stringValue() : "";
    }
    cell->matchInfoDesription = line;
    cell->updateCellContent();
    return cell;
}

std::optional<CGFloat> TRDirectMatchViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    return indexPath.section == 0 ? kHeaderRowHeight : kInfoRowHeight;
}

// The estimate equals the real height, so the table's content size does not shift as rows come
// into view.
std::optional<CGFloat> TRDirectMatchViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    return indexPath.section == 0 ? kHeaderRowHeight : kInfoRowHeight;
}

std::optional<CGFloat> TRDirectMatchViewController::tableViewHeightForHeaderInSection(UITableView*, long section)
{
    // The zero height goes with the nullptr view for section 0; the two must change together.
    return section == 0 ? 0 : kInfoHeaderHeight;
}

std::optional<CGFloat> TRDirectMatchViewController::tableViewHeightForFooterInSection(UITableView*, long section)
{
    return section == 0 ? 0 : kInfoFooterHeight;
}

std::shared_ptr<UIView> TRDirectMatchViewController::tableViewViewForHeaderInSection(UITableView*, long section)
{
    if (section == 0)
        return nullptr;
    auto header = UIView::make(CGRectMake(0, 0, 320, kInfoHeaderHeight));
    header->setBackgroundColor(UIColor::clearColor());
    // The card is inset by 16 on both sides of the 320 wide header (16 + 288 + 16). The info rows
    // and the footer continue it below.
    auto card = UIImageView::make(CGRectMake(16, 0, 288, kInfoHeaderHeight));
    card->setImage(stretchable("bg_paper_card_top", 12, 8));
    card->setBackgroundColor(paperColour());
    header->addSubview(card);
    // The plate starts at 14, two points left of the card's edge, and is added after the card so
    // that it lies on top.
    auto plate = UIImageView::make(CGRectMake(14, 10, 100, 26));
    plate->setImage(UIImage::imageNamed("bg_secondtitle"));
    header->addSubview(plate);
    // The title's frame is in the plate's coordinates: its x of 10 is 24 in the header.
    auto title = UILabel::make(CGRectMake(10, 0, 60, 26));
    title->setBackgroundColor(UIColor::clearColor());
    title->setText("匹配详情");
    title->setTextColor(UIColor::whiteColor());
    title->setFont(UIFont::systemFontOfSize(14));
    plate->addSubview(title);
    return header;
}

std::shared_ptr<UIView> TRDirectMatchViewController::tableViewViewForFooterInSection(UITableView*, long section)
{
    if (section == 0)
        return nullptr;
    auto footer = UIView::make(CGRectMake(0, 0, 320, kInfoFooterHeight));
    footer->setBackgroundColor(UIColor::clearColor());
    // Same x and width as the card in the section header, so that the two edges line up.
    auto card = UIImageView::make(CGRectMake(16, 0, 288, kInfoFooterHeight));
    card->setImage(stretchable("bg_paper_card_bottom", 12, 2));
    card->setBackgroundColor(paperColour());
    footer->addSubview(card);
    return footer;
}

void TRDirectMatchViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // Rows lead nowhere, so a selection is taken back at once.
    table->deselectRowAtIndexPath(indexPath, true);
}
