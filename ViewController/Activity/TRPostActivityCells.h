// The posting form's rows: the description card (text, place, date through the picker, category
// through the menu; it grows with the text), the invitation card with its member tiles and invite
// tile, and the sharing card; and the member tile the invitation cards of the posting form and the
// meeting share. Nibs are named after the classes; reuse identifiers are the class name + "ID".
// Main thread only; a tile's reply hops to the main queue before it touches its portrait.
#pragma once

#include "DataModel/Activity.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIDatePicker.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Widgets/TRPopoverView.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* TRPostActivityDescriptionCellID = "TRPostActivityDescriptionCellID";
inline constexpr const char* TRPostActivityInviteTableViewCellID = "TRPostActivityInviteTableViewCellID";
inline constexpr const char* TRPostActivityShareTableViewCellID = "TRPostActivityShareTableViewCellID";
inline constexpr const char* TRPostActivityMemberCellID = "TRPostActivityMemberCellID";
// The category button's title while the activity has no category.
inline constexpr const char* TRPostActivityUnsetCategoryTitle = "选择类别";

class TRPostActivityDescriptionCell;
class TRPostActivityInviteTableViewCell;

class TRPostActivityDescriptionCellDelegate {
public:
    virtual ~TRPostActivityDescriptionCellDelegate() = default;
    virtual void TRPostActivityDescriptionCellDidFinishEditingDescription(TRPostActivityDescriptionCell& cell, const std::string& text) = 0;
    virtual void TRPostActivityDescriptionCellDidFinishEditingLocation(TRPostActivityDescriptionCell& cell, const std::string& text) = 0;
    virtual void TRPostActivityDescriptionCellDidFinishEditingDate(TRPostActivityDescriptionCell& cell, Date date) = 0;
    virtual void TRPostActivityDescriptionCellDidFinishEditingType(TRPostActivityDescriptionCell& cell, const std::string& type) = 0;
    virtual void TRPostActivityDescriptionCellWannaUpdate(TRPostActivityDescriptionCell& cell) = 0;
};

// Told by the posting form when the picker's bar is done or cancelled.
class TRPostActivityViewControllerDelegate {
public:
    virtual ~TRPostActivityViewControllerDelegate() = default;
    virtual void finishDatePick() { }
    virtual void cancelDatePick() { }
};

class TRPostActivityInviteTableViewCellDelegate {
public:
    virtual ~TRPostActivityInviteTableViewCellDelegate() = default;
    virtual void trActivityInviteCellTriggerInvite(TRPostActivityInviteTableViewCell& cell) = 0;
};

class TRPostActivityShareTableViewCellDelegate {
public:
    virtual ~TRPostActivityShareTableViewCellDelegate() = default;
    virtual void wannaShareViaChangliao() = 0;
    virtual void wannaShareViaOther() = 0;
};

// The categories of the menu's rows.
inline const std::vector<std::string>& TRPostActivityCategories()
{
    static const std::vector<std::string> all { "饭局", "酒会", "图书馆", "聚会", "讲座", "展览" };
    return all;
}

class TRPostActivityDescriptionCell : public UITableViewCell,
                                      public TRPopoverViewDelegate,
                                      public TRPostActivityViewControllerDelegate,
                                      public virtual UITextViewDelegate {
public:
    static std::shared_ptr<TRPostActivityDescriptionCell> make();

    std::shared_ptr<TRPostActivityDescriptionCellDelegate> delegate() const { return _delegate.lock(); }
    // Also makes this cell the posting form's `delegate1`.
    void setDelegate(const std::shared_ptr<TRPostActivityDescriptionCellDelegate>& delegate);
    std::shared_ptr<UIView> pickerAccessoryView;
    const std::shared_ptr<UIDatePicker>& picker() const { return _picker; }
    // The picker's zone becomes the one named "GTM+8" (none: the device's own).
    void setPicker(std::shared_ptr<UIDatePicker> picker);
    std::shared_ptr<Activity> activity;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UITextView> activityDetailTextView;
    std::weak_ptr<UITextView> activityLocationTextView;
    std::weak_ptr<UITextField> activityDateTextField;
    std::weak_ptr<UIButton> categoryButton;
    std::vector<std::shared_ptr<UIView>> dividerArray;

    void awakeFromNib() override;
    void initLayout();
    void showLayout();
    void resignAll();
    void chooseCategory();
    void finishDatePick() override;
    void cancelDatePick() override;

    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;
    void textViewDidChange(UITextView* textView) override;
    void textViewDidEndEditing(UITextView* textView) override;

protected:
    TRPostActivityDescriptionCell() = default;

private:
    std::weak_ptr<TRPostActivityDescriptionCellDelegate> _delegate;
    std::shared_ptr<UIDatePicker> _picker;
};

class TRPostActivityMemberCell : public UICollectionViewCell, public virtual TRGetUserInfoRequestDelegate {
public:
    static std::shared_ptr<TRPostActivityMemberCell> make();

    const std::string& userID() const { return _userID; }
    // Shows the stored member's portrait, or asks the service for the member first.
    void setUserID(const std::string& userID);
    std::weak_ptr<RIImageView> portraitImageView;

    void awakeFromNib() override;
    // An image shows it; none makes the portrait red.
    void setPortrait(const std::shared_ptr<UIImage>& image);
    void setPortraitURLString(const std::string& url);

    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject) override;

protected:
    TRPostActivityMemberCell() = default;

private:
    std::string _userID;
};

class TRPostActivityInviteTableViewCell : public UITableViewCell,
                                          public virtual UICollectionViewDataSource,
                                          public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRPostActivityInviteTableViewCell> make();

    std::weak_ptr<TRPostActivityInviteTableViewCellDelegate> delegate;
    std::shared_ptr<Activity> activity;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UICollectionView> memberCollectionView;
    std::vector<Value> testData;

    void awakeFromNib() override;
    // The invited members: the card grows a row of tiles for every seven.
    void fillData(const std::vector<Value>& members);
    void showLayout() { }
    void resignAll() { }

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    TRPostActivityInviteTableViewCell() = default;
};

class TRPostActivityShareTableViewCell : public UITableViewCell {
public:
    static std::shared_ptr<TRPostActivityShareTableViewCell> make();

    std::weak_ptr<TRPostActivityShareTableViewCellDelegate> delegate;
    std::weak_ptr<UIButton> changliaoButton;
    std::weak_ptr<UIButton> otherShareButton;

    void onClickChangliao();
    void onClickOther();
    void resignAll() { }

protected:
    TRPostActivityShareTableViewCell() = default;
};

// The date as the posting and meeting cards show it ("M月d日 EEE H:m"); empty for no date.
std::string TRActivityDateText(const Value& date);
