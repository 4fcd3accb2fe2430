/*
 * Asks the user for server or proxy credentials, one dialog at a time, and hands the answer to
 * each request it fits. A request either gets the dialog at once or joins a waiting list. Login
 * and cancel collect the shown request and the waiting ones with the same challenge, answer them,
 * take them off the list and dismiss. Cleanup happens in viewDidDisappear, which frees the slot
 * and schedules the next waiting request on the main run loop. The slot and the list are shared by
 * all dialogs and have no lock, so everything here belongs on the main thread.
 */
#include "Libraries/HTTPRequest/HRAuthenticationDialog.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIWindow.h"

#include <cmath>

namespace {
// The shown dialog and the requests waiting for their turn; main thread only.
std::shared_ptr<HRAuthenticationDialog>& shownDialog()
{
    // Allocated once and never freed, so the pointer stays usable even while other statics are
    // being destroyed at exit. It is returned by reference because callers assign and reset it in
    // place.
    static auto* dialog = new std::shared_ptr<HRAuthenticationDialog>();
    return *dialog;
}
std::vector<std::shared_ptr<HRHTTPRequest>>& waiting()
{
    static auto* list = new std::vector<std::shared_ptr<HRHTTPRequest>>();
    return *list;
}
bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }
}

std::shared_ptr<HRAutorotatingViewController> HRAutorotatingViewController::make()
{
    return std::shared_ptr<HRAutorotatingViewController>(new HRAutorotatingViewController());
}

// MARK: Class-wide

void HRAuthenticationDialog::registerAsPresenter()
{
    // The hook ignores its bool argument and answers true for every request, including one that is
    // only put on the waiting list.
    HRHTTPRequest::setAuthenticationDialogHook([](const std::shared_ptr<HRHTTPRequest>& request, bool) {
        presentAuthenticationDialogForRequest(request);
        return true;
    });
}

std::shared_ptr<HRAuthenticationDialog> HRAuthenticationDialog::make()
{
    // The observers need a weak pointer to the dialog, which exists only once a shared_ptr owns
    // it, so they are registered here and not in the constructor. Capturing weakly keeps the
    // notification centre from holding the dialog alive.
    auto dialog = std::shared_ptr<HRAuthenticationDialog>(new HRAuthenticationDialog());
    std::weak_ptr<HRAuthenticationDialog> weak = dialog;
    auto centre = NSNotificationCenter::defaultCenter();
    dialog->_keyboardObserver = centre->addObserverForName(UIKeyboardWillShowNotification, nullptr, nullptr, [weak](const NSNotification& n) {
        if (auto d = weak.lock())
            d->keyboardWillShow(n);
    });
    if (!isPad()) {
        auto device = UIDevice::currentDevice();
        // Generation is begun only if nobody else has begun it, and the flag records that this
        // dialog must end it again. stopObserving relies on that to keep begin and end paired.
        if (!device->isGeneratingDeviceOrientationNotifications()) {
            device->beginGeneratingDeviceOrientationNotifications();
            dialog->_didEnableRotationNotifications = true;
        }
        dialog->_orientationObserver = centre->addObserverForName(UIDeviceOrientationDidChangeNotification, nullptr, nullptr,
            [weak](const NSNotification&) {
                if (auto d = weak.lock())
                    d->orientationChanged();
            });
    }
    return dialog;
}

HRAuthenticationDialog::~HRAuthenticationDialog() { stopObserving(); }

// Runs from both viewDidDisappear and the destructor. Each observer is reset and the flag cleared
// after use, so the second run finds nothing to undo and rotation notifications are not ended
// twice.
void HRAuthenticationDialog::stopObserving()
{
    auto centre = NSNotificationCenter::defaultCenter();
    if (_keyboardObserver)
        centre->removeObserver(_keyboardObserver.get());
    if (_orientationObserver)
        centre->removeObserver(_orientationObserver.get());
    _keyboardObserver.reset();
    _orientationObserver.reset();
    if (_didEnableRotationNotifications) {
        UIDevice::currentDevice()->endGeneratingDeviceOrientationNotifications();
        _didEnableRotationNotifications = false;
    }
}

