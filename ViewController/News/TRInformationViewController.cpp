/*
 * Shows stored news items of one type in a table that scrolls over a cover picture, with the cover
 * captions in the table's header. A refresh sends two requests: the list request from
 * makeListRequest and the cover request from refreshDidSend. A list reply is stored through
 * storeNewsList, and the rows are then read from _allInformationsController, which
 * setupDataWithLimit fills. A cover reply goes through readCovers to showCovers, which replaces
 * three parallel lists indexed by _headerImageIndex. The type has to be set before the view loads,
 * because viewDidLoad and the requests read it.
 */
#include "ViewController/News/TRInformationViewController.h"

#include "DataModel/NewsCoverLocal.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSLog.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/News/TRInfoHeaderCell.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/News/TRInformationRows.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "ViewController/News/TRInformationTabBarController.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRInformationViewController, UIViewController);

namespace {
// The type that gets its own navigation bar title and back button in viewDidLoad.
constexpr unsigned kCharityType = 4;
}

TRPagedListPaging TRInformationViewController::paging()
{
    TRPagedListPaging paging;
    paging.refreshPageIndex = 0;
    // Load-more counts items, not pages: with 10 received since the refresh, the next request
    // carries 11 as its page index.
    paging.loadMoreBase = TRPagedListPaging::LoadMoreBase::ReceivedPlusOne;
    paging.refreshPageSize = 10;
    paging.loadMorePageSize = 10;
    paging.pageSize = 10;
    // Until a reply arrives the list is limited to 10 stored items; from then on the limit follows
    // the number received.
    paging.initialLimit = 10;
    paging.limitRule = TRPagedListPaging::LimitRule::Received;
    paging.refreshResetsLimit = true;
    return paging;
}

std::shared_ptr<TRInformationViewController> TRInformationViewController::make()
{
    // The constructor is protected, so std::make_shared cannot reach it and the object is created
    // with new inside this member.
    auto controller = std::shared_ptr<TRInformationViewController>(new TRInformationViewController());
    controller->initWithNibName("");
    return controller;
}

TRInformationViewController::TRInformationViewController()
    : TRPagedListViewController(paging())
{
}

TRInformationViewController::~TRInformationViewController()
{
    // The requests and the fetched results controller are shared objects that can outlive the
    // page, so they are detached from it here.
    for (auto& request : _coverRequests)
        request->setDelegate({});
    if (_allInformationsController)
        _allInformationsController->setDelegate({});
}

void TRInformationViewController::viewDidLoad()
{
    view()->setClipsToBounds(true);
    auto navigation = navigationController();
    // The three heights are measured before any setup call because the background and table frames
    // are computed from them. Without a navigation controller, 44 stands in for the bar height.
    _navigationBarHeight = navigation ? navigation->navigationBar()->frame().size.height : 44;
    _statusBarHeight = UIApplication::sharedApplication()->statusBarFrame().size.height;
    _screenHeight = UIScreen::mainScreen()->bounds().size.height;
    setupBackground();
    if (_type == kCharityType) {
        auto self = std::static_pointer_cast<TRInformationViewController>(sharedController());
        TRScreenChrome::setupNavigationBar(*this, TRInformationListViewController::kCharityTitle);
        TRScreenChrome::setBackButton(self, &TRInformationViewController::back);
    }
    // The order of these calls is the stacking order: the background went in first, then comes the
    // cover container, then the table on top, so the rows slide over the picture. setupTableView
    // must also come before the base's viewDidLoad, which needs the table it hands over.
    setupTabBar();
    setupCoverPicture();
    setupTableView();
    // The base wires the table, registers the rows and shows what the store holds.
    TRPagedListViewController::viewDidLoad();
    setupHeaderView();
}

void TRInformationViewController::setupBackground()
{
    // Paper over leather, as on the news tab; the page's own background stays as it is.
    TRScreenChrome::addPaperOverLeather(*view(), CGRect { 0, 64, 320, _screenHeight - 64 });
}

