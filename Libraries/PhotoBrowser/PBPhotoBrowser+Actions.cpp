// The action button's built-in actions (share sheet; or save, copy and e-mail from an action
// sheet on older systems) and the progress HUD shown while they run.
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"

#include "Libraries/PhotoBrowser/PBPhotoBrowserVersion.h"
#include "Platform/AssetsLibrary/ALAssetsLibrary.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UIActivityViewController.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Widgets/HDProgressHUD.h"

namespace {
// Marks the sheet built by actionButtonPressed, so the dismissal callback can tell it from other
// sheets sharing this delegate.
constexpr long kActionSheetTag = 2000;
}

void PBPhotoBrowser::actionButtonPressed(Object* sender)
{
    // A second press while the sheet is up closes it as if cancelled. The pointer is cleared
    // later, in the dismissal callback, not here.
    if (_actionsSheet) {
        _actionsSheet->dismissWithClickedButtonIndex(_actionsSheet->cancelButtonIndex(), true);
        return;
    }
    auto photo = photoAtIndex(_currentPageIndex);
    // Every built-in action needs the full picture, so a press before it has loaded does nothing,
    // and the delegate is not asked either.
    if (numberOfPhotos() == 0 || !photo || !photo->underlyingImage())
        return;
    auto delegate = _delegate.lock();
    if (delegate && delegate->photoBrowserActionButtonPressedForPhotoAtIndex(this, _currentPageIndex)) {
        // The delegate acted.
    } else if (PBSystemVersionBelow(6)) {
        // The order is a contract with actionSheetDidDismissWithButtonIndex, which maps positions
        // to actions. E-mail is optional and therefore last: leaving it out does not shift the
        // other two.
        std::vector<std::string> others { localized("Save"), localized("Copy") };
        if (MFMailComposeViewController::canSendMail())
            others.push_back(localized("Email"));
        _actionsSheet = UIActionSheet::make("", std::static_pointer_cast<UIActionSheetDelegate>(sharedBrowser()), localized("Cancel"), "", others);
        _actionsSheet->setTag(kActionSheetTag);
        _actionsSheet->setActionSheetStyle(UIActionSheetStyleBlackTranslucent);
        // The sender may be null or some other object. The cast then yields null and the sheet is
        // shown in the view instead of being anchored to a bar button.
        auto item = dynamic_cast<UIBarButtonItem*>(sender);
        if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad && item)
            _actionsSheet->showFromBarButtonItem(std::static_pointer_cast<UIBarButtonItem>(item->shared_from_this()), true);
        else
            _actionsSheet->showInView(view());
    } else {
        // Each item carries either an image or a text. A caption that is present but empty still
        // adds a text item, as only nullopt means no caption.
        std::vector<UIActivityItem> items { { photo->underlyingImage(), std::nullopt } };
        if (auto caption = photo->caption())
            items.push_back({ nullptr, *caption });
        _activityViewController = UIActivityViewController::initWithActivityItems(std::move(items));
        // The browser owns the activity controller, which owns the completion handler; a strong
        // capture would form a cycle and keep both alive.
        std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
        _activityViewController->setCompletionHandler([weakSelf](const std::string&, bool) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // Clearing the pointer is also what tells the delayed block below that the sheet is
            // done: one completed after 1.5 seconds brings up no HUD at 2.
            self->_activityViewController = nullptr;
            self->hideControlsAfterDelay();
            self->hideProgressHUD(true);
        });
        presentViewController(_activityViewController, true);
        // A sheet still up after 2 seconds shows the text-less HUD until it completes.
        VirtualClock::shared().after(2, [weakSelf] {
            if (auto self = weakSelf.lock(); self && self->_activityViewController)
                self->showProgressHUDWithMessage(std::nullopt);
        });
    }
    // Reached by all three branches, the delegate's included. The built-in actions call
    // hideControlsAfterDelay again as they end.
    setControlsHidden(false, true, true);
}