void HRAuthenticationDialog::presentAuthenticationDialogForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    // The slot stays taken until viewDidDisappear, not just until the user answers, so a request
    // that comes in during the dismissal animation also waits.
    if (shownDialog()) {
        waiting().push_back(request);
        return;
    }
    auto dialog = make();
    // The slot is filled before show() runs, so a request arriving while the dialog is being built
    // is queued and does not open a second one.
    shownDialog() = dialog;
    dialog->_request = request;
    // _type is 1 for a proxy challenge (authenticationNeeded() is 2) and 0 for anything else. It
    // must be set before show(), since the title, prompt, sections and footer all depend on it.
    dialog->_type = request->authenticationNeeded() == 2 ? 1 : 0;
    dialog->show();
}

void HRAuthenticationDialog::dismiss()
{
    // Goes through the same dismissal as login and cancel, so the waiting requests still get their
    // turn once the view has disappeared.
    if (auto dialog = shownDialog())
        dialog->dismissDialog();
}

std::shared_ptr<HRAuthenticationDialog> HRAuthenticationDialog::sharedDialog() { return shownDialog(); }

std::vector<std::shared_ptr<HRHTTPRequest>> HRAuthenticationDialog::waitingRequests() { return waiting(); }

void HRAuthenticationDialog::presentNextDialog()
{
    if (waiting().empty())
        return;
    // Oldest first. The request leaves the list before it is presented; if another dialog has
    // taken the slot meanwhile, presenting puts it back at the end, so it is neither lost nor
    // listed twice.
    auto next = waiting().front();
    waiting().erase(waiting().begin());
    presentAuthenticationDialogForRequest(next);
}

// MARK: Showing

std::shared_ptr<HRAutorotatingViewController> HRAuthenticationDialog::presentingController()
{
    // Made on first use. Its view has no size and takes no touches; it is put in the first window
    // only to give the dialog something to be presented from, and viewDidDisappear takes it out
    // again.
    if (!_presentingController) {
        _presentingController = HRAutorotatingViewController::make();
        auto windows = UIApplication::sharedApplication()->windows();
        auto view = _presentingController->view();
        view->setFrame(CGRectZero);
        view->setUserInteractionEnabled(false);
        if (!windows.empty())
            windows.front()->addSubview(view);
    }
    return _presentingController;
}

std::string HRAuthenticationDialog::scheme() const
{
    // Dereferences _request unchecked, so callers must make sure the request is still set. That
    // includes numberOfSectionsInTableView, which asks for the scheme.
    return _type == 1 ? _request->proxyAuthenticationScheme() : _request->authenticationScheme();
}

void HRAuthenticationDialog::show()
{
    auto root = view();
    // Iterates over a copy, because removeFromSuperview changes the list being walked.
    for (auto& subview : std::vector(root->subviews()))
        subview->removeFromSuperview();
    _navigationBar = UINavigationBar::make(CGRectMake(0, 0, root->bounds().size.width, 44));
    _navigationBar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    _item = UINavigationItem::make();
    _navigationBar->setItems({ _item });
    root->addSubview(_navigationBar);
    _item->setTitle(_type == 1 ? _request->proxyHost() : (_request->url() ? _request->url()->host() : std::string()));

    // The dialog owns the navigation item, which holds the buttons and their actions; a strong
    // capture here would form a cycle and the dialog would never be destroyed.
    std::weak_ptr<HRAuthenticationDialog> weak = std::static_pointer_cast<HRAuthenticationDialog>(shared_from_this());
    auto cancel = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemCancel);
    UITargetAction cancelAction;
    cancelAction.key = "cancelAuthenticationFromDialog:";
    cancelAction.block = [weak](Object*) {
        if (auto d = weak.lock())
            d->cancelAuthenticationFromDialog();
    };
    cancel->setAction(cancelAction);
    auto login = UIBarButtonItem::withTitle("Login", UIBarButtonItemStyleDone);
    UITargetAction loginAction;
    loginAction.key = "loginWithCredentialsFromDialog:";
    loginAction.block = [weak](Object*) {
        if (auto d = weak.lock())
            d->loginWithCredentialsFromDialog();
    };
    login->setAction(loginAction);
    _item->setLeftBarButtonItem(cancel);
    _item->setRightBarButtonItem(login);
    // Called before the table exists, so only the prompt and bar height are settled here. The
    // table below is then placed under the bar's final height.
    showTitle();

    _tableView = UITableView::make(CGRectMake(0, _navigationBar->frame().size.height, root->bounds().size.width,
                                       root->bounds().size.height - _navigationBar->frame().size.height),
        UITableViewStyleGrouped);
    _tableView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto self = std::static_pointer_cast<HRAuthenticationDialog>(shared_from_this());
    _tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    _tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    root->addSubview(_tableView);
    _tableView->reloadData();
    // The text fields are created by the cell callback, so the layout is forced now; without it
    // there might be no user field yet to take the keyboard.
    _tableView->layoutIfNeeded();
    if (auto field = usernameField())
        field->becomeFirstResponder();

    if (isPad())
        setModalPresentationStyle(UIModalPresentationFormSheet);
    presentingController()->presentViewController(self, true);
}

