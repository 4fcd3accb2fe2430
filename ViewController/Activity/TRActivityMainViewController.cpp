#include "ViewController/Activity/TRActivityMainViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"
#include "Networking/TRReachability.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Shell/TRUtility.h"

#include <algorithm>
#include <cmath>

TARVO_REGISTER_CLASS(TRActivityMainViewController, UIViewController);

namespace {
std::string localized(const std::string& key)
{
    return NSBundle::mainBundle()->localizedStringForKey(key, "", "");
}
}

std::shared_ptr<TRActivityMainViewController> TRActivityMainViewController::make()
{
    auto controller = std::shared_ptr<TRActivityMainViewController>(new TRActivityMainViewController());
    controller->initWithNibName("TRActivityMainViewController");
    return controller;
}

TRActivityMainViewController::~TRActivityMainViewController()
{
    if (_ongoingActivitysController)
        _ongoingActivitysController->setDelegate({});
}

std::shared_ptr<TRActivityMainViewController> TRActivityMainViewController::self()
{
    return std::static_pointer_cast<TRActivityMainViewController>(sharedController());
}

std::vector<std::shared_ptr<TRURLRequest>> TRActivityMainViewController::allRequests() const
{
    return _pending.requests();
}

long TRActivityMainViewController::activityCount() const
{
    return _ongoingActivitysController ? long(_ongoingActivitysController->fetchedObjects().size()) : 0;
}

std::shared_ptr<Activity> TRActivityMainViewController::activityAtIndex(long index) const
{
    if (index < 0 || index >= activityCount())
        return nullptr;
    return std::dynamic_pointer_cast<Activity>(_ongoingActivitysController->fetchedObjects()[size_t(index)]);
}

void TRActivityMainViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupData();
    setupBackground();
    setupButton();
    setupScrollView();
}

void TRActivityMainViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() != 0)
        refreshData();
}

void TRActivityMainViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    auto scroll = scrollView();
    if (!scroll)
        return;
    CGFloat height = scrollViewHeightConstraint() ? scrollViewHeightConstraint()->constant() : scroll->frame().size.height;
    scroll->setContentSize(CGSize { scroll->frame().size.width * CGFloat(activityCount()), height });
    scroll->setContentInset(UIEdgeInsets { 0, 0, 0, 0 });
}

void TRActivityMainViewController::setupData()
{
    _ongoingActivitysController = TRDataCenter::mainCenter()->allongoningActivitysController();
    _ongoingActivitysController->setDelegate(self());
    if (auto result = _ongoingActivitysController->performFetch(); !result)
        TRLogError("Fetch ongoing activities error: %@", result.error().description());
}

void TRActivityMainViewController::setupBackground()
{
    CGFloat height = UIScreen::mainScreen()->bounds().size.height;
    CGRect frame { 0, 0, 320, height };
    auto paper = UIImageView::make(frame);
    if (auto image = UIImage::imageNamed("bg_paper_content2"))
        paper->setImage(image->stretchableImageWithLeftCapWidth(13, 7));
    auto leather = UIImageView::make(frame);
    if (auto image = UIImage::imageNamed("bg_leather_body"))
        leather->setImage(image->stretchableImageWithLeftCapWidth(160, 200));
    view()->addSubview(paper);
    view()->sendSubviewToBack(paper.get());
    view()->addSubview(leather);
    view()->sendSubviewToBack(leather.get());
}

void TRActivityMainViewController::setupButton()
{
    auto background = UIImage::imageNamed("button_paper");
    for (auto button : { attentionView(), participateView() }) {
        if (!button)
            continue;
        button->setBackgroundColor(UIColor::clearColor());
        if (background)
            button->setImage(background->stretchableImageWithLeftCapWidth(53, 19));
        button->setUserInteractionEnabled(true);
    }
    _attentionEnable = true;
    _participateEnable = true;
    if (auto button = attentionView())
        button->addGestureRecognizer(makeGestureRecognizer<UITapGestureRecognizer>(self(), &TRActivityMainViewController::attention));
    if (auto button = participateView())
        button->addGestureRecognizer(makeGestureRecognizer<UITapGestureRecognizer>(self(), &TRActivityMainViewController::participate));
    for (auto label : { attentionCountLabel(), participateCountLabel() })
        if (label)
            label->setTextAlignment(NSTextAlignmentCenter);
    if (auto label = attentionLabel())
        label->setText(localized("关注"));
    if (auto label = participateLabel())
        label->setText(localized("参加"));
    updateButton();
}

