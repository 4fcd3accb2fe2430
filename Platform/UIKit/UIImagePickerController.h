// UIImagePickerController: picks a photo from the library or the camera. Headless, nothing is
// shown but the controller itself; the source types' availability is set by tests (the library
// is available, the camera is not, unless changed), and the test driver picks an image or
// cancels. Without a delegate answering cancel, the picker dismisses itself.
#pragma once

#include "Platform/UIKit/UINavigationController.h"

#include <string>
#include <vector>

class UIImage;
class UIImagePickerController;

enum UIImagePickerControllerSourceType { UIImagePickerControllerSourceTypePhotoLibrary, UIImagePickerControllerSourceTypeCamera,
    UIImagePickerControllerSourceTypeSavedPhotosAlbum };

inline const std::string kUTTypeImage = "public.image";

// The picked media: the keys' values as the platform names them.
struct UIImagePickerMediaInfo {
    std::string mediaType; // UIImagePickerControllerMediaType
    std::shared_ptr<UIImage> originalImage; // UIImagePickerControllerOriginalImage
    std::shared_ptr<UIImage> editedImage; // UIImagePickerControllerEditedImage
};

class UIImagePickerControllerDelegate {
public:
    virtual ~UIImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker, const UIImagePickerMediaInfo& info)
    {
        (void)picker;
        (void)info;
    }
    // Returns false when the delegate does not handle cancel (the picker then dismisses itself).
    virtual bool imagePickerControllerDidCancel(UIImagePickerController* picker) { (void)picker; return false; }
};

class UIImagePickerController final : public UINavigationController {
public:
    static std::shared_ptr<UIImagePickerController> make();

    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
    static void setSourceTypeAvailable(UIImagePickerControllerSourceType type, bool available);

    UIImagePickerControllerSourceType sourceType() const { return _sourceType; }
    void setSourceType(UIImagePickerControllerSourceType type) { _sourceType = type; }
    const std::vector<std::string>& mediaTypes() const { return _mediaTypes; }
    void setMediaTypes(std::vector<std::string> types) { _mediaTypes = std::move(types); }
    bool allowsEditing() const { return _allowsEditing; }
    void setAllowsEditing(bool allows) { _allowsEditing = allows; }
    // Whether the camera shows its own controls (camera source only).
    bool showsCameraControls() const { return _showsCameraControls; }
    void setShowsCameraControls(bool shows) { _showsCameraControls = shows; }
    std::shared_ptr<UIImagePickerControllerDelegate> pickerDelegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UIImagePickerControllerDelegate> delegate) { _delegate = std::move(delegate); }

    // What the person does: choose a photo, or cancel.
    void pickImage(const std::shared_ptr<UIImage>& image);
    // Any result the platform may hand over (another media type, an edited image, none).
    void pickMedia(const UIImagePickerMediaInfo& info);
    void cancel();

private:
    UIImagePickerController() = default;
    UIImagePickerControllerSourceType _sourceType { UIImagePickerControllerSourceTypePhotoLibrary };
    std::vector<std::string> _mediaTypes { kUTTypeImage };
    bool _allowsEditing { false };
    bool _showsCameraControls { true };
    std::weak_ptr<UIImagePickerControllerDelegate> _delegate;
};