void HRAuthenticationDialog::showTitle()
{
    auto orientation = UIDevice::currentDevice()->orientation();
    bool portrait = orientation == UIDeviceOrientationPortrait || orientation == UIDeviceOrientationPortraitUpsideDown;
    // The prompt is shown only in the two portrait orientations; any other clears it, which leaves
    // more height for the table.
    if (_item)
        _item->setPrompt(!portrait ? "" : _type == 1 ? "Login to this secure proxy server." : "Login to this secure server.");
    if (_navigationBar) {
        _navigationBar->sizeToFit();
        _navigationBar->reloadItems();
    }
    // sizeToFit may have changed the bar's height, so the table is fitted to what remains: a bar
    // of 74 in bounds 480 high leaves a table 406 high starting at 74.
    if (_tableView && _navigationBar) {
        auto bounds = view()->bounds();
        CGFloat bar = _navigationBar->frame().size.height;
        _tableView->setFrame(CGRectMake(0, bar, bounds.size.width, bounds.size.height - bar));
    }
}

void HRAuthenticationDialog::dismissDialog()
{
    // Without a presenter this does nothing. The slot and the request are released in
    // viewDidDisappear, not here.
    if (auto presenter = presentingViewController())
        presenter->dismissViewControllerAnimated(true);
}

// MARK: Answers

std::vector<std::shared_ptr<HRHTTPRequest>> HRAuthenticationDialog::requestsRequiringTheseCredentials() const
{
    std::vector<std::shared_ptr<HRHTTPRequest>> served;
    if (!_request)
        return served;
    auto url = _request->url();
    for (auto& other : waiting()) {
        // Keeps server and proxy challenges apart, so a password typed for one is not handed to a
        // request asking for the other.
        if (other->authenticationNeeded() != _request->authenticationNeeded())
            continue;
        if (_type == 1) {
            // Proxy credentials belong to the proxy, not to the server behind it.
            if (!sameHost(other->proxyHost(), _request->proxyHost())
                || other->proxyPort() != _request->proxyPort()
                || other->proxyAuthenticationRealm() != _request->proxyAuthenticationRealm())
                continue;
        } else {
            auto theirs = other->url();
            if (!url || !theirs || !sameHost(theirs->host(), url->host())
                || !sameScheme(theirs->scheme(), url->scheme()))
                continue;
            // Ports match when both URLs omit them or both give the same one. An explicit port is
            // not compared with a scheme's default, so "host:443" and plain "host" over https
            // count as different.
            bool portsMatch = (!theirs->hasPort() && !url->hasPort()) || (theirs->hasPort() && url->hasPort() && theirs->port() == url->port());
            if (!portsMatch || other->authenticationRealm() != _request->authenticationRealm())
                continue;
        }
        served.push_back(other);
    }
    // The dialog's own request is not in the waiting list, so it is added separately, and comes
    // last.
    served.push_back(_request);
    return served;
}

void HRAuthenticationDialog::loginWithCredentialsFromDialog()
{
    if (!_request)
        return;
    // Holds the dialog until the method returns, since dismissing can lead to viewDidDisappear
    // dropping the reference in the shown slot.
    auto keep = std::static_pointer_cast<HRAuthenticationDialog>(shared_from_this());
    auto user = usernameField() ? usernameField()->text() : std::string();
    auto password = passwordField() ? passwordField()->text() : std::string();
    // The domain is read and set only for NTLM; under other schemes a domain the request already
    // has is left alone.
    bool ntlm = scheme() == kCFHTTPAuthenticationSchemeNTLM;
    auto domain = ntlm && domainField() ? domainField()->text() : std::string();
    for (auto& request : requestsRequiringTheseCredentials()) {
        if (_type == 1) {
            request->setProxyUsername(user);
            request->setProxyPassword(password);
            if (ntlm)
                request->setProxyDomain(domain);
        } else {
            request->setUsername(user);
            request->setPassword(password);
            if (ntlm)
                request->setDomain(domain);
        }
        // The credentials must be in place before this call, as it makes the request try again
        // with them. The loop runs over a separate vector, so erasing from the waiting list does
        // not disturb it.
        request->retryUsingSuppliedCredentials();
        std::erase(waiting(), request);
    }
    dismissDialog();
}