void TRActivityMainViewController::setupScrollView()
{
    auto scroll = scrollView();
    if (!scroll)
        return;
    if (UIScreen::mainScreen()->bounds().size.height >= 568) {
        if (auto bottom = attentionViewBottomConstraint())
            bottom->setConstant(20);
        if (auto bottom = participateViewBottomConstraint())
            bottom->setConstant(20);
        if (auto height = scrollViewHeightConstraint())
            height->setConstant(370);
    }
    scroll->setPagingEnabled(true);
    long count = activityCount();
    _posterViewControllers.assign(size_t(count), nullptr);
    CGFloat height = scrollViewHeightConstraint() ? scrollViewHeightConstraint()->constant() : scroll->frame().size.height;
    scroll->setContentSize(CGSize { scroll->frame().size.width * CGFloat(count), height });
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setContentOffset(CGPoint { 0, 0 });
    scroll->setDelegate(self());
    _pageIndex = 0;
    loadScrollViewWithPage(0);
    loadScrollViewWithPage(1);
}

void TRActivityMainViewController::loadScrollViewWithPage(long page)
{
    auto scroll = scrollView();
    if (!scroll || page < 0 || page >= activityCount() || size_t(page) >= _posterViewControllers.size())
        return;
    auto& slot = _posterViewControllers[size_t(page)];
    if (!slot) {
        slot = TRActivityPosterViewController::initWithActivity(activityAtIndex(page));
        slot->setDelegate(self());
    }
    auto card = slot->view();
    if (!card->superview()) {
        CGRect bounds = scroll->bounds();
        card->setFrame(CGRect { bounds.size.width * CGFloat(page), 0, bounds.size.width, bounds.size.height });
        addChildViewController(slot);
        scroll->addSubview(card);
        slot->didMoveToParentViewController(this);
    }
}

void TRActivityMainViewController::clearScrollViewSubViews()
{
    for (auto& card : _posterViewControllers) {
        if (!card)
            continue;
        if (card->isViewLoaded())
            card->view()->removeFromSuperview();
        card->removeFromParentViewController();
    }
}

void TRActivityMainViewController::updateButton()
{
    long count = activityCount();
    if (count > 0) {
        auto activity = activityAtIndex(std::min(_pageIndex, count - 1));
        if (activity) {
            std::string me = TRUtility::loggedinUserID();
            auto follow = activity->followMembersArray();
            if (auto label = attentionCountLabel())
                label->setText(std::to_string(follow.isArray() ? follow.count() : 0));
            if (auto label = participateCountLabel())
                label->setText(std::to_string(activity->joinMembersInfo().count()));
            if (auto label = participateLabel())
                label->setText(localized(activity->joinMembersContainsUserID(me) ? "已参加" : "参加"));
            if (auto label = attentionLabel())
                label->setText(localized(activity->followMembersContainsUserID(me) ? "已关注" : "关注"));
        }
    }
    if (auto label = pageIndexLabel())
        label->setText(count > 0 ? std::to_string(_pageIndex + 1) + "/" + std::to_string(count) : "0/0");
}

void TRActivityMainViewController::pushViewController(const std::shared_ptr<UIViewController>& controller)
{
    controller->setHidesBottomBarWhenPushed(true);
    auto tab = tabBarController();
    auto navigation = tab ? tab->navigationController() : navigationController();
    if (navigation)
        navigation->pushViewController(controller, true);
}

void TRActivityMainViewController::scrollViewWillBeginDragging(UIScrollView* scrollView)
{
    (void)scrollView;
    UIView::animateWithDuration(0.5, [this] {
        _attentionEnable = false;
        _participateEnable = false;
    });
}

void TRActivityMainViewController::scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate)
{
    // A drag that comes to rest by itself gets no deceleration: settle the page here.
    if (!decelerate)
        settlePage(scrollView);
}

void TRActivityMainViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView)
{
    settlePage(scrollView);
}

void TRActivityMainViewController::settlePage(UIScrollView* scrollView)
{
    CGFloat width = scrollView->frame().size.width;
    long page = 0;
    if (width > 0) {
        double computed = std::floor((scrollView->contentOffset().x - width / 2) / width) + 1;
        page = computed < 0 ? 0 : long(computed);
    }
    _pageIndex = page;
    loadScrollViewWithPage(page - 1);
    loadScrollViewWithPage(page);
    loadScrollViewWithPage(page + 1);
    UIView::animateWithDuration(0.5, [this] {
        _attentionEnable = true;
        _participateEnable = true;
        updateButton();
    });
}

