/*
 * Carries an avatar change through its steps: a sheet asks for the source, an image picker fetches
 * the picture, a crop editor frames it, and writeAvatar stores the result and returns its path.
 * The functions keep no state between calls; the sheet, picker and editor report to the delegate
 * passed in, and the caller starts the next step from there. presentPicker recognises the choice
 * by button title, so its strings must stay equal to those showSheet puts on the sheet.
 */
#include "ViewController/Contact/TRContactorAvatar.h"

#include "DataModel/TRWorkingFolder.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFlags.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/NSDate+ReadableString.h"
#include "Shell/TRUtility.h"
#include "Shell/UIImage+Utility.h"

#include <algorithm>

std::shared_ptr<UIView> TRContactorAvatar::firstWindow()
{
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front();
}

std::shared_ptr<UIActionSheet> TRContactorAvatar::showSheet(std::weak_ptr<UIActionSheetDelegate> delegate)
{
    auto sheet = UIActionSheet::make("请选择", std::move(delegate), "取消", "", { "从相册选择", "用相机拍摄" });
    // Without a window the sheet is still returned, but it is not on screen.
    if (auto window = firstWindow())
        sheet->showInView(window);
    return sheet;
}

void TRContactorAvatar::presentPicker(UIViewController& host, UIActionSheet* sheet, long buttonIndex,
    std::weak_ptr<UIImagePickerControllerDelegate> delegate)
{
    if (!sheet || buttonIndex == sheet->cancelButtonIndex())
        return;
    std::string title = sheet->buttonTitleAtIndex(buttonIndex);
    UIImagePickerControllerSourceType source;
    if (title == "从相册选择")
        source = UIImagePickerControllerSourceTypePhotoLibrary;
    else if (title == "用相机拍摄")
        source = UIImagePickerControllerSourceTypeCamera;
    else
        return;
    // A device without a camera offers nothing to take the picture with.
    if (source == UIImagePickerControllerSourceTypeCamera && !UIImagePickerController::isSourceTypeAvailable(source))
        return;
    auto picker = UIImagePickerController::make();
    picker->setSourceType(source);
    picker->setDelegate(std::move(delegate));
    host.presentViewController(picker, true);
}

CGRect TRContactorAvatar::centredSquare(CGSize size)
{
    // A 640 x 960 picture gives a side of 640 and the origin (0, 160), which leaves out 160 at the
    // top and at the bottom.
    CGFloat side = std::min(size.width, size.height);
    return CGRectMake((size.width - side) / 2, (size.height - side) / 2, side, side);
}

void TRContactorAvatar::presentEditor(UIViewController& host, const std::shared_ptr<UIImage>& image,
    std::weak_ptr<CRCropViewControllerDelegate> delegate)
{
    auto editor = CRCropViewController::make();
    editor->setDelegate(std::move(delegate));
    editor->setImage(image);
    if (image)
        editor->setImageCropRect(centredSquare(image->size()));
    editor->setToolbarHidden(true);
    editor->setKeepingCropAspectRatio(true);
    auto navigation = UINavigationController::withRootViewController(editor);
    // The style goes on the navigation controller, not the editor, because that is the controller
    // being presented.
    if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad)
        navigation->setModalPresentationStyle(UIModalPresentationFormSheet);
    host.presentViewController(navigation, true);
}

std::string TRContactorAvatar::avatarPath()
{
    std::string name = TRWorkingFolder::pathComponentForUserID(TRUtility::loggedinUserID()) + "-"
        + readableStringWithFormat(Date::now(), "yyyyMMddHHmmss");
    return stringByAppendingPathComponent(TRWorkingFolder::sharedWorkingFolder()->imagePath(), name);
}

std::optional<std::string> TRContactorAvatar::writeAvatar(const std::shared_ptr<UIImage>& image, const char* sourceFile,
    const char* function, int line)
{
    // The path is taken once for writing, logging and returning, since avatarPath() would name
    // another file a second later.
    std::string path = avatarPath();
    bool written = false;
    // A null image, a failed encoding and a failed write all end in the same log entry and an
    // empty result. The file is not attempted without JPEG data.
    if (image) {
        auto jpeg = UIImageJPEGRepresentation(imageWithImage(image, CGSizeMake(400, 400)), 1.0);
        written = jpeg.ok() && writeToFile(jpeg.value(), path).ok();
    }
    if (written)
        return path;
    LKLog::log(false, 3, LogFlagError, 0, sourceFile, function, line, nullptr, "Write image to path: %@ failed.", path);
    return std::nullopt;
}

