/*
 * Lists help posts from the local store and fills that store from the server. The paged base class
 * works through the overridden hooks: makeListRequest builds the request for a page, the reply
 * goes through storeHelps into the data center, and setupDataWithLimit fetches the stored posts
 * the rows are drawn from. The type decides the query, the title, the "+" button and the fetch, so
 * it must be set before the view loads. A tapped row opens a detail, through the delegate if there
 * is one, otherwise on the list's own navigation controller.
 */
#include "ViewController/Function/TRHelpViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRHelpCell.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "Widgets/TRSelectView.h"

TARVO_REGISTER_CLASS(TRHelpViewController, UIViewController);

namespace {
// Page numbers start at 0 and every size is kPageSize, so a refresh, a further page and the first
// limit all come to 20 posts. It is a free function because the base class needs the value before
// this object is built.
TRPagedListPaging helpPaging()
{
    TRPagedListPaging paging;
    paging.refreshPageIndex = 0;
    paging.refreshPageSize = TRHelpViewController::kPageSize;
    paging.loadMorePageSize = TRHelpViewController::kPageSize;
    paging.pageSize = TRHelpViewController::kPageSize;
    paging.initialLimit = TRHelpViewController::kPageSize;
    return paging;
}
}

std::shared_ptr<TRHelpViewController> TRHelpViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpViewController>(new TRHelpViewController());
    controller->initWithNibName(nibName);
    return controller;
}

TRHelpViewController::TRHelpViewController()
    : TRPagedListViewController(helpPaging())
{
}

TRHelpViewController::~TRHelpViewController()
{
    // Detached so that a fetched controller still held elsewhere does not report changes to a list
    // that is going away.
    if (_allHelpsController)
        _allHelpsController->setDelegate({});
}

void TRHelpViewController::viewDidLoad()
{
    // Copied before the base class loads, because the hooks it may call, makeListRequest and
    // setupDataWithLimit, read _helpType for the help lists.
    _helpType = type;
    TRPagedListViewController::viewDidLoad();
    setupNavigationBar();
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView())
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    setupSelectViews();
}

void TRHelpViewController::viewDidAppear(bool animated)
{
    // Read before the base call, which may itself change the answer; the reload below is meant
    // only for a list that already had its data.
    bool shownBefore = hasRequestData();
    TRPagedListViewController::viewDidAppear(animated);
    // Coming back (from a detail or a form) shows the store again without asking.
    if (shownBefore)
        if (auto table = tableView())
            table->reloadData();
}

void TRHelpViewController::setupNavigationBar()
{
    auto self = std::static_pointer_cast<TRHelpViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, type == 2 ? "翎澜论剑" : "翎澜共济");
    TRScreenChrome::setBackButton(self, &TRHelpViewController::back);
    if (type == 2)
        _rightButton = TRFunctionLook::setAddButton(self, &TRHelpViewController::postDiscussion);
}

void TRHelpViewController::setupSelectViews()
{
    _selectViews.clear();
    const char* titles[] = { "全部", "需求", "供给" };
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            auto separator = UIView::make(CGRectMake(0, 0, 80, 1));
            separator->setBackgroundColor(UIColor::lightGrayColor());
            _selectViews.push_back(separator);
        }
        if (auto select = TRSelectView::loadFromNib()) {
            select->setTitle(titles[i]);
            _selectViews.push_back(select);
        }
    }
}

void TRHelpViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRHelpViewController::registerCells(UITableView& tableView)
{
    tableView.registerNib(UINib::nibWithNibName("TRHelpCell"), TRHelpCell::kReuseIdentifier);
}

std::shared_ptr<TRURLRequest> TRHelpViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    (void)isRefresh;
    auto request = TRGetHelpInfoRequest::make();
    request->setDelegate(std::static_pointer_cast<TRGetHelpInfoRequestDelegate>(
        std::static_pointer_cast<TRHelpViewController>(sharedController())));
    if (type == 2) {
        request->setIsDiscuss(true);
        // Discussions go out as help type 4 with the discuss flag, although this screen calls them
        // type 2; demand and supply send their own 0 or 1.
        request->setHelpType(4);
    } else {
        request->setIsDiscuss(false);
        request->setHelpType(static_cast<unsigned>(_helpType));
    }
    request->setPageIndex(static_cast<int>(pageIndex));
    request->setCount(static_cast<int>(pageSize));
    return request;
}

void TRHelpViewController::setupDataWithLimit(long limit)
{
    auto center = TRDataCenter::mainCenter();
    Value number(static_cast<int64_t>(limit));
    // The old controller loses its delegate before it is replaced, so that only the new one
    // reports to this list.
    if (_allHelpsController)
        _allHelpsController->setDelegate({});
    _allHelpsController = type == 2 ? center->allDiscussionControllerWithLimit(number)
                                    : center->allHelpsControllerWithType(static_cast<unsigned>(_helpType), number);
    _allHelpsController->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(
        std::static_pointer_cast<TRHelpViewController>(sharedController())));
    if (auto result = _allHelpsController->performFetch(); !result)
        TRLogError("Fetch all helps with type: %d failed with error: %@", static_cast<int>(_helpType), result.error().description());
}

long TRHelpViewController::numberOfRecords() const
{
    return _allHelpsController ? static_cast<long>(_allHelpsController->fetchedObjects().size()) : 0;
}

std::shared_ptr<UITableViewCell> TRHelpViewController::cellForRecord(UITableView& tableView, long row)
{
    auto cell = std::dynamic_pointer_cast<TRHelpCell>(tableView.dequeueReusableCellWithIdentifier(TRHelpCell::kReuseIdentifier));
    if (!cell)
        cell = TRHelpCell::make();
    cell->help = std::dynamic_pointer_cast<Help>(_allHelpsController->fetchedObjects()[size_t(row)]);
    cell->setCellBackgroundColor(row % 2 ? TRFunctionLook::paperColor() : TRFunctionLook::lightPaperColor());
    cell->updateCellContent();
    return cell;
}