void TRActivityMainViewController::send(std::shared_ptr<TRURLRequest> request, Kind kind, std::string activityID)
{
    request->setDelegate(self());
    _pending.send(request, true, { kind, std::move(activityID) });
}

void TRActivityMainViewController::onMain(TRURLRequest& request, std::function<void(TRActivityMainViewController&, Sent&)> work)
{
    onMain(request, nullptr, std::move(work));
}

void TRActivityMainViewController::onMain(TRURLRequest& request, std::function<void(Sent&)> store,
    std::function<void(TRActivityMainViewController&, Sent&)> show)
{
    Pending::onMain(
        std::weak_ptr<TRActivityMainViewController>(self()), &TRActivityMainViewController::_pending, request,
        [store = std::move(store)](TRActivityMainViewController&, Pending::Entry& entry) {
            if (store)
                store(entry.extra);
        },
        [show = std::move(show)](
            TRActivityMainViewController& self, Pending::Entry& entry) { show(self, entry.extra); });
}

void TRActivityMainViewController::refreshData()
{
    auto request = TRGetActivityListRequest::make();
    request->setIsHistory(false);
    request->setPageIndex(1);
    request->setCount(20);
    send(request, Kind::List, {});
}

void TRActivityMainViewController::attention()
{
    auto activity = activityAtIndex(_pageIndex);
    if (!activity || !_attentionEnable)
        return;
    auto id = activity->identifier().isString() ? activity->identifier().stringValue() : std::string();
    send(TRConcernActivityRequest::make(id), Kind::Concern, id);
}

void TRActivityMainViewController::participate()
{
    auto activity = activityAtIndex(_pageIndex);
    if (!activity || !_participateEnable)
        return;
    auto id = activity->identifier().isString() ? activity->identifier().stringValue() : std::string();
    std::vector<std::shared_ptr<NSManagedObject>> details;
    for (auto& detail : activity->details())
        details.push_back(detail);
    auto part = Activity::jsonStringForDetails(details);
    send(TRJoinActivityRequest::make(id, part), Kind::Join, id);
}

void TRActivityMainViewController::trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest& request, const Value& activityList)
{
    onMain(
        request,
        [activityList](Sent&) {
            auto center = TRDataCenter::mainCenter();
            if (activityList.isArray()) {
                auto archives = TRDataCenter::archiveActivityFields(activityList);
                auto lookups = center->lookUpActivities(activityList);
                for (auto& json : *activityList.array())
                    if (auto activity = center->newActivityWithJsonObject(json))
                        TRSetIfChanged(*activity, "isHistory", false);
            }
            center->saveContext();
        },
        [](TRActivityMainViewController& self, Sent&) {
            self.clearScrollViewSubViews();
            self.setupData();
            self.setupScrollView();
            self.updateButton();
        });
}

void TRActivityMainViewController::trConcernActivityRequestSucceedWithJsonObject(TRConcernActivityRequest& request, const Value& body)
{
    onMain(
        request,
        [body](Sent& pending) {
            if (!body.isDictionary())
                return;
            auto center = TRDataCenter::mainCenter();
            auto activity = center->activityWithIdentifier(pending.activityID);
            if (!activity)
                return;
            std::string me = TRUtility::loggedinUserID();
            if (body["concern"].boolValue())
                activity->addFollowMemberWithUserID(me);
            else
                activity->removeFollowMemberWithUserID(me);
            center->saveContext();
        },
        [](TRActivityMainViewController& self, Sent&) { self.updateButton(); });
}

void TRActivityMainViewController::trJoinActivityRequestSucceedWithJsonObject(TRJoinActivityRequest& request, const Value& body)
{
    onMain(
        request,
        [body](Sent& pending) {
            if (!body.isDictionary())
                return;
            auto center = TRDataCenter::mainCenter();
            auto activity = center->activityWithIdentifier(pending.activityID);
            if (!activity)
                return;
            std::string me = TRUtility::loggedinUserID();
            if (activity->joinMembersContainsUserID(me))
                activity->removeJoinMemberWithUserID(me);
            else
                activity->addJoinMemberWithUserID(me);
            center->saveContext();
        },
        [](TRActivityMainViewController& self, Sent&) { self.updateButton(); });
}

bool TRActivityMainViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    onMain(request, [](TRActivityMainViewController&, Sent& pending) {
        if (pending.kind == Kind::Concern)
            UIAlertView::make("信息", "网络不可用，关注失败！", {}, "确定")->show();
        else if (pending.kind == Kind::Join)
            UIAlertView::make("信息", "网络不可用，参加失败!", {}, "确定")->show();
    });
    return true;
}
