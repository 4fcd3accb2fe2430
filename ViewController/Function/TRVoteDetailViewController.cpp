/*
 * Runs the screen of one vote as a table: section 0 is the vote card, section 1 the options to
 * cast or their results, and section 2 the comments, which are left to the comment thread. The
 * screen first shows the stored vote, then requests it once on first appearance; the reply is
 * saved, read back and shown. Taps in section 1 collect option indexes, commitVote sends them, and
 * the reply marks the stored vote before the delegate is told. voteID and type must be set before
 * the view loads, because viewDidLoad builds everything from them.
 */
#include "ViewController/Function/TRVoteDetailViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"

#include <algorithm>
#include <limits>

TARVO_REGISTER_CLASS(TRVoteDetailViewController, UIViewController);

namespace {
// Clamps a 64-bit count to what the result cell's int fields can hold: 3000000000 becomes
// 2147483647, where a plain cast could come out negative.
int saturatedInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The option dictionaries are keyed by the row number as decimal text, so row 2 looks up "2".
std::string key(long index)
{
    return std::to_string(index);
}
}

std::shared_ptr<TRVoteDetailViewController> TRVoteDetailViewController::make()
{
    auto controller = std::shared_ptr<TRVoteDetailViewController>(new TRVoteDetailViewController());
    controller->initWithNibName("TRVoteDetailViewController");
    return controller;
}

TRVoteDetailViewController::~TRVoteDetailViewController() = default;

std::vector<std::shared_ptr<TRURLRequest>> TRVoteDetailViewController::allRequests() const
{
    return _pending.requests();
}

// The order matters. The options are read and the thread is made before the table gets its data
// source, because the row counts depend on both and _thread is used there without a null check.
void TRVoteDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRVoteDetailViewController>(sharedController());
    // Type 0 is casting; the commit controls are hidden for other values.
    bool casting = type == 0;
    if (auto background = commitVoteBackgroundView.lock())
        background->setHidden(!casting);
    if (auto image = commitVoteImageView.lock())
        image->setHidden(!casting);
    if (auto button = commitVoteButton.lock())
        button->setHidden(!casting);
    setupVoteOption();

    _thread = TRCommentThread::make(TRCommentThreadSettings::vote(), voteID);
    _thread->setDelegate(std::static_pointer_cast<TRCommentThreadDelegate>(self));

    TRScreenChrome::setupNavigationBar(*this, "投票详情");
    TRScreenChrome::setBackButton(self, &TRVoteDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto button = voteButton.lock()) {
        // The picture is laid over the whole button as a subview and then sent to the back, so
        // that it does not cover the button's own content.
        auto image = UIImageView::make(CGRect { { 0, 0 }, button->frame().size });
        if (auto done = UIImage::imageNamed("button_tabbar_done"))
            image->setImage(done->stretchableImageWithLeftCapWidth(12, 19));
        button->addSubview(image);
        button->sendSubviewToBack(image.get());
        button->addTarget(self, &TRVoteDetailViewController::commitVote, UIControlEventTouchUpInside);
    }

    auto table = tableView.lock();
    if (table) {
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
        // The commit bar is hidden when showing results, so the table may reach down to the bottom
        // edge.
        if (type == 1)
            if (auto constraint = tableViewBottomConstraint.lock())
                constraint->setConstant(0);
        table->setBackgroundColor(UIColor::clearColor());
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        // Registered under the same identifiers that the dequeue calls use; a mismatch would lead
        // to the make() fallbacks, whose cells have no outlets connected by this code.
        table->registerNib(UINib::nibWithNibName("TRVoteDetailCell"), TRVoteDetailCell::kReuseIdentifier);
        table->registerNib(UINib::nibWithNibName("TRVoteOptionCell"), TRVoteOptionCell::kReuseIdentifier);
        table->registerNib(UINib::nibWithNibName("TRVoteOptionResultCell"), TRVoteOptionResultCell::kReuseIdentifier);
    }
    _thread->attach(view(), table);
    _thread->setupDataWithLimit(_thread->commentCount());
    _thread->setupInputToolbar();
    _thread->setupGesture();
    // Built once and kept, because the table asks for the section header repeatedly and is given
    // this same view.
    _headerView = _thread->makeHeaderView(self, std::static_pointer_cast<TRCommentHeaderViewDelegate>(self));
}