std::optional<CGFloat> TRHelpViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // A row past the records is the load-more row: with 20 posts, row 20 is 50 high.
    if (indexPath.row >= numberOfRecords())
        return kLoadMoreRowHeight;
    if (!_measuringCell) {
        _measuringCell = std::dynamic_pointer_cast<TRHelpCell>(tableView->dequeueReusableCellWithIdentifier(TRHelpCell::kReuseIdentifier));
        if (!_measuringCell)
            _measuringCell = TRHelpCell::make();
    }
    auto help = std::dynamic_pointer_cast<Help>(_allHelpsController->fetchedObjects()[size_t(indexPath.row)]);
    auto title = _measuringCell->helpTitleLabel.lock();
    // Without a post or a title label there is no key or width for the cache, so the height is
    // measured and not kept.
    if (!help || !title) {
        _measuringCell->help = help;
        return _measuringCell->cellSize().height;
    }
    CGFloat width = title->frame().size.width;
    // Heights hold for one width only, so a new width drops them all; the starting value -1
    // matches no real width. The 4096 limit keeps the map from growing with every title ever seen.
    if (width != _measuredWidth || _heightsByTitle.size() >= 4096) {
        _heightsByTitle.clear();
        _measuredWidth = width;
    }
    // One step looks up and inserts: a known title gives its stored height, a new one gets a 0
    // that the measurement below overwrites. Posts with equal titles share an entry.
    auto [entry, isNew] = _heightsByTitle.try_emplace(TRFunctionLook::helpTitleText(*help), 0);
    if (isNew) {
        _measuringCell->help = help;
        entry->second = _measuringCell->cellSize().height;
    }
    return entry->second;
}

void TRHelpViewController::didSelectRecord(long row)
{
    auto help = std::dynamic_pointer_cast<Help>(_allHelpsController->fetchedObjects()[size_t(row)]);
    if (!help)
        return;
    auto detail = TRHelpDetailViewController::make();
    detail->helpID = TRFunctionLook::text(help->identifier());
    // Having a delegate is what marks a help list here: its detail opens as a help post, while a
    // list without one opens it as a discussion.
    if (auto delegate = _delegate.lock()) {
        detail->isDiscuss = false;
        delegate->trHelpViewControllerPushViewController(this, detail);
        return;
    }
    detail->isDiscuss = true;
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}

// Anything but an array stores nothing and answers 0. Records for which the data center gives no
// post are skipped and not counted, so 20 records with 2 refused give 18. The context is saved
// once, after the whole page.
long TRHelpViewController::storeHelps(const Value& helpList, bool isDiscuss)
{
    auto center = TRDataCenter::mainCenter();
    long count = 0;
    if (helpList.isArray()) {
        for (auto& json : *helpList.array()) {
            auto help = center->newHelpWithJsonObject(json);
            if (!help)
                continue;
            help->setIsDiscuss(isDiscuss);
            ++count;
        }
    }
    center->saveContext();
    return count;
}

void TRHelpViewController::trGetHelpInfoRequestDidReceiveHelpList(TRGetHelpInfoRequest& request, const Value& helpList)
{
    // The flag and the list are captured by value, so the storing work does not depend on the
    // request or on this call's arguments when it runs.
    bool isDiscuss = request.isDiscuss();
    listRequestDidReceive(request, [helpList, isDiscuss]() -> long { return storeHelps(helpList, isDiscuss); });
}

void TRHelpViewController::showFailureAlert()
{
    UIAlertView::make("信息", "网络不可用，加载失败", {}, "确定")->show();
}

void TRHelpViewController::postDiscussion()
{
    if (!_rightButton)
        return;
    TRPopoverView::showPopoverWithIndex(7, _rightButton.get(), CGPointMake(15, 30), 1,
        std::static_pointer_cast<TRPopoverViewDelegate>(std::static_pointer_cast<TRHelpViewController>(sharedController())), -1);
}

void TRHelpViewController::trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index)
{
    (void)popover;
    auto form = TRHelpPostViewController::make("TRHelpPostViewController");
    form->helpType = 2;
    // Menu rows count from 0 and post types from 1, so the first category sends 1.
    form->postType = index + 1;
    if (auto navigation = navigationController())
        navigation->pushViewController(form, true);
}

void TRHelpViewController::postRequirement()
{
    if (auto navigation = navigationController())
        navigation->pushViewController(TRHelpPostViewController::make("TRHelpPostViewController"), true);
}

void TRHelpViewController::didSelectTitleView()
{
    if (!_titleView)
        return;
    CGRect bounds = _titleView->bounds();
    _popoverView = BXPopoverView::showPopoverAtPointInViewWithViewArrayDelegate(CGPointMake(bounds.size.width / 2, bounds.size.height),
        _titleView, _selectViews, std::static_pointer_cast<BXPopoverViewDelegate>(std::static_pointer_cast<TRHelpViewController>(sharedController())));
}

void TRHelpViewController::popoverViewDidSelectItemAtIndex(BXPopoverView* popover, long index)
{
    (void)index;
    if (popover)
        popover->dismiss();
    // Dismissing may already have led to popoverViewDidDismiss; clearing the member a second time
    // does nothing.
    _popoverView.reset();
}

void TRHelpViewController::popoverViewDidDismiss(BXPopoverView* popover)
{
    (void)popover;
    _popoverView.reset();
}