void HRAuthenticationDialog::cancelAuthenticationFromDialog()
{
    if (!_request)
        return;
    auto keep = std::static_pointer_cast<HRAuthenticationDialog>(shared_from_this());
    // Cancelling covers the same group as logging in, so the user is not asked again for waiting
    // requests with the challenge just refused.
    for (auto& request : requestsRequiringTheseCredentials()) {
        request->cancelAuthentication();
        std::erase(waiting(), request);
    }
    dismissDialog();
}

void HRAuthenticationDialog::viewDidDisappear(bool animated)
{
    // Clearing the slot below may release the last other reference to this dialog, and members are
    // still used after that.
    auto keep = std::static_pointer_cast<HRAuthenticationDialog>(shared_from_this());
    HRAutorotatingViewController::viewDidDisappear(animated);
    // Clears the slot only if it still holds this dialog, so a different one shown since is not
    // forgotten.
    if (shownDialog().get() == this)
        shownDialog().reset();
    stopObserving();
    // From here on login and cancel return at once. The table is detached right after, because its
    // section count would dereference the missing request.
    _request.reset();
    if (_tableView) {
        _tableView->setDelegate(std::weak_ptr<UITableViewDelegate>());
        _tableView->setDataSource(std::weak_ptr<UITableViewDataSource>());
    }
    _tableView.reset();
    if (_presentingController && _presentingController->isViewLoaded())
        _presentingController->view()->removeFromSuperview();
    // Deferred to a later pass of the run loop, so the next dialog is not presented from inside
    // this one's disappearance callback.
    NSRunLoop::main()->performBlock([] { presentNextDialog(); }, { NSDefaultRunLoopMode });
}

// MARK: Keyboard and rotation

void HRAuthenticationDialog::keyboardWillShow(const NSNotification& notification)
{
    if (isPad() || !_tableView || !notification.userInfo.isDictionary())
        return;
    auto& info = *notification.userInfo.dictionary();
    auto it = info.find(UIKeyboardFrameEndUserInfoKey);
    if (it == info.end())
        return;
    CGRect end = CGRectFromString(it->second.stringValue());
    auto insets = _tableView->contentInset();
    // The insets let the last rows scroll clear of the keyboard: one 216 high gives a bottom inset
    // of 216. The value is assigned, not added, so repeated notifications do not pile up.
    insets.bottom = end.size.height;
    _tableView->setContentInset(insets);
    auto indicators = _tableView->scrollIndicatorInsets();
    indicators.bottom = end.size.height;
    _tableView->setScrollIndicatorInsets(indicators);
}

void HRAuthenticationDialog::orientationChanged()
{
    if (isPad())
        return;
    showTitle();
    auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
    double angle = 0;
    if (orientation == UIInterfaceOrientationPortraitUpsideDown)
        angle = M_PI;
    else if (orientation == UIInterfaceOrientationLandscapeRight)
        angle = -M_PI / 2;
    else if (orientation == UIInterfaceOrientationLandscapeLeft)
        angle = M_PI / 2;
    CGRect frame = UIScreen::mainScreen()->applicationFrame();
    bool landscape = orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight;
    // The root view is sized as it looks before rotation, so the sides are swapped for landscape:
    // a 300 by 480 frame becomes 480 by 300, and a quarter turn makes it cover 300 by 480 again.
    if (landscape)
        std::swap(frame.size.width, frame.size.height);
    auto root = view();
    auto previous = root->transform();
    // A view's frame is not meaningful under a rotation, so the transform is lifted while the size
    // is set. Restoring the old one lets the animation start from the angle currently seen.
    root->setTransform(CGAffineTransformIdentity);
    root->setFrame(CGRectMake(0, 0, frame.size.width, frame.size.height));
    root->setTransform(previous);
    UIView::animateWithDuration(0.3, [root, angle, frame] {
        root->setTransform(CGAffineTransformMakeRotation(angle));
        // Read after the rotation, so this is the size of the turned view's bounding box. Only the
        // origin comes from the captured frame, whose sides may have been swapped.
        auto size = root->frame().size;
        root->setFrame(CGRectMake(frame.origin.x, frame.origin.y, size.width, size.height));
    });
}

