// The avatar change both profile screens share: the sheet, the image picker, the square crop
// editor and the 400 x 400 JPEG written for upload. Main thread only.
#pragma once

#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/CRCropViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace TRContactorAvatar {
// The application's first window (nullptr before one exists).
std::shared_ptr<UIView> firstWindow();
// "请选择" with "从相册选择", "用相机拍摄" and "取消", shown in the first window.
std::shared_ptr<UIActionSheet> showSheet(std::weak_ptr<UIActionSheetDelegate> delegate);
// The picker for the tapped button: the library, or the camera when the device has one; nothing
// for cancel or a missing camera.
void presentPicker(UIViewController& host, UIActionSheet* sheet, long buttonIndex, std::weak_ptr<UIImagePickerControllerDelegate> delegate);
// The largest centred square of a picture of that size.
CGRect centredSquare(CGSize size);
// The crop editor on the centred square, aspect kept, no toolbar, in a navigation controller.
void presentEditor(UIViewController& host, const std::shared_ptr<UIImage>& image, std::weak_ptr<CRCropViewControllerDelegate> delegate);
// The file the signed-in member's new avatar is written to: "<user>-<yyyyMMddHHmmss>" in the
// working folder's image directory, the user id made safe for a path.
std::string avatarPath();
// Writes the picture redrawn to 400 x 400 as a JPEG of quality 1.0, atomically. On failure logs
// "Write image to path: %@ failed." as an error of `sourceFile` and answers nothing.
std::optional<std::string> writeAvatar(const std::shared_ptr<UIImage>& image, const char* sourceFile, const char* function, int line);
}