// Runs each time the screen comes back, for example after a pushed screen is popped. The keyboard
// observers are added each time to pair with viewWillDisappear, while the flag limits this request
// to the first appearance.
void TRVoteDetailViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    _thread->addKeyboardObservers();
    if (!_hasRequestData) {
        _hasRequestData = true;
        refreshVote();
    }
}

void TRVoteDetailViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    _thread->removeKeyboardObservers();
}

void TRVoteDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// Reads the vote, its options and its pictures together, so the three come from the same stored
// state. With no stored vote the two maps become empty values and section 1 has no rows. Call it
// again after the store changes, since the maps are not refreshed otherwise.
void TRVoteDetailViewController::setupVoteOption()
{
    _vote = TRDataCenter::mainCenter()->voteWithIdentifier(voteID);
    _voteOptions = _vote ? _vote->optionsInfo() : Value();
    _voteOptionImages = _vote ? _vote->optionPicsMapInfo() : Value();
}

// Anything but a dictionary counts as no options. Rows run from 0 to count - 1 and are looked up
// by key, so three options are expected under "0", "1" and "2".
long TRVoteDetailViewController::numberOfOptions() const
{
    return _voteOptions.isDictionary() ? static_cast<long>(_voteOptions.count()) : 0;
}

// Keeps a single card for the whole screen, so the height and the displayed row come from the same
// cell. It is filled only when created; whoever replaces _vote later must hand the new vote to the
// card and update it, as the detail reply does.
std::shared_ptr<TRVoteDetailCell> TRVoteDetailViewController::detailCell()
{
    if (!_detailCell) {
        if (auto table = tableView.lock())
            _detailCell = std::dynamic_pointer_cast<TRVoteDetailCell>(table->dequeueReusableCellWithIdentifier(TRVoteDetailCell::kReuseIdentifier));
        // Covers both a missing table and a dequeued cell of another class, so callers can use the
        // result without a null check.
        if (!_detailCell)
            _detailCell = TRVoteDetailCell::make();
        _detailCell->vote = _vote;
        _detailCell->updateCellContent();
    }
    return _detailCell;
}

// ---- Requests ----

void TRVoteDetailViewController::send(const std::shared_ptr<TRURLRequest>& request, bool showsHUD)
{
    // The delegate is set before the request goes out, so that it is in place when a reply or
    // failure arrives.
    request->setDelegate(std::static_pointer_cast<TRGetVoteDetailRequestDelegate>(
        std::static_pointer_cast<TRVoteDetailViewController>(sharedController())));
    _pending.send(request, showsHUD);
}

// For replies with nothing to save: passes an empty store step to the full version below.
void TRVoteDetailViewController::onMain(const TRURLRequest& request, std::function<void(TRVoteDetailViewController&)> work)
{
    onMain(request, nullptr, std::move(work));
}

// Splits the handling of a reply into saving and showing. Only a weak pointer to the screen is
// handed on, so this call does not by itself keep the screen alive. The store step may be empty
// and is tested before use; show is called untested, and an empty std::function would throw.
void TRVoteDetailViewController::onMain(const TRURLRequest& request,
    std::function<void(TRVoteDetailViewController&)> store,
    std::function<void(TRVoteDetailViewController&)> show)
{
    Pending::onMain(
        std::weak_ptr<TRVoteDetailViewController>(
            std::static_pointer_cast<TRVoteDetailViewController>(sharedController())),
        &TRVoteDetailViewController::_pending, request,
        [store = std::move(store)](TRVoteDetailViewController& self, Pending::Entry&) {
            if (store)
                store(self);
        },
        [show = std::move(show)](TRVoteDetailViewController& self, Pending::Entry&) { show(self); });
}

void TRVoteDetailViewController::refreshVote()
{
    send(TRGetVoteDetailRequest::make(voteID), true);
}

