// HRAuthenticationDialog: the login dialog the engine shows when a server or proxy asks for
// credentials and the request may ask the user. One dialog at a time for the application;
// requests needing credentials meanwhile wait in a class-wide list. A login gives the typed
// credentials to the dialog's request and to every waiting request for the same server (or, for
// a proxy dialog, the same proxy) and realm, and retries them all; a cancel fails them all.
// Main thread only. `registerAsPresenter` makes the engine use it.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <map>

// The invisible controller the dialog is presented from; it allows every orientation.
class HRAutorotatingViewController : public UIViewController {
public:
    static std::shared_ptr<HRAutorotatingViewController> make();
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const
    {
        (void)orientation;
        return true;
    }
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return UIInterfaceOrientationMaskAll; }

protected:
    HRAutorotatingViewController() = default;
};

class HRAuthenticationDialog : public HRAutorotatingViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    // The engine presents this dialog from now on.
    static void registerAsPresenter();
    static void presentAuthenticationDialogForRequest(const std::shared_ptr<HRHTTPRequest>& request);
    static void dismiss();
    static std::shared_ptr<HRAuthenticationDialog> sharedDialog();
    static std::vector<std::shared_ptr<HRHTTPRequest>> waitingRequests();
    static void presentNextDialog();

    ~HRAuthenticationDialog() override;

    std::shared_ptr<HRHTTPRequest> request() const { return _request; }
    // 0 server, 1 proxy.
    int type() const { return _type; }
    const std::shared_ptr<UITableView>& tableView() const { return _tableView; }
    const std::shared_ptr<UINavigationBar>& navigationBar() const { return _navigationBar; }
    std::shared_ptr<HRAutorotatingViewController> presentingController();
    bool didEnableRotationNotifications() const { return _didEnableRotationNotifications; }

    void show();
    void showTitle();
    void dismissDialog();
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();
    std::vector<std::shared_ptr<HRHTTPRequest>> requestsRequiringTheseCredentials() const;
    std::shared_ptr<UITextField> usernameField() const { return textFieldInRow(0, 0); }
    std::shared_ptr<UITextField> passwordField() const { return textFieldInRow(1, 0); }
    std::shared_ptr<UITextField> domainField() const { return textFieldInRow(0, 1); }
    std::shared_ptr<UITextField> textFieldInRow(long row, long section) const;
    void keyboardWillShow(const NSNotification& notification);
    void orientationChanged();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;

    void viewDidDisappear(bool animated) override;

private:
    // The room a field leaves on each side of its cell; the realm line keeps the same.
    static constexpr CGFloat fieldInset = 10;
    HRAuthenticationDialog() = default;
    static std::shared_ptr<HRAuthenticationDialog> make();
    // The scheme that applies: the proxy's for a proxy dialog.
    std::string scheme() const;
    void stopObserving();

    std::shared_ptr<HRHTTPRequest> _request;
    int _type { 0 };
    std::shared_ptr<UITableView> _tableView;
    std::shared_ptr<UINavigationBar> _navigationBar;
    std::shared_ptr<UINavigationItem> _item;
    std::shared_ptr<HRAutorotatingViewController> _presentingController;
    bool _didEnableRotationNotifications { false };
    std::shared_ptr<Object> _keyboardObserver, _orientationObserver;
    std::map<std::pair<long, long>, std::shared_ptr<UITextField>> _fields;
};
