// TRInfoEditViewController: a form titled "资料编辑" with a profile card row over nine labelled
// rows, each with a text field. Nothing opens it in the app (the settings entry of the same title
// opens the own profile instead); it stores nothing and sends nothing. The card shows `user`
// when one is set (`setupData` looks it up from `userID`; loading does not). The table shortens to
// the keyboard's top while the keyboard shows. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* TRSettingInfoEditIdentifier = "TRSettingInfoEditIdentifier";

// The card row (nib "TRSettingInfoEditCell"): portrait, name, gender, badges, birthday and sign.
class TRSettingInfoEditCell : public UITableViewCell {
public:
    static std::shared_ptr<TRSettingInfoEditCell> make();

    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<UIImageView> genderImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<UILabel> dobLabel;
    std::weak_ptr<UILabel> constellationLabel;
    std::weak_ptr<UIButton> identityButton;
    std::weak_ptr<UIButton> groupButton;

    const std::shared_ptr<User>& user() const { return _user; }
    void setUser(std::shared_ptr<User> user);
    void awakeFromNib() override;

protected:
    TRSettingInfoEditCell() = default;

private:
    std::shared_ptr<User> _user;
};

class TRInfoEditViewController : public UIViewController,
                                 public virtual UITableViewDelegate,
                                 public virtual UITableViewDataSource,
                                 public virtual UITextFieldDelegate {
public:
    static std::shared_ptr<TRInfoEditViewController> make();
    ~TRInfoEditViewController() override;

    std::string userID;
    std::shared_ptr<User> user;
    std::shared_ptr<UITableView> InfoEditTableView;
    std::vector<std::string> lefttags;

    // The member of `userID` in the main store (nothing calls it on load).
    void setupData();
    void viewDidLoad() override;
    void back();
    void keyboardWillShow(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    bool textFieldShouldReturn(UITextField* textField) override;

protected:
    TRInfoEditViewController() = default;

private:
    std::optional<CGRect> _frameBeforeKeyboard;
    bool _observingKeyboard { false };
};