void PBPhotoBrowser::actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex)
{
    if (sheet->tag() != kActionSheetTag) {
        hideControlsAfterDelay();
        return;
    }
    // The member may be the sheet's last owner. This copy keeps the raw pointer valid for the
    // index queries below, while clearing the member lets the next press build a new sheet.
    auto keep = _actionsSheet;
    _actionsSheet = nullptr;
    long first = sheet->firstOtherButtonIndex();
    // Cancel is tested before the positions, and a negative first index means there are no other
    // buttons. If first is 0, then 0 saves, 1 copies and 2 e-mails.
    if (buttonIndex == sheet->cancelButtonIndex() || first < 0)
        hideControlsAfterDelay();
    else if (buttonIndex == first)
        savePhoto();
    else if (buttonIndex == first + 1)
        copyPhoto();
    else if (buttonIndex == first + 2)
        emailPhoto();
    else
        hideControlsAfterDelay();
}

// Shows the HUD now and leaves the work to a later run-loop turn, because the HUD cannot be drawn
// while the main thread is busy. copyPhoto and emailPhoto follow the same pattern.
void PBPhotoBrowser::savePhoto()
{
    auto photo = photoAtIndex(_currentPageIndex);
    if (!photo || !photo->underlyingImage())
        return;
    showProgressHUDWithMessage(localized("Saving") + "\u2026");
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    // The photo is captured strongly and the browser weakly: paging on meanwhile does not change
    // which photo is saved, and a browser that has gone is not kept alive for it.
    performAfterDelay(this, 0, [weakSelf, photo] {
        if (auto self = weakSelf.lock())
            self->actuallySavePhoto(photo);
    });
}

void PBPhotoBrowser::actuallySavePhoto(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    if (!photo->underlyingImage())
        return;
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    // Saving finishes through a callback, so the final message is set there and not after this
    // call.
    UIImageWriteToSavedPhotosAlbum(photo->underlyingImage(), [weakSelf](std::optional<Error> error) {
        if (auto self = weakSelf.lock())
            self->imageDidFinishSavingWithError(std::move(error));
    });
}

void PBPhotoBrowser::imageDidFinishSavingWithError(std::optional<Error> error)
{
    // An empty error means success. The call replaces the text of the HUD that savePhoto put up
    // and schedules its hiding.
    showProgressHUDCompleteMessage(error ? localized("Failed") : localized("Saved"));
    hideControlsAfterDelay();
}

void PBPhotoBrowser::copyPhoto()
{
    auto photo = photoAtIndex(_currentPageIndex);
    if (!photo || !photo->underlyingImage())
        return;
    showProgressHUDWithMessage(localized("Copying") + "\u2026");
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    performAfterDelay(this, 0, [weakSelf, photo] {
        if (auto self = weakSelf.lock())
            self->actuallyCopyPhoto(photo);
    });
}

void PBPhotoBrowser::actuallyCopyPhoto(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    if (!photo->underlyingImage())
        return;
    // Encoding can fail, in which case the pasteboard keeps its former contents and the HUD says
    // so. It runs on the main thread, which is why copyPhoto shows the HUD a turn earlier.
    auto png = UIImagePNGRepresentation(photo->underlyingImage());
    if (png.ok())
        (void)UIPasteboard::generalPasteboard()->setData(png.value(), "public.png");
    showProgressHUDCompleteMessage(png.ok() ? localized("Copied") : localized("Failed"));
    hideControlsAfterDelay();
}

void PBPhotoBrowser::emailPhoto()
{
    auto photo = photoAtIndex(_currentPageIndex);
    if (!photo || !photo->underlyingImage())
        return;
    showProgressHUDWithMessage(localized("Preparing") + "\u2026");
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    performAfterDelay(this, 0, [weakSelf, photo] {
        if (auto self = weakSelf.lock())
            self->actuallyEmailPhoto(photo);
    });
}

