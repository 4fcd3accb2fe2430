// The profile's two rows: the card (TRContactorDetailMainCell: avatar, name, gender, badges,
// birthday, constellation, the trend buttons) and the detail cell (TRContactorDetailCell, read-only;
// TRContactorEditableDetailCell on the own profile). Each comes from the nib of its name, shows a
// User and reports taps through its delegate; typed text goes straight into the User it was given.
#pragma once

#include "DataModel/User.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "ViewController/Contact/TRContactorHobbyTagCell.h"

#include <memory>
#include <string>
#include <vector>

// The controller registers the card under the first string and then just one of the other two,
// chosen by whether the profile is editable. Registering and dequeuing must use the same string,
// so a change to that choice has to be made in both places.
inline constexpr const char* TRContactorDetailMainCellIdentifier = "TRContactorDetailMainCellIdentifier";
inline constexpr const char* TRContactorDetailCellIdentifier = "TRContactorDetailCellIdentifier";
inline constexpr const char* TRContactorEditableDetailCellIdentifier = "TRContactorEditableDetailCellIdentifier";

// The controller answers the first three calls by pushing the same trends screen with type 0, 1 or
// 2. The portrait call goes ahead there only when the profile shown is that of the logged-in user.
class TRContactorDetailMainCellDelegate {
public:
    virtual ~TRContactorDetailMainCellDelegate() = default;
    virtual void trContactorDetailDidTriggerActivityTrends() = 0;
    virtual void trContactorDetailDidTriggerVotingTrends() = 0;
    virtual void trContactorDetailDidTriggerHelp() = 0;
    virtual void trContactorDetailDidTriggerPortrait() = 0;
};

// A read-only cell may report these taps as well, so the receiver has to decide what is allowed:
// the controller ignores the hobby call unless the profile is editable, and opens the company
// editor in either mode with the mode passed along.
class TRContactorDetailCellDelegate {
public:
    virtual ~TRContactorDetailCellDelegate() = default;
    virtual void trContactorDetailCellDidTriggerIndustry() = 0;
    virtual void trContactorDetailCellDidTriggerCompany() = 0;
    virtual void trContactorDetailCellDidTriggerEducation() = 0;
    virtual void trContactorDetailCellDidTriggerHobby() = 0;
    virtual void trContactorDetailCellDidTriggerWeibo() = 0;
};

// "icon_arrow_down" turned a quarter counter-clockwise: the disclosure arrows of the profile rows.
std::shared_ptr<UIImage> TRContactorArrowImage();

// The constructor is protected, so outside code gets a card from make() or from the table's
// registered nib. The view members are weak and do not keep their views alive: lock each one and
// test the result before using it.
class TRContactorDetailMainCell : public UITableViewCell, public virtual UITextFieldDelegate {
public:
    static std::shared_ptr<TRContactorDetailMainCell> make();

    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::weak_ptr<UIImageView> genderImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<UIView> identityPanel;
    std::weak_ptr<UIImageView> identityImageView;
    std::weak_ptr<UITextField> identityUITextField;
    std::weak_ptr<UIView> groupPanel;
    std::weak_ptr<UIImageView> groupImageView;
    std::weak_ptr<UITextField> groupUITextField;
    std::weak_ptr<UILabel> dobLabel;
    std::weak_ptr<UILabel> constellationTitleLabel;
    std::weak_ptr<UILabel> constellationLabel;

    // A reused card still carries the value of its last use. The controller therefore sets this on
    // each dequeue, and does so before setUser(), which can then rely on it while filling the
    // card.
    bool isEditable { false };
    // Weak because the controller, which is the delegate, should not be kept alive by a cell that
    // its own table holds.
    std::weak_ptr<TRContactorDetailMainCellDelegate> delegate;

    // Returns a reference to the member, not a copy of the pointer. It goes stale when the cell is
    // destroyed and changes with the next setUser(), so copy the pointer to keep the record
    // longer.
    const std::shared_ptr<User>& user() const { return _user; }
    void setUser(std::shared_ptr<User> user);
    // Whether the first badge shows the group (the member has no identity).
    bool firstBadgeShowsGroup() const { return _firstBadgeShowsGroup; }

