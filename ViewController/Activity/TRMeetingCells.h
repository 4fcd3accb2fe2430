// The meeting screen's cards: the meeting card (sponsor's portrait and name, the activity's
// category, title, time and place, and, when editable, its edit and delete buttons) and the
// invitation card with a portrait tile per invited member, a row of tiles for every eight. Nibs
// are named after the classes. Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "DataModel/User.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* TRMeetingDetailCellIdentifier = "TRMeetingDetailCellIdentifier";
inline constexpr const char* TRMeetingInviteCellID = "TRMeetingInviteCellID";

class TRMeetingDetailCell;

class TRMeetingDetailCellDelegate {
public:
    virtual ~TRMeetingDetailCellDelegate() = default;
    virtual void meetingDetailCellDidTriggerEdit(TRMeetingDetailCell&) { }
    virtual void meetingDetailCellDidTriggerDelete(TRMeetingDetailCell&) { }
};

class TRMeetingDetailCell : public UITableViewCell {
public:
    static std::shared_ptr<TRMeetingDetailCell> make();

    std::weak_ptr<TRMeetingDetailCellDelegate> delegate;
    bool isEditable() const { return _isEditable; }
    // Hides the edit and delete buttons when NO.
    void setIsEditable(bool editable);
    std::shared_ptr<Activity> activity;
    std::shared_ptr<User> user;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<UILabel> typeLabel;
    std::weak_ptr<UIView> editView;
    std::weak_ptr<UITextView> meetingNameTextView;
    std::weak_ptr<UITextView> meetingTimeTextView;
    std::weak_ptr<UITextView> meetingLocationTextView;

    void awakeFromNib() override;
    void showLayout();
    // Sample texts, for a look at the card without data.
    void fillData();
    void edit();
    void remove();

protected:
    TRMeetingDetailCell() = default;

private:
    bool _isEditable { false };
};

class TRMeetingInviteCell : public UITableViewCell,
                            public virtual UICollectionViewDataSource,
                            public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRMeetingInviteCell> make();

    // The invited members' ids (entries that are not text are left out).
    std::vector<std::string> inviteesArray;
    std::weak_ptr<UICollectionView> collectionView;
    std::weak_ptr<UIImageView> dividerImageView;

    void awakeFromNib() override;
    // 67 high, and 34 more for every eight invitees.
    void showLayout();

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    TRMeetingInviteCell() = default;
};

// The invitees' ids of an activity: its list's text entries, in order.
std::vector<std::string> TRInviteeIDs(const Value& invitees);