void PBPhotoBrowser::actuallyEmailPhoto(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    if (!photo->underlyingImage())
        return;
    auto composer = MFMailComposeViewController::make();
    // The browser is the delegate because the composer does not close itself;
    // mailComposeControllerDidFinishWithResultError dismisses it.
    composer->setMailComposeDelegate(std::static_pointer_cast<MFMailComposeViewControllerDelegate>(sharedBrowser()));
    composer->setSubject(localized("Photo"));
    // A bare "png" is no media type: mail readers would show no picture.
    if (auto png = UIImagePNGRepresentation(photo->underlyingImage()); png.ok())
        composer->addAttachmentData(png.value(), "image/png", "Photo.png");
    if (PBIsPad())
        composer->setModalPresentationStyle(UIModalPresentationPageSheet);
    presentViewController(composer, true);
    // The composer takes over from here, so the HUD goes without a completion message. This call
    // also makes the navigation bar usable again.
    hideProgressHUD(false);
}

void PBPhotoBrowser::mailComposeControllerDidFinishWithResultError(
    MFMailComposeViewController*, MFMailComposeResult result, const std::optional<Error>&)
{
    // Only a failure raises an alert. Sent, saved and cancelled mails pass silently, and the
    // composer is dismissed in each case.
    if (result == MFMailComposeResultFailed) {
        auto alert = UIAlertView::make(localized("Email"), localized("Email failed to send. Please try again."), {}, localized("Dismiss"), {});
        alert->show();
    }
    dismissViewControllerAnimated(true);
}

// MARK: - HUD

std::shared_ptr<HDProgressHUD> PBPhotoBrowser::progressHUD()
{
    // Built on first use and then kept, so text and mode from the last action are still set; the
    // show methods set both again. The checkmark is the custom view and belongs to the custom-view
    // mode.
    if (!_progressHUD) {
        _progressHUD = HDProgressHUD::initWithView(view());
        _progressHUD->setMinSize({ 120, 120 });
        _progressHUD->setMinShowTime(1);
        auto checkmark = UIImageView::make();
        checkmark->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/Checkmark.png"));
        checkmark->sizeToFit();
        _progressHUD->setCustomView(checkmark);
        view()->addSubview(_progressHUD);
    }
    return _progressHUD;
}

// Blocks the navigation bar so the user cannot navigate away in the middle of an action. Each call
// therefore needs a later hideProgressHUD or showProgressHUDCompleteMessage, the two methods that
// unblock it.
void PBPhotoBrowser::showProgressHUDWithMessage(const std::optional<std::string>& message)
{
    auto hud = progressHUD();
    hud->setLabelText(message.value_or(""));
    // Needed on a reused HUD, which may still be in the custom-view mode of an earlier completion
    // message.
    hud->setMode(HDProgressHUDModeIndeterminate);
    hud->show(true);
    if (auto navigation = navigationController())
        navigation->navigationBar()->setUserInteractionEnabled(false);
}

void PBPhotoBrowser::hideProgressHUD(bool animated)
{
    // Tests the member instead of calling progressHUD(), which would build a HUD just to hide it.
    // The bar is enabled even when no HUD exists.
    if (_progressHUD)
        _progressHUD->hide(animated);
    if (auto navigation = navigationController())
        navigation->navigationBar()->setUserInteractionEnabled(true);
}

void PBPhotoBrowser::showProgressHUDCompleteMessage(const std::optional<std::string>& message)
{
    auto hud = progressHUD();
    if (message) {
        // A HUD still up from the running action is only relabelled; one that is hidden has to be
        // shown first or the message would not be seen.
        if (hud->isHidden())
            hud->show(true);
        hud->setLabelText(*message);
        hud->setMode(HDProgressHUDModeCustomView);
        // Leaves the message up for 1.5 seconds. The navigation bar does not wait for that: it is
        // enabled below at once.
        hud->hideAfterDelay(true, 1.5);
    } else {
        hud->hide(true);
    }
    if (auto navigation = navigationController())
        navigation->navigationBar()->setUserInteractionEnabled(true);
}