    void awakeFromNib() override;
    void onClickActivity();
    void onClickVoting();
    void onClickHelp();
    void onClickPortrait();

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    void textFieldDidEndEditing(UITextField* textField) override;

protected:
    TRContactorDetailMainCell() = default;

private:
    std::shared_ptr<User> _user;
    bool _firstBadgeShowsGroup { false };
};

// Base of both detail cells. The controller handles either one through this type, which is why
// setUser() and calculateHeight() are virtual: the editable versions must run even when called
// through a base pointer.
class TRContactorDetailCell : public UITableViewCell,
                              public virtual UICollectionViewDataSource,
                              public virtual UICollectionViewDelegateFlowLayout,
                              public virtual UITextFieldDelegate,
                              public virtual UIAlertViewDelegate {
public:
    static std::shared_ptr<TRContactorDetailCell> make();

    std::weak_ptr<UIButton> callButton;
    std::vector<std::shared_ptr<UIImageView>> arrowArray;
    std::weak_ptr<UITextField> pnTextField;
    std::weak_ptr<UITextField> emailTextField;
    std::weak_ptr<UITextField> industryTextField;
    std::weak_ptr<UITextField> companyTextField;
    std::weak_ptr<UITextField> titleTextField;
    std::weak_ptr<UITextField> changliaoTextField;
    std::weak_ptr<UITextField> weiboTextField;
    std::weak_ptr<UICollectionView> hobbyTagCollectionView;
    // Held strongly, unlike the weak views above, so the constraint stays reachable even while no
    // view holds it.
    std::shared_ptr<NSLayoutConstraint> cvHeight;

    std::vector<std::string> hobbyTags;
    std::shared_ptr<TRContactorHobbyTagCell> sizingCell;
    // The controller keeps the detail cell in a strong member of its own. A strong pointer back
    // from here would close a cycle, and neither object would be freed.
    std::weak_ptr<TRContactorDetailCellDelegate> delegate;
    // Handed over by the controller in each height pass, as a weak pointer, since the table in
    // turn owns its cells.
    std::weak_ptr<UITableView> tableView;

    const std::shared_ptr<User>& user() const { return _user; }
    virtual void setUser(std::shared_ptr<User> user);

    // Called by the controller ahead of setUser() in each height pass, so anything that filling
    // the cell depends on must be ready when it returns.
    void prepare();
    // The row height for the current tags.
    virtual CGFloat calculateHeight();
    // The height of the laid-out tags.
    CGFloat tagContentHeight();
    // The controller calls this as the user starts to drag the table, so that no field is left
    // being edited while the rows move.
    void resignAll();

    void onClickCall();
    void onClickCompany();
    void onClickWeibo();
    // The number as a "tel:" address; everything but digits, "+" and "-" percent-escaped.
    static std::string telephoneURL(const std::string& phone);

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    void alertViewClickedButtonAtIndex(UIAlertView* alertView, long buttonIndex) override;

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewLayout* layout,
        NSIndexPath indexPath) override;

protected:
    TRContactorDetailCell() = default;
    // This is the controller's own record, not a copy. What the editable cell writes here is
    // already in the controller's data center when that saves, with nothing to hand back.
    std::shared_ptr<User> _user;
};

class TRContactorEditableDetailCell : public TRContactorDetailCell {
public:
    static std::shared_ptr<TRContactorEditableDetailCell> make();
    ~TRContactorEditableDetailCell() override;

    std::weak_ptr<UITextField> educationTextField;
    std::shared_ptr<NSLayoutConstraint> btnHeight;

    // Runs in the controller's height pass after prepare() and before calculateHeight(), so the
    // height is measured on the record set here.
    void setUser(std::shared_ptr<User> user) override;
    CGFloat calculateHeight() override;

    void awakeFromNib() override;
    void onClickEducation();
    void onClickHobby();
    void onClickIndustry();
    void textFieldDidChange(UITextField* textField);

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    void textFieldDidEndEditing(UITextField* textField) override;

protected:
    TRContactorEditableDetailCell() = default;

private:
    void store(UITextField* textField);
    void scrollTableTo(CGFloat y);
};