void TRVoteDetailViewController::trGetVoteDetailRequestDidReceiveJsonObject(TRGetVoteDetailRequest& request, const Value& jsonObject)
{
    // Copied because the lambda captures it by value and may run after the caller's reference has
    // ended.
    Value body = jsonObject;
    onMain(
        request,
        [body](TRVoteDetailViewController&) {
            auto center = TRDataCenter::mainCenter();
            center->newVoteWithJsonObject(body);
            center->saveContext();
        },
        [](TRVoteDetailViewController& self) {
            // Must come first: _vote and the option maps still hold what was read before the save.
            // The card is then given the new vote by hand, because detailCell() does not refill a
            // card that exists.
            self.setupVoteOption();
            if (self._detailCell) {
                self._detailCell->vote = self._vote;
                self._detailCell->updateCellContent();
            }
            self._thread->refreshComments();
            // Reloads the whole table, as the reply can change the card's height, the number of
            // options and the comments alike.
            if (auto table = self.tableView.lock())
                table->reloadData();
        });
}

// Keeps the chosen rows in the order they were tapped. A tap on a chosen option removes it, in
// single choice too, so the list can become empty again. With multiple choice, {0} and a tap on 2
// gives {0, 2}, and another tap on 0 leaves {2}. Without multiple choice, or without a vote, {1}
// and a tap on 3 gives {3}, and rows 1 and 3 are redrawn.
void TRVoteDetailViewController::selectOption(long index)
{
    auto chosen = std::find(_selectedOptionIndex.begin(), _selectedOptionIndex.end(), index);
    if (chosen != _selectedOptionIndex.end()) {
        _selectedOptionIndex.erase(chosen);
    } else if (_vote && _vote->multiple().boolValue()) {
        _selectedOptionIndex.push_back(index);
    } else {
        // The old choice has to be remembered before the list is replaced, or its check box would
        // stay ticked. With nothing chosen it falls back to row 0, whose redraw changes nothing.
        long previous = _selectedOptionIndex.empty() ? 0 : _selectedOptionIndex.back();
        _selectedOptionIndex = { index };
        reloadOptionRow(previous);
    }
    reloadOptionRow(index);
}

// Redraws one row of section 1. The bounds check matters because a remembered index may no longer
// exist after a refresh brought fewer options, and UIKit raises an exception for a row that is not
// there.
void TRVoteDetailViewController::reloadOptionRow(long row)
{
    auto table = tableView.lock();
    if (!table || row < 0 || row >= numberOfOptions())
        return;
    table->reloadRowsAtIndexPaths({ NSIndexPath { 1, row } }, UITableViewRowAnimationNone);
}

void TRVoteDetailViewController::commitVote()
{
    // With nothing chosen the tap on the button is ignored and no request is made.
    if (_selectedOptionIndex.empty())
        return;
    auto request = TRCommitVoteRequest::make();
    request->setVoteID(voteID);
    // The indexes go out in tapping order, not sorted: choosing option 2 and then option 0 sends
    // [2, 0]. They are the same row numbers that key() turns into dictionary keys.
    Value indexes = Value::makeArray();
    for (long index : _selectedOptionIndex)
        indexes.append(static_cast<int64_t>(index));
    request->setVoteIndexList(indexes);
    request->setUserID(TRUtility::loggedinUserID());
    send(request, false);
    // The cast must be marked in the store even when the member has left the vote.
    _pending.holdOwnerUntilReply(request.get(), sharedController());
}

// The body of the reply is not read; its arrival counts as success. The vote is looked up again by
// its identifier instead of using _vote, and if the store no longer has it, nothing is marked or
// saved.
void TRVoteDetailViewController::trCommitVoteRequestDidReceiveJsonObject(TRCommitVoteRequest& request, const Value& jsonObject)
{
    (void)jsonObject;
    onMain(
        request,
        [](TRVoteDetailViewController& self) {
            auto center = TRDataCenter::mainCenter();
            if (auto stored = center->voteWithIdentifier(self.voteID)) {
                stored->setHasVoted(true);
                center->saveContext();
            }
        },
        [](TRVoteDetailViewController& self) {
            // The results replace this screen only while it is in front; a screen pushed over it
            // stays, and the results come when the member is back on the vote.
            std::weak_ptr<TRVoteDetailViewController> weak
                = std::static_pointer_cast<TRVoteDetailViewController>(self.sharedController());
            // The block may wait until the screen is in front again, so it holds the screen weakly
            // and gives up if the screen is gone by then.
            self.performWhenInFront([weak] {
                auto screen = weak.lock();
                if (!screen)
                    return;
                // The delegate may have gone during the wait as well, in which case nobody is told
                // and the screen stays as it is.
                if (auto delegate = screen->_delegate.lock())
                    delegate->trVoteDetailViewControllerVoteSucceed(screen.get());
            });
        });
}

