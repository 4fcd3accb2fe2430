// TRActivityMainViewController: the ongoing activity posters (nib "TRActivityMainViewController"),
// the first child of the activities tab. A horizontally paged carousel with one card per stored
// ongoing activity, under it the follow and join buttons with their counts and the page counter
// ("2/6"). It refreshes from the service on every appearance while the network is reachable
// (every card rebuilt, back to page 0) and follows or joins the activity of the page shown.
//
// Sound rules over the old text: the follow and join replies change the activity whose id was
// sent, not the card shown when they arrive; a drag that ends at rest without deceleration settles
// the page as a deceleration does (taps taken again); each request hides only its own HUD; request
// lists and views are touched on the main queue only and a reply for a carousel that is gone is
// dropped. Going away deletes no stored activity.
#pragma once

#include "DataModel/Activity.h"
#include "Networking/TRConcernActivityRequest.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRJoinActivityRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRActivityPosterViewController.h"
#include "ViewController/Activity/TROutlet.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"

#include <vector>

class TRActivityMainViewController : public UIViewController,
                                     public UIScrollViewDelegate,
                                     public TRActivityPosterViewControllerDelegate,
                                     public TRGetActivityListRequestDelegate,
                                     public TRJoinActivityRequestDelegate,
                                     public TRConcernActivityRequestDelegate,
                                     public NSFetchedResultsControllerDelegate {
public:
    static std::shared_ptr<TRActivityMainViewController> make();
    ~TRActivityMainViewController() override;

    // The number of fetched ongoing activities.
    long activityCount() const;
    long pageIndex() const { return _pageIndex; }
    // One slot per ongoing activity: the card once made, else nullptr.
    const std::vector<std::shared_ptr<TRActivityPosterViewController>>& posterViewControllers() const { return _posterViewControllers; }
    const std::shared_ptr<NSFetchedResultsController>& ongoingActivitysController() const { return _ongoingActivitysController; }
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    bool attentionEnable() const { return _attentionEnable; }
    bool participateEnable() const { return _participateEnable; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void setupData();
    void refreshData();
    void setupBackground();
    void setupButton();
    void setupScrollView();
    void loadScrollViewWithPage(long page);
    void clearScrollViewSubViews();
    void updateButton();
    void attention();
    void participate();

    void pushViewController(const std::shared_ptr<UIViewController>& controller) override;

    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    void trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest& request, const Value& activityList) override;
    void trConcernActivityRequestSucceedWithJsonObject(TRConcernActivityRequest& request, const Value& body) override;
    void trJoinActivityRequestSucceedWithJsonObject(TRJoinActivityRequest& request, const Value& body) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    TR_OUTLET(UIScrollView, scrollView, ScrollView)
    TR_OUTLET(NSLayoutConstraint, scrollViewHeightConstraint, ScrollViewHeightConstraint)
    TR_OUTLET(UIImageView, attentionView, AttentionView)
    TR_OUTLET(UIImageView, participateView, ParticipateView)
    TR_OUTLET(UILabel, attentionLabel, AttentionLabel)
    TR_OUTLET(UILabel, attentionCountLabel, AttentionCountLabel)
    TR_OUTLET(UILabel, participateLabel, ParticipateLabel)
    TR_OUTLET(UILabel, participateCountLabel, ParticipateCountLabel)
    TR_OUTLET(UILabel, pageIndexLabel, PageIndexLabel)
    TR_OUTLET(NSLayoutConstraint, attentionViewBottomConstraint, AttentionViewBottomConstraint)
    TR_OUTLET(NSLayoutConstraint, participateViewBottomConstraint, ParticipateViewBottomConstraint)

protected:
    TRActivityMainViewController() = default;

private:
    enum class Kind { List, Concern, Join };
    struct Sent {
        Kind kind {};
        std::string activityID;
    };
    using Pending = TRPendingRequests<TRURLRequest, Sent>;
    std::shared_ptr<TRActivityMainViewController> self();
    std::shared_ptr<Activity> activityAtIndex(long index) const;
    void send(std::shared_ptr<TRURLRequest> request, Kind kind, std::string activityID);
    // Runs `work` on the main queue with the request's entry, taken out of the list (its HUD
    // hidden); nothing when the carousel is gone or the request is not listed.
    void onMain(TRURLRequest& request, std::function<void(TRActivityMainViewController&, Sent&)> work);
    // A reply that changes the store: `store` whatever the screen, `show` on this screen only.
    void onMain(TRURLRequest& request, std::function<void(Sent&)> store,
        std::function<void(TRActivityMainViewController&, Sent&)> show);
    void settlePage(UIScrollView* scrollView);

    long _pageIndex { 0 };
    std::vector<std::shared_ptr<TRActivityPosterViewController>> _posterViewControllers;
    std::shared_ptr<NSFetchedResultsController> _ongoingActivitysController;
    Pending _pending;
    bool _attentionEnable { true };
    bool _participateEnable { true };
};