void TRInformationViewController::setupTabBar()
{
    if (auto tab = tabBarController())
        tab->tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
    setTabBarItem(TRInformationTabBarController::newsTabBarItem());
}

void TRInformationViewController::setupCoverPicture()
{
    // The container clips the picture, which starts 30 points above its top edge. That hidden
    // strip is the reserve that scrollViewDidScroll uses up when the list is pulled down.
    auto container = UIView::make(kCoverContainerFrame);
    container->setClipsToBounds(true);
    view()->addSubview(container);
    _headerImageView = TRRIImageView::make(kCoverFrame);
    _headerImageView->setCustomThumbWidth(600);
    _headerImageView->setCustomThumbHeight(600);
    _headerImageView->setContentMode(UIViewContentModeScaleAspectFill);
    _headerImageView->setBackgroundColor(UIColor::whiteColor());
    container->addSubview(_headerImageView);
}

void TRInformationViewController::setupTableView()
{
    CGFloat top = _navigationBarHeight + _statusBarHeight;
    // The table fills the space below both bars and leaves 49 points free at the bottom. On a
    // 480-point screen with bars of 20 and 44 it starts at 64 and is 480 - 20 - 44 - 49 = 367
    // high.
    _ownTableView = UITableView::make(CGRect { 10, top, 300, _screenHeight - _statusBarHeight - _navigationBarHeight - 49 });
    _ownTableView->setShowsVerticalScrollIndicator(true);
    // A clear background lets the cover picture behind the table show through the equally clear
    // header.
    _ownTableView->setBackgroundColor(UIColor::clearColor());
    _ownTableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    view()->addSubview(_ownTableView);
    setTableView(_ownTableView);
}

void TRInformationViewController::setupHeaderView()
{
    auto objects = UINib::nibWithNibName("TRInfoHeaderView")->instantiateWithOwner(shared_from_this());
    _headerView = UINib::firstObject<TRInfoHeaderView>(objects);
    // If the nib yields no header view, one is built in code, so the lines below can use
    // _headerView without a check.
    if (!_headerView)
        _headerView = TRInfoHeaderView::make(CGRect { 0, 0, 300, 160 });
    _headerView->setBackgroundColor(UIColor::clearColor());
    // The titles may still be empty here; showCovers sets them again when a cover reply arrives.
    _headerView->setTitles(_headInformations);
    _headerView->setDelegate(std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
    _headerView->updateContent();
    auto tap = UITapGestureRecognizer::make();
    tap->addTarget(std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()), &TRInformationViewController::didSelectHeaderView);
    _headerView->addGestureRecognizer(tap);
    _ownTableView->setTableHeaderView(_headerView);
}

void TRInformationViewController::registerCells(UITableView& tableView)
{
    tableView.registerNib(UINib::nibWithNibName("TRInfoTableViewCell"), TRInfoTableViewCell::kReuseIdentifier);
    tableView.registerNib(UINib::nibWithNibName("TRInfoHeaderCell"), TRInfoHeaderCell::kReuseIdentifier);
    tableView.registerNib(UINib::nibWithNibName("TRInfoTableViewHasImageCell"), TRInfoTableViewHasImageCell::kReuseIdentifier);
}

void TRInformationViewController::viewDidAppear(bool animated)
{
    // Read before the base call, which may itself start the first request and change the answer.
    // The rows are redrawn just on appearances that found data already requested, such as a return
    // from a detail page.
    bool hadRequested = hasRequestData();
    TRPagedListViewController::viewDidAppear(animated);
    if (hadRequested)
        if (auto table = tableView())
            table->reloadData();
}

void TRInformationViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

std::shared_ptr<TRURLRequest> TRInformationViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    (void)isRefresh;
    // A refresh and a load-more differ in page index and size alone, so the flag is not needed.
    // The page is the delegate, which brings the reply to
    // trGetNewsListRequestDidReceiveJsonObject.
    return TRInformationRows::listRequest(_type, pageIndex, pageSize, std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
}

