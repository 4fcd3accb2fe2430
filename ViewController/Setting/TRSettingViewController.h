// TRSettingViewController: the settings tab ("更多"), a storyboard scene in a navigation
// controller. Two paper-card sections: the association's pages and the member's settings, the
// last row signing out. It owns the unread indicators: the tab's badge (unread comments), a red
// dot on the tab bar (other unread messages) and the message centre row's counter, all fed by
// "MessageCountNotification" (counts in its userInfo). The storyboard wakes it before its view
// loads, so the tab item, the dot and the observation exist from the start.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>
#include <vector>

struct NSNotification;

class TRSettingViewController : public UIViewController, public virtual UITableViewDelegate, public virtual UITableViewDataSource {
public:
    // `nibName`: the storyboard scene's view.
    static std::shared_ptr<TRSettingViewController> make(const std::string& nibName = "");
    ~TRSettingViewController() override;

    // Outlets.
    std::weak_ptr<UITableView> SettingTableView;
    std::weak_ptr<UIButton> LogoutButton;

    const std::vector<std::vector<std::string>>& SettingTags() const { return _settingTags; }
    std::shared_ptr<UIImageView> redDotImageView() const { return _redDotImageView; }
    const Value& msgCountInfo() const { return _msgCountInfo; }
    // "关于" + the association's short name.
    static std::string associationEntryTitle();

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Any thread: the work runs on the main thread, which the caller waits for.
    void updateMessageCount(const NSNotification& notification);
    static std::shared_ptr<UIImage> iconImageForTitle(const std::string& title);

    void showAboutTarvo();
    void showOrganization();
    void showHistory();
    void showEditViewController();
    void showMessageViewController();
    void showAboutApp();
    void showFeedBack();
    void logout();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRSettingViewController() = default;

private:
    void setupTabbar();
    void setupTableView();
    void setupNavigationBar();
    void setupBackground();
    void initdata();
    void applyMessageCount(const Value& counts);
    void push(const std::shared_ptr<UIViewController>& controller);

    std::vector<std::vector<std::string>> _settingTags;
    std::shared_ptr<UIImageView> _redDotImageView;
    Value _msgCountInfo;
    bool _observing { false };
};