// One handler for both the detail request and the commit request, so both show the same alert. The
// chosen options are left alone, so the member can press commit again after a failure.
bool TRVoteDetailViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    onMain(request, [](TRVoteDetailViewController&) {
        UIAlertView::make("信息", "操作失败", {}, "确定")->show();
    });
    return true;
}

// ---- Thread ----

void TRVoteDetailViewController::trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view)
{
    (void)view;
    _thread->startComment();
}

bool TRVoteDetailViewController::commentThreadDidPostComment(TRCommentThread& thread)
{
    (void)thread;
    // The vote's reply brings its counts, then the thread.
    refreshVote();
    return true;
}

// Only section 2 is reloaded, without animation, so new comments do not disturb the card or the
// options above.
bool TRVoteDetailViewController::commentThreadReloadComments(TRCommentThread& thread, bool afterLoadMore)
{
    (void)thread;
    (void)afterLoadMore;
    if (auto table = tableView.lock())
        table->reloadSections({ 2 }, UITableViewRowAnimationNone);
    return true;
}

void TRVoteDetailViewController::scrollViewWillBeginDragging(UIScrollView* scrollView)
{
    (void)scrollView;
    _thread->resignInput();
}

// ---- Table ----

long TRVoteDetailViewController::tableViewNumberOfRowsInSection(UITableView* tableView, long section)
{
    (void)tableView;
    // The default branch stands for the comment section. The thread decides its row count, and
    // cellForRow and heightForRow must go to the same thread to agree with it.
    switch (section) {
    case 0:
        return 1;
    case 1:
        return numberOfOptions();
    default:
        return _thread->numberOfRows();
    }
}

// Writes all three inputs before updating, because a reused cell still carries those of its former
// row. The tick is worked out from _selectedOptionIndex each time, which is why reloading a row is
// enough to change its check box.
void TRVoteDetailViewController::fillOptionCell(TRVoteOptionCell& cell, long row) const
{
    cell.voteOptionTitle = TRFunctionLook::text(_voteOptions[key(row)]);
    cell.voteImageURLString = TRFunctionLook::text(_voteOptionImages[key(row)]);
    cell.isSelected = std::find(_selectedOptionIndex.begin(), _selectedOptionIndex.end(), row) != _selectedOptionIndex.end();
    cell.updateCellContent();
}

// Total and votes must both be set before the update, which computes the percentage from them.
// With 10 votes of 40 the row reads "10(25%)" and its bar is 50 points wide. Without a vote both
// are 0, which gives 0% and no bar.
void TRVoteDetailViewController::fillResultCell(TRVoteOptionResultCell& cell, long row) const
{
    cell.optionTitle = TRFunctionLook::text(_voteOptions[key(row)]);
    cell.totalNumber = _vote ? saturatedInt(TRFunctionLook::number(_vote->totalVote())) : 0;
    cell.voteNumber = _vote ? saturatedInt(TRFunctionLook::number(_vote->optionVotesInfo()[key(row)])) : 0;
    cell.updateCellContent();
}

