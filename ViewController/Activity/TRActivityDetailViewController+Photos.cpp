// The photo upload of a past activity: the sheet "上传照片", the camera or library picker, the JPEG
// in the member's Images folder, the upload, the local album entry and the attach request.
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Common/TRScreenChrome.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRWorkingFolder.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Shell/TRUtility.h"

namespace {
// Handed to the picker's dismissal as its completion, so the style is set after the picker, which
// can change the status bar, has gone.
void setLightStatusBar()
{
    UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleLightContent);
}
}

void TRActivityDetailViewController::addPhoto()
{
    _actionSheet = UIActionSheet::make("上传照片", self(), "取消", "", { "拍摄", "相册" });
    // The tag is set before the sheet is shown, so that it is in place for any callback about the
    // sheet.
    _actionSheet->setTag(kPhotoSheetTag);
    _actionSheet->showInView(view());
}

void TRActivityDetailViewController::takePhoto()
{
    startCameraControllerFromViewController(self(), self());
}

void TRActivityDetailViewController::selectLocalPhoto()
{
    startMediaBrowserFromViewController(self(), self());
}

namespace {
// Shared by the camera and the album. False means that nothing was presented, because the source
// is unavailable or a pointer is null; true means only that the picker was presented, and the
// picture arrives later through the delegate.
bool presentPicker(UIImagePickerControllerSourceType source, const std::shared_ptr<UIViewController>& controller,
    const std::shared_ptr<UIImagePickerControllerDelegate>& delegate)
{
    if (!UIImagePickerController::isSourceTypeAvailable(source) || !controller || !delegate)
        return false;
    auto picker = UIImagePickerController::make();
    picker->setSourceType(source);
    // Camera controls may be set only for the camera source, so the source type has to be set
    // first and the album must skip this call.
    if (source == UIImagePickerControllerSourceTypeCamera)
        picker->setShowsCameraControls(true);
    picker->setMediaTypes({ kUTTypeImage });
    picker->setAllowsEditing(false);
    picker->setDelegate(delegate);
    controller->presentViewController(picker, true, [] { });
    return true;
}
}

bool TRActivityDetailViewController::startCameraControllerFromViewController(const std::shared_ptr<UIViewController>& controller,
    const std::shared_ptr<UIImagePickerControllerDelegate>& delegate)
{
    return presentPicker(UIImagePickerControllerSourceTypeCamera, controller, delegate);
}

bool TRActivityDetailViewController::startMediaBrowserFromViewController(const std::shared_ptr<UIViewController>& controller,
    const std::shared_ptr<UIImagePickerControllerDelegate>& delegate)
{
    return presentPicker(UIImagePickerControllerSourceTypeSavedPhotosAlbum, controller, delegate);
}

std::string TRActivityDetailViewController::photoPathForUser(const std::string& userID, const std::string& imageFolder, Date now)
{
    auto formatter = NSDateFormatter::make();
    formatter->setDateFormat("yyyyMMddHHmmss");
    std::string base = imageFolder + "/" + userID + "-" + formatter->stringFromDate(now);
    // A second photo in the same second gets a name of its own instead of overwriting the first.
    std::string path = base;
    auto files = NSFileManager::defaultManager();
    // Tries base, then base-1, base-2 and so on until a name is free. Only files on disk count:
    // the name is not reserved, so the caller must write the file before asking for another path.
    for (int n = 1; files->fileExistsAtPath(path); ++n)
        path = base + "-" + std::to_string(n);
    return path;
}

void TRActivityDetailViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker,
    const UIImagePickerMediaInfo& info)
{
    // Keeps the picker alive until this method returns, since its dismissal could release the last
    // other reference while the raw pointer is still in use.
    auto keep = picker ? picker->sharedController() : nullptr;
    if (info.mediaType != kUTTypeImage) {
        if (picker)
            picker->dismissViewControllerAnimated(true, setLightStatusBar);
        return;
    }
    // Editing is switched off in presentPicker, so normally the original is taken; an edited image
    // wins if there is one.
    auto image = info.editedImage ? info.editedImage : info.originalImage;
    // A missing image becomes an error result, so that it takes the same path as a failed encoding
    // or a failed write below. Quality 1.0 is the least compression.
    auto jpeg = image ? UIImageJPEGRepresentation(image, 1.0) : Result<Data>(Error("TRActivityPhotoErrorDomain", 1, Value()));
    std::string path = photoPathForUser(TRUtility::loggedinUserID(), TRWorkingFolder::sharedWorkingFolder()->imagePath(), Date::now());
    // The && matters: the data may be read only when the encoding succeeded.
    bool written = jpeg.ok() && writeToFile(jpeg.value(), path).ok();
    if (!written) {
        TRLogError("Write image to path: %@ failed.", path);
        UIAlertView::make("错误", "上传图片失败", {}, "确定")->show();
        if (picker)
            picker->dismissViewControllerAnimated(true, setLightStatusBar);
        return;
    }
    // The closure runs after the dismissal animation, when the screen may already be gone. The
    // weak pointer does not keep it alive, and in that case no upload is started.
    auto weakSelf = std::weak_ptr<TRActivityDetailViewController>(self());
    auto finish = [weakSelf, path] {
        setLightStatusBar();
        if (auto self = weakSelf.lock())
            self->uploadImageWithFilePath(path);
        setLightStatusBar();
    };
    // The upload waits until the picker has left the screen; without a picker there is nothing to
    // wait for and it starts at once.
    if (picker)
        picker->dismissViewControllerAnimated(true, finish);
    else
        finish();
}

void TRActivityDetailViewController::uploadImageWithFilePath(const std::string& path)
{
    // One HUD covers the upload and the attach request after it.
    send(TRURLUploadRequest::makeWithFilePath(path), Kind::Upload, showHUDOnFirstWindow("正在上传图片..."), path);
}

void TRActivityDetailViewController::trUploadRequestSucceedUploadImage(TRURLUploadRequest& request, const Value& body)
{
    auto weakSelf = std::weak_ptr<TRActivityDetailViewController>(self());
    // Only the request's address goes into the block, as the key for the pending entry. It is
    // never dereferenced there, so the request itself need not outlive this call.
    const TRURLRequest* key = &request;
    DispatchQueue::main()->async([weakSelf, key, body] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Takes the entry recorded when the upload was sent. If there is none, nobody is waiting
        // for this answer and it is dropped. The entry's HUD is then handled here: hidden when the
        // address is bad, passed on to the attach request otherwise.
        auto pending = self->_pending.take(key, false);
        if (!pending)
            return;
        // Only a picture's address is recorded and attached; any other body is a failed upload.
        auto address = TRURLUploadRequest::pictureAddress(body);
        if (!address) {
            if (pending->hud)
                pending->hud->hide(true);
            TRScreenChrome::replyAlert(self, "信息", "上传失败");
            return;
        }
        std::string url = *address;
        auto center = TRDataCenter::mainCenter();
        // The album entry is stored locally before the server has confirmed the attachment. An
        // activity that is not in the local store only skips this step; the attach request below
        // is sent all the same.
        if (auto activity = center->activityWithIdentifier(self->_activityID)) {
            activity->addImageURL(url, TRUtility::loggedinUserID());
            center->saveContext();
        }
        auto attach = TRUploadActivityImageRequest::make();
        attach->setActivityID(self->_activityID);
        attach->setImageURL(url);
        // The upload's HUD stays up until the attach request is answered.
        self->send(attach, Kind::Attach, pending->hud, url);
    });
}

void TRActivityDetailViewController::trUploadRequestFailedWithError(TRURLUploadRequest& request, const std::optional<Error>& error)
{
    (void)error;
    // The alert is shown inside onMain because views may be touched only on the main thread. The
    // text is the same whatever the error was.
    onMain(request, [](TRActivityDetailViewController&, Sent&) { UIAlertView::make("信息", "上传失败", {}, "确定")->show(); });
}
