// TRActivityPosterViewController: one card of the ongoing-activity carousel (nib
// "TRActivityPosterViewController"): the activity's picture with its category ribbon, title,
// start time, place and kind. A tap on the picture or the texts opens the activity's detail,
// handed to the delegate (the carousel) to push.
#pragma once

#include "DataModel/Activity.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TROutlet.h"

class TRActivityPosterViewControllerDelegate {
public:
    virtual ~TRActivityPosterViewControllerDelegate() = default;
    virtual void pushViewController(const std::shared_ptr<UIViewController>& controller) = 0;
};

// The view behind a card; no behaviour of its own.
class TRActivityPosterView : public UIView {
public:
    static std::shared_ptr<TRActivityPosterView> make(CGRect frame = CGRectZero);

protected:
    TRActivityPosterView() = default;
};

class TRActivityPosterViewController : public UIViewController {
public:
    static std::shared_ptr<TRActivityPosterViewController> initWithActivity(std::shared_ptr<Activity> activity);
    // Loads the same nib; the page number is not used.
    static std::shared_ptr<TRActivityPosterViewController> initWithPageNumber(long page);

    const std::shared_ptr<Activity>& activity() const { return _activity; }
    std::shared_ptr<TRActivityPosterViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRActivityPosterViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    void viewDidLoad() override;
    void setupPoster();
    void setupDescription();
    void showActivityDetailViewController();

    // The ribbon picture of a tag ("bg_secondtitle", "_2" private, "_3" recommended; none else).
    static std::optional<std::string> ribbonImageNameForTag(const Value& tag);
    // The ribbon's text label (made by setupPoster).
    const std::shared_ptr<UILabel>& ribbonLabel() const { return _ribbonLabel; }

    TR_OUTLET(NSLayoutConstraint, topOffsetConstraint, TopOffsetConstraint)
    TR_OUTLET(UIImageView, cardImageView, CardImageView)
    TR_OUTLET(RIImageView, posterImageView, PosterImageView)
    TR_OUTLET(NSLayoutConstraint, cardImageViewHeightConstraint, CardImageViewHeightConstraint)
    TR_OUTLET(UIImageView, subTitleImageView, SubTitleImageView)
    TR_OUTLET(UILabel, mainTitleLabel, MainTitleLabel)
    TR_OUTLET(UIView, descriptionView, DescriptionView)
    TR_OUTLET(UIView, timeDesView, TimeDesView)
    TR_OUTLET(UIView, locationDesView, LocationDesView)
    TR_OUTLET(UIView, tagDesView, TagDesView)
    TR_OUTLET(NSLayoutConstraint, locationViewHeightConstraint, LocationViewHeightConstraint)
    TR_OUTLET(UITextView, timeDesTextView, TimeDesTextView)
    TR_OUTLET(UITextView, locationDesTextView, LocationDesTextView)
    TR_OUTLET(UITextView, tagDesTextView, TagDesTextView)

protected:
    TRActivityPosterViewController() = default;

private:
    std::shared_ptr<Activity> _activity;
    std::weak_ptr<TRActivityPosterViewControllerDelegate> _delegate;
    std::shared_ptr<UILabel> _ribbonLabel;
};
