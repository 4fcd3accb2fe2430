/*
 * Loads one list of matches and shows it as table rows. The first appearance starts the request;
 * its reply is turned into records on the session's queue, swapped into `topMatchs` on the main
 * queue, and the table then reloads from there. `_requests` decides whether an answer still
 * counts: success and failure alike must take their request out of it before anything else
 * happens. The mode flag and the candidate ids have to be set before the screen first appears,
 * because the request is built from them then and later appearances do not repeat it.
 */
#include "ViewController/Activity/TRActivityMatchViewController.h"

#include "Networking/TRReachability.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/Common/TRScreenChrome.h"


TARVO_REGISTER_CLASS(TRActivityMatchViewController, UIViewController);

namespace {
constexpr CGFloat kRowHeight = 62;
constexpr int kMatchCount = 5;
const char* const kMatchingCaption = "系统为您努力匹配中...";
const char* const kFirstMatchNote = "我们发现以上五位会员与您匹配相似度很高。";
} // namespace

std::shared_ptr<TRActivityMatchViewController> TRActivityMatchViewController::make()
{
    auto controller = std::shared_ptr<TRActivityMatchViewController>(new TRActivityMatchViewController());
    controller->initWithNibName("TRActivityMatchViewController");
    return controller;
}


// Callbacks and delegate pointers need shared or weak ownership rather than a bare `this`, so they
// go through here. The cast holds because make() builds exactly this class.
std::shared_ptr<TRActivityMatchViewController> TRActivityMatchViewController::self()
{
    return std::static_pointer_cast<TRActivityMatchViewController>(sharedController());
}

void TRActivityMatchViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    topMatchs.clear();
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "全体匹配结果");
    TRScreenChrome::setBackButton(me, &TRActivityMatchViewController::back);
    // The leather frame without the black behind it: this screen keeps its own colour.
    auto colour = view()->backgroundColor();
    TRScreenChrome::setupBackground(*this);
    // Puts back the colour read before setupBackground(); read after that call, it would be
    // whatever the chrome had left there.
    view()->setBackgroundColor(colour);
    if (auto table = tableView.lock()) {
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
        table->setBackgroundColor(UIColor::clearColor());
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        table->setEstimatedRowHeight(kRowHeight);
        // Must be registered before the first row is asked for: the cell method dequeues by this
        // identifier and has nothing to show when no TRMatchCell comes back.
        table->registerNib(UINib::nibWithNibName("TRMatchCell"), TRMatchCellIdentifier);
    }
}

void TRActivityMatchViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Returning from a pushed direct match also counts as an appearance; the flag keeps the cards
    // already there instead of matching again.
    if (_hasRequestData)
        return;
    _hasRequestData = true;
    refreshData();
}


void TRActivityMatchViewController::refreshData()
{
    // Status 0 means no connection: nothing is sent and no caption is shown.
    if (TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0)
        return;
    auto request = TRGetMatchListRequest::make();
    // The two modes exclude each other. With candidates, the ids go out as an array, which may be
    // empty; otherwise the user id is cleared explicitly and the candidate switch is turned off.
    if (_isFromActivity) {
        Value ids = Value::makeArray();
        for (auto& id : _candidateUserIDs)
            ids.append(id);
        request->setCandiateUserIDs(ids);
        request->setShouldUseCandidate(true);
    } else {
        request->setUserID(std::nullopt);
        request->setShouldUseCandidate(false);
    }
    request->setCount(kMatchCount);
    // Set before sending, so that no answer can arrive without a receiver.
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    _requests.send(request, kMatchingCaption);
}

void TRActivityMatchViewController::trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest& request, const Value& matchList)
{
    // Held weakly so that a slow reply does not keep a closed screen alive. The request itself is
    // not kept either; its address is only the key for finding its entry in `_requests`.
    std::weak_ptr<TRActivityMatchViewController> weak = self();
    const TRURLRequest* sent = &request;
    // The records are read here, on the session's queue: the main queue only takes the list,
    // however long the reply is.
    auto records = std::make_shared<std::vector<std::shared_ptr<MatchLocal>>>(TRMatchRecords(matchList));
    DispatchQueue::main()->async([weak, sent, records] {
        auto screen = weak.lock();
        if (!screen || !screen->_requests.finish(sent))
            return;
        // Set before the reload, because the section count reads it. An empty list sets it too, so
        // a first match then shows the note row with no cards above it.
        screen->_finishLoading = true;
        std::swap(screen->topMatchs, *records);
        if (auto table = screen->tableView.lock())
            table->reloadData();
    });
}

bool TRActivityMatchViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRActivityMatchViewController> weak = self();
    const TRURLRequest* failed = &request;
    DispatchQueue::main()->async([weak, failed] {
        auto screen = weak.lock();
        // finish() is called for its effect of taking the request off the list. The cards and
        // `_finishLoading` stay as they were, so a failure does not bring up the note row.
        if (!screen || !screen->_requests.finish(failed))
            return;
    });
    return true;
}

void TRActivityMatchViewController::back()
{
    auto navigation = navigationController();
    // As the root of a presented stack the screen is the only entry, and popping a root does
    // nothing, so one entry means dismiss and two or more mean pop.
    if (!navigation || navigation->viewControllers().size() < 2) {
        dismissViewControllerAnimated(true);
        return;
    }
    navigation->popViewControllerAnimated(true);
}

// ---- Table ----

long TRActivityMatchViewController::numberOfSectionsInTableView(UITableView*) { return _isFirstMatch && _finishLoading ? 2 : 1; }

long TRActivityMatchViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // A first match with five records gives five rows in section 0 and the single note row in
    // section 1.
    return section == 0 ? long(topMatchs.size()) : 1;
}

std::shared_ptr<UITableViewCell> TRActivityMatchViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 1) {
        auto note = UITableViewCell::make(UITableViewCellStyleDefault, "title");
        note->textLabel()->setText(kFirstMatchNote);
        note->textLabel()->setFont(UIFont::systemFontOfSize(14));
        note->setBackgroundColor(UIColor::clearColor());
        return note;
    }
    auto cell = std::dynamic_pointer_cast<TRMatchCell>(table->dequeueReusableCellWithIdentifier(TRMatchCellIdentifier, indexPath));
    if (!cell)
        return nullptr;
    long count = long(topMatchs.size());
    cell->backgroundImage = TRMatchCardImage(indexPath.row, count);
    cell->cellType = 1;
    cell->matchIndex = indexPath.row;
    // A reused cell still carries its former row's values, so every field is assigned before
    // updateCellContent(). A row past the end of the list gets no record instead of reading beyond
    // the vector.
    cell->match = indexPath.row < count ? topMatchs[size_t(indexPath.row)] : nullptr;
    cell->updateCellContent();
    return cell;
}

std::optional<CGFloat> TRActivityMatchViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

std::optional<CGFloat> TRActivityMatchViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

void TRActivityMatchViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
    // The note row under the cards opens nothing.
    if (indexPath.section != 0)
        return;
    auto direct = TRDirectMatchViewController::make();
    // The record is shared with the card, not fetched again. The same bounds test as for the cells
    // guards the index.
    if (indexPath.row < long(topMatchs.size()))
        direct->match = topMatchs[size_t(indexPath.row)];
    if (auto navigation = navigationController())
        navigation->pushViewController(direct, true);
}