void TRInformationViewController::refreshDidSend()
{
    // The covers come with every refresh, under the list's HUD: only the list reply hides it.
    auto request = TRGetNewsCoverRequest::make();
    request->setType(Information::typeStringForInfoType(_type));
    request->setCount(kCoverCount);
    request->setDelegate(std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
    // The request is kept before it is sent, since a reply is accepted only while its request is
    // in this list.
    _coverRequests.push_back(request);
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRInformationViewController::setupDataWithLimit(long limit)
{
    TRInformationRows::fetch(_allInformationsController, _type, limit, std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
}

long TRInformationViewController::numberOfRecords() const
{
    // The pointer is null until setupDataWithLimit has run. cellForRecord and didSelectRecord
    // dereference it, so they rely on being called for rows counted here.
    return TRInformationRows::count(_allInformationsController);
}

std::shared_ptr<UITableViewCell> TRInformationViewController::cellForRecord(UITableView& tableView, long row)
{
    return TRInformationRows::cell(tableView, *_allInformationsController, row);
}

void TRInformationViewController::didSelectRecord(long row)
{
    TRInformationRows::openRow(*this, *_allInformationsController, row);
}

void TRInformationViewController::didSelectHeaderView(UITapGestureRecognizer* recognizer)
{
    (void)recognizer;
    // Before any cover has arrived the index is 0 and the list is empty, so 0 >= 0 ends the tap
    // here.
    if (_headerImageIndex < 0 || _headerImageIndex >= static_cast<int>(_headNewsIDs.size()))
        return;
    const std::string& newsID = _headNewsIDs[size_t(_headerImageIndex)];
    // A cover without a news id has nothing to open.
    if (newsID.empty())
        return;
    auto detail = TRInformationDetailViewController::make();
    detail->setInformationID(newsID);
    TRInformationRows::pushDetail(*this, detail);
}

void TRInformationViewController::segmentalViewValueDidChange(TRSegmentalView* view)
{
    NSLog("current index:[%d]", static_cast<int>(view ? view->selectedIndex() : 0));
}

void TRInformationViewController::trInfoHeaderViewDidChangeIndex(TRInfoHeaderView* view, int index)
{
    (void)view;
    // The index is stored unchecked; didSelectHeaderView tests the range again before using it.
    _headerImageIndex = index;
    auto picture = _headerImageView;
    std::string url = index >= 0 && index < static_cast<int>(_headerImageURLs.size()) ? _headerImageURLs[size_t(index)] : std::string();
    bool inRange = index >= 0 && index < static_cast<int>(_headerImageURLs.size());
    // The block captures the picture and the URL by value, so it does not touch the controller
    // while the animation runs.
    UIView::transitionWithView(picture, 0.5, UIViewAnimationOptionTransitionCrossDissolve, [picture, url, inRange] {
        if (!inRange)
            return;
        // The old picture is removed first, so the previous cover does not stay under the new
        // caption while the next one loads.
        picture->setImage(nullptr);
        picture->setImageURL(stringByAddingPercentEscapes(url));
    });
}

void TRInformationViewController::trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest& request, const Value& jsonObject)
{
    // The JSON is captured by value because the block may run after this call has returned and the
    // reference has ended.
    listRequestDidReceiveInBackground(request, [jsonObject](TRDataCenter& center) -> long {
        return TRInformationListViewController::storeNewsList(center, jsonObject);
    });
}

void TRInformationViewController::trGetNewsCoverRequestDidReceiveCoverList(
    TRGetNewsCoverRequest& request, const Value& coverList)
{
    // A weak pointer lets the page go away while the reply is on its way; the block then does
    // nothing.
    auto weakSelf = std::weak_ptr<TRInformationViewController>(
        std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
    // The address serves just to find the request in the list and is not dereferenced.
    TRURLRequest* key = &request;
    // Read here, on the session's queue: the main queue only takes the lists.
    auto covers = std::make_shared<Covers>(readCovers(coverList));
    DispatchQueue::main()->async([weakSelf, key, covers] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto it = std::find_if(self->_coverRequests.begin(), self->_coverRequests.end(),
            [key](auto& r) { return r.get() == key; });
        // A request no longer in the list has already been settled, so its covers are dropped.
        if (it == self->_coverRequests.end())
            return;
        self->_coverRequests.erase(it);
        self->showCovers(std::move(*covers));
    });
}

TRInformationViewController::Covers TRInformationViewController::readCovers(const Value& coverList)
{
    Covers covers;
    // Anything but an array gives three empty lists. showCovers then clears the captions and ids
    // but leaves the current picture standing.
    if (!coverList.isArray())
        return covers;
    for (auto& json : *coverList.array()) {
        auto cover = NewsCoverLocal::initWithJsonObject(json);
        // One entry goes into each list per cover. Of three covers where the second has no id, the
        // ids are first, empty, third, and index 2 still names the third cover everywhere.
        covers.titles.push_back(cover->coverDescription);
        // Kept in place even without an id, so the three lists stay in step.
        covers.newsIDs.push_back(cover->newsID.value_or(""));
        covers.imageURLs.push_back(cover->url);
    }
    return covers;
}

void TRInformationViewController::showCovers(Covers covers)
{
    _headInformations = std::move(covers.titles);
    _headNewsIDs = std::move(covers.newsIDs);
    _headerImageURLs = std::move(covers.imageURLs);
    _headerImageIndex = 0;
    _headerImageView->setBackgroundColor(UIColor::whiteColor());
    if (!_headerImageURLs.empty())
        _headerImageView->setImageURL(stringByAddingPercentEscapes(_headerImageURLs.front()));
    // The header view is created last in viewDidLoad and is null until then.
    if (_headerView) {
        // The picture is the first cover's again, so the pager starts over with it.
        _headerView->setTitles(_headInformations);
        _headerView->setPageIndex(0);
        _headerView->updateContent();
        if (auto control = _headerView->pageControl())
            control->setCurrentPage(0);
    }
}

bool TRInformationViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    // Both kinds of request report failure here, so the dynamic type decides: list failures go on
    // to the base, and cover failures stay here.
    if (!dynamic_cast<TRGetNewsCoverRequest*>(&request))
        return TRPagedListViewController::trDataRequestFailedWithError(request, error);
    // A failed cover request leaves the covers as they are, without a word.
    auto weakSelf = std::weak_ptr<TRInformationViewController>(
        std::dynamic_pointer_cast<TRInformationViewController>(shared_from_this()));
    TRURLRequest* key = &request;
    DispatchQueue::main()->async([weakSelf, key] {
        if (auto self = weakSelf.lock())
            std::erase_if(self->_coverRequests, [key](auto& r) { return r.get() == key; });
    });
    return true;
}

void TRInformationViewController::scrollViewDidScroll(UIScrollView* scrollView)
{
    CGPoint offset = scrollView->contentOffset();
    // The comparison is strict, so if setting the offset leads back into this method, the clamped
    // value of -50 passes and the calls end.
    if (offset.y < kPullLimit) {
        offset.y = kPullLimit;
        scrollView->setContentOffset(offset);
    }
    CGRect frame = _headerImageView->frame();
    // Computed from the resting frame, not the current one, so repeated calls do not add up. At
    // offset -50 the picture's top is at -30 + 25 = -5, still above the container's edge; at
    // offset 40 it is at -50.
    frame.origin.y = kCoverFrame.origin.y - 0.5 * offset.y;
    _headerImageView->setFrame(frame);
}

void TRInformationViewController::scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate)
{
    (void)decelerate;
    // scrollViewDidScroll holds the offset at -50, so equality has to count; a strict comparison
    // would miss a full pull.
    if (scrollView->contentOffset().y <= kPullLimit)
        refreshData();
}

void TRInformationViewController::showFailureAlert()
{
    UIAlertView::make("信息", kFailureMessage, {}, "确定")->show();
}
