// TRActivityDetailCell: the first row of the activity detail ("TRActivityDetailCellIdentifier",
// nib "TRActivityDetailCell"): the picture, title, time, place, kind, fee, member limit,
// description and schedule, with the buttons to the service guide, the sponsors and the group
// match. `showLayout` fills and lays it out from its activity; `cellHeight` is its height after.
#pragma once

#include "DataModel/Activity.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Activity/TROutlet.h"
#include "Widgets/TRMeetingCommentTitleCell.h"

class TRActivityDetailCell;

class TRActivityDetailCellDelegate {
public:
    virtual ~TRActivityDetailCellDelegate() = default;
    virtual void detailCellDidTriggerShowServiceInfo(TRActivityDetailCell* cell) = 0;
    virtual void detailCellDidTriggerShowSponsorInfo(TRActivityDetailCell* cell) = 0;
    virtual void detailCellDidTriggerMatch(TRActivityDetailCell* cell) = 0;
    virtual void detailCellDidTriggerAlbum(TRActivityDetailCell* cell) = 0;
};

class TRActivityDetailCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRActivityDetailCellIdentifier";
    static std::shared_ptr<TRActivityDetailCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

    std::shared_ptr<TRActivityDetailCellDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRActivityDetailCellDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<Activity>& activity() const { return _activity; }
    void setActivity(std::shared_ptr<Activity> activity) { _activity = std::move(activity); }

    void awakeFromNib() override;
    void setupLabel();
    void setupImageView();
    void showLayout();
    CGFloat cellHeight() const;
    // The schedule: "title\tcontent" of each detail, one a line.
    static std::string scheduleText(const std::vector<std::shared_ptr<class ActivityDetail>>& details);

    // Button actions (connected in the nib).
    void showServiceInfo();
    void showSponsorInfo();
    void triggerMatch();
    void onClickPortrait();
    // The picture's tap: does nothing.
    void showAlbum() { }

    TR_OUTLET(UILabel, titleLabel, TitleLabel)
    TR_OUTLET(UIImageView, albumCardImageView, AlbumCardImageView)
    TR_OUTLET(UILabel, descriptionTimeLabel, DescriptionTimeLabel)
    TR_OUTLET(UILabel, descriptionLocationLabel, DescriptionLocationLabel)
    TR_OUTLET(UILabel, descriptionTagLabel, DescriptionTagLabel)
    TR_OUTLET(UILabel, introDeadlineLabel, IntroDeadlineLabel)
    TR_OUTLET(UILabel, introFeeLabel, IntroFeeLabel)
    TR_OUTLET(UILabel, introLimitLabel, IntroLimitLabel)
    TR_OUTLET(UITextView, activityDescriptionTextView, ActivityDescriptionTextView)
    TR_OUTLET(UITextView, activityScheduleTextView, ActivityScheduleTextView)
    TR_OUTLET(UIButton, serviceInfoButton, ServiceInfoButton)
    TR_OUTLET(UIButton, sponsorInfoButton, SponsorInfoButton)
    TR_OUTLET(UIButton, matchButton, MatchButton)
    TR_OUTLET(RIImageView, activityImageView, ActivityImageView)
    TR_OUTLET(UIImageView, dividerImageView, DividerImageView)
    TR_OUTLET(UILabel, arrangeLabel, ArrangeLabel)
    TR_OUTLET(NSLayoutConstraint, labelHeightConstraint, LabelHeightConstraint)

protected:
    TRActivityDetailCell() = default;

private:
    std::weak_ptr<TRActivityDetailCellDelegate> _delegate;
    std::shared_ptr<Activity> _activity;
};

// TRActivityDetailTitleCell: a title row with a comment button (nib "TRActivityDetailTitleCell",
// identifier "TRActivityDetailTitleCellIdentifier"). The detail can make one but shows none. It is
// the shared comment title row, whose comment button tells its delegate
// (`commentCellDidTriggerComment`) with the cell, when a delegate is set.
class TRActivityDetailTitleCell : public TRMeetingCommentTitleCell {
public:
    static constexpr const char* kReuseIdentifier = "TRActivityDetailTitleCellIdentifier";
    static std::shared_ptr<TRActivityDetailTitleCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

protected:
    TRActivityDetailTitleCell() = default;
};