std::shared_ptr<UITableViewCell> TRVoteDetailViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    switch (indexPath.section) {
    case 0:
        return detailCell();
    case 1:
        // Must split on type exactly as the height method does, or a row would get the height of
        // the other kind of cell.
        if (type == 0) {
            auto cell = std::dynamic_pointer_cast<TRVoteOptionCell>(tableView->dequeueReusableCellWithIdentifier(TRVoteOptionCell::kReuseIdentifier));
            if (!cell)
                cell = TRVoteOptionCell::make();
            fillOptionCell(*cell, indexPath.row);
            return cell;
        } else {
            auto cell = std::dynamic_pointer_cast<TRVoteOptionResultCell>(
                tableView->dequeueReusableCellWithIdentifier(TRVoteOptionResultCell::kReuseIdentifier));
            if (!cell)
                cell = TRVoteOptionResultCell::make();
            fillResultCell(*cell, indexPath.row);
            return cell;
        }
    default:
        return _thread->cellForRow(*tableView, indexPath);
    }
}

// The card is measured on its one kept cell, and casting rows have a fixed height. A result row
// depends on how its title wraps, so a cell is filled just as for display and then asked for its
// height.
std::optional<CGFloat> TRVoteDetailViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    switch (indexPath.section) {
    case 0:
        return detailCell()->cellHeight();
    case 1: {
        if (type == 0)
            return TRVoteOptionCell::kHeight;
        auto cell = std::dynamic_pointer_cast<TRVoteOptionResultCell>(
            tableView->dequeueReusableCellWithIdentifier(TRVoteOptionResultCell::kReuseIdentifier));
        if (!cell)
            cell = TRVoteOptionResultCell::make();
        // Has to come before cellHeight, which only reads the constraint that this call updates.
        fillResultCell(*cell, indexPath.row);
        return cell->cellHeight();
    }
    default:
        return _thread->heightForRow(*tableView, indexPath);
    }
}

// The 25 points match the header view built for section 1, and section 0 gets no header; change
// height and view together.
std::optional<CGFloat> TRVoteDetailViewController::tableViewHeightForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    return section == 1 ? 25 : section == 2 ? 40 : 0;
}

std::optional<CGFloat> TRVoteDetailViewController::tableViewHeightForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    return section == 2 ? 10 : 0;
}

std::shared_ptr<UIView> TRVoteDetailViewController::tableViewViewForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    if (section == 1) {
        auto header = UIView::make(CGRectMake(0, 0, 320, 25));
        header->setBackgroundColor(UIColor::clearColor());
        auto image = UIImageView::make(CGRectMake(5, 0, 80, 25));
        image->setImage(UIImage::imageNamed("bg_secondtitle"));
        header->addSubview(image);
        auto label = UILabel::make(CGRectMake(0, 0, 80, 25));
        // Moves the label onto the picture. Both are 80 by 25, but the picture starts at x = 5, so
        // the label's origin shifts from 0 to 5 as well.
        label->setCenter(image->center());
        label->setText(type == 1 ? "投票结果" : "选项");
        label->setTextColor(UIColor::whiteColor());
        label->setFont(UIFont::systemFontOfSize(15));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::clearColor());
        header->addSubview(label);
        return header;
    }
    if (section == 2)
        return _headerView;
    return nullptr;
}

// Closes the comment section with a rounded lower edge. The picture is inset by 16 points on both
// sides: 16 + 288 + 16 fills the 320-point width, and its height equals the footer height of 10
// given above.
std::shared_ptr<UIView> TRVoteDetailViewController::tableViewViewForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    if (section != 2)
        return nullptr;
    auto footer = UIView::make(CGRectMake(0, 0, 320, 10));
    footer->setBackgroundColor(UIColor::clearColor());
    auto image = UIImageView::make(CGRectMake(16, 0, 288, 10));
    // The caps of 12 and 8 points keep the rounded corners from being distorted when the picture
    // is stretched to 288 points.
    if (auto bottom = UIImage::imageNamed("round_bg_bottom.png"))
        image->setImage(bottom->stretchableImageWithLeftCapWidth(12, 8));
    image->setBackgroundColor(TRFunctionLook::paperColor());
    footer->addSubview(image);
    return footer;
}

// Comment rows are passed to the thread and return at once, before the deselection below.
// Elsewhere the table's own highlight is cleared first, since a chosen option is shown by its
// check box and remembered in _selectedOptionIndex, not by the table's selection.
void TRVoteDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    if (indexPath.section == 2) {
        _thread->didSelectRow(*tableView, indexPath);
        return;
    }
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 1)
        selectOption(indexPath.row);
}