// MARK: Table

long HRAuthenticationDialog::numberOfSectionsInTableView(UITableView*) { return scheme() == kCFHTTPAuthenticationSchemeNTLM ? 2 : 1; }

// Section 0 holds user and password; the second section, present only for NTLM, holds the domain.
long HRAuthenticationDialog::tableViewNumberOfRowsInSection(UITableView*, long section) { return section == 0 ? 2 : 1; }

std::shared_ptr<UITableViewCell> HRAuthenticationDialog::tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto bounds = cell->bounds();
    auto field = UITextField::make(CGRectInset(bounds, fieldInset, fieldInset));
    field->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    field->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    field->setAutocorrectionType(UITextAutocorrectionTypeNo);
    long section = indexPath.section, row = indexPath.row;
    if (section == 0 && row == 0) {
        field->setPlaceholder("User");
    } else if (section == 0) {
        field->setPlaceholder("Password");
        field->setSecureTextEntry(true);
    } else {
        field->setPlaceholder("Domain");
    }
    // textFieldInRow takes the content view's first subview, so nothing may be added ahead of the
    // field.
    cell->contentView()->addSubview(field);
    // Fields keep what was typed when the table makes their cells again.
    auto& kept = _fields[{ section, row }];
    if (kept)
        field->setText(kept->text());
    kept = field;
    return cell;
}

std::shared_ptr<UITextField> HRAuthenticationDialog::textFieldInRow(long row, long section) const
{
    // Prefers the field in the table's current cell and falls back to the kept one when the table
    // has no cell for that row. The parameters are row then section, while _fields is keyed by
    // section then row.
    if (_tableView) {
        if (auto cell = _tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section))) {
            auto& subviews = cell->contentView()->subviews();
            if (!subviews.empty())
                return std::dynamic_pointer_cast<UITextField>(subviews.front());
        }
    }
    auto it = _fields.find({ section, row });
    return it == _fields.end() ? nullptr : it->second;
}

std::optional<std::string> HRAuthenticationDialog::tableViewTitleForHeaderInSection(UITableView*, long section)
{
    if (section == 0 && _request)
        return _type == 1 ? _request->proxyAuthenticationRealm() : _request->authenticationRealm();
    return std::nullopt;
}

// The realm line, centred in its own band above the rows and inset as their fields are.
std::shared_ptr<UIView> HRAuthenticationDialog::tableViewViewForHeaderInSection(UITableView* tableView, long section)
{
    auto title = tableViewTitleForHeaderInSection(tableView, section);
    if (!title)
        return nullptr;
    // Uses the same height the table is told for this section, so the band and the space reserved
    // for it agree.
    CGRect band = CGRectMake(0, 0, tableView->bounds().size.width, tableViewHeightForHeaderInSection(tableView, section).value_or(0));
    auto header = UIView::make(band);
    header->setBackgroundColor(UIColor::colorWithRed(0.97, 0.97, 0.97, 1));
    auto label = UILabel::make(CGRectInset(band, fieldInset, 0));
    label->setText(*title);
    label->setFont(UIFont::boldSystemFontOfSize(13));
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    header->addSubview(label);
    return header;
}

std::optional<std::string> HRAuthenticationDialog::tableViewTitleForFooterInSection(UITableView* tableView, long section)
{
    // The request is tested first because counting the sections needs it. The note goes under the
    // last section: 1 with NTLM, otherwise 0.
    if (!_request || section != numberOfSectionsInTableView(tableView) - 1)
        return std::nullopt;
    // A proxy dialog judges the proxy's scheme: a Basic proxy password always travels in the clear.
    bool clear = _type == 1 ? _request->proxyAuthenticationScheme() == kCFHTTPAuthenticationSchemeBasic
                            : _request->authenticationScheme() == kCFHTTPAuthenticationSchemeBasic
            && _request->url() && !sameScheme(_request->url()->scheme(), "https");
    return clear ? "Password will be sent in the clear." : "Password will be sent securely.";
}

std::optional<CGFloat> HRAuthenticationDialog::tableViewHeightForHeaderInSection(UITableView*, long section)
{
    return section == 0 ? (isPad() ? 54 : 30) : 0;
}

std::optional<CGFloat> HRAuthenticationDialog::tableViewHeightForFooterInSection(UITableView* tableView, long section)
{
    return section == numberOfSectionsInTableView(tableView) - 1 ? 30 : 0;
}
