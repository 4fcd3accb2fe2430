/*
 * Stands in for a person at the picker: a choice or a cancel becomes a delegate call on the spot,
 * while source availability sits in one table shared by all pickers.
 */
#include "Platform/UIKit/UIImagePickerController.h"

#include <map>

// Built on first use and returned by reference, so a change made through the setter lasts for the
// rest of the process.
static std::map<UIImagePickerControllerSourceType, bool>& availability()
{
    static std::map<UIImagePickerControllerSourceType, bool> map {
        { UIImagePickerControllerSourceTypePhotoLibrary, true },
        { UIImagePickerControllerSourceTypeCamera, false },
        { UIImagePickerControllerSourceTypeSavedPhotosAlbum, true },
    };
    return map;
}

std::shared_ptr<UIImagePickerController> UIImagePickerController::make()
{
    auto picker = std::shared_ptr<UIImagePickerController>(new UIImagePickerController());
    picker->initWithNibName("");
    picker->setViewControllers({ UIViewController::make() });
    return picker;
}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) { return availability()[type]; }

void UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceType type, bool available)
{
    availability()[type] = available;
}

void UIImagePickerController::pickImage(const std::shared_ptr<UIImage>& image)
{
    // Holds the picker until the call returns, as the delegate may release the last other
    // reference to it.
    auto keep = sharedController();
    // With editing allowed, the edited image is the same object as the original.
    UIImagePickerMediaInfo info { kUTTypeImage, image, _allowsEditing ? image : nullptr };
    if (auto d = pickerDelegate())
        d->imagePickerControllerDidFinishPickingMediaWithInfo(this, info);
}

void UIImagePickerController::pickMedia(const UIImagePickerMediaInfo& info)
{
    auto keep = sharedController();
    if (auto d = pickerDelegate())
        d->imagePickerControllerDidFinishPickingMediaWithInfo(this, info);
}

void UIImagePickerController::cancel()
{
    auto keep = sharedController();
    auto d = pickerDelegate();
    // Dismisses when the delegate is gone or answers false.
    if (!d || !d->imagePickerControllerDidCancel(this))
        dismissViewControllerAnimated(true);
}
