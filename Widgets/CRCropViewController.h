// CRCropViewController: the full-screen photo crop editor. It hosts the crop view, adds the Cancel
// and Done bar buttons, an optional toolbar with the aspect-ratio sheet, and passes the crop
// settings through (again once the view has its final size). It never dismisses itself: the
// delegate (held weakly) does, after Done or Cancel. Texts come from the "Localizable" table of
// "CRCropEditor.bundle". Main thread only.
#pragma once

#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIViewController.h"

class CRCropView;
class CRCropViewController;
class NSBundle;
class UIBarButtonItem;
class UIImage;

class CRCropViewControllerDelegate {
public:
    virtual ~CRCropViewControllerDelegate() = default;
    virtual void cropViewControllerDidFinishCroppingImage(CRCropViewController* controller, const std::shared_ptr<UIImage>& image)
    {
        (void)controller;
        (void)image;
    }
    virtual void cropViewControllerDidCancel(CRCropViewController* controller) { (void)controller; }
};

class CRCropViewController final : public UIViewController, public UIActionSheetDelegate {
public:
    static std::shared_ptr<CRCropViewController> make();
    // "CRCropEditor.bundle" in the main bundle, opened once.
    static std::shared_ptr<NSBundle> bundle();
    static std::string localized(const std::string& key);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // A photo may be framed holding the phone any way up, upside down included.
    unsigned supportedInterfaceOrientations() const override { return UIInterfaceOrientationMaskAll; }

    const std::shared_ptr<UIImage>& image() const { return _image; }
    void setImage(std::shared_ptr<UIImage> image);
    bool keepingCropAspectRatio() const { return _keepingCropAspectRatio; }
    void setKeepingCropAspectRatio(bool keeping);
    float cropAspectRatio() const { return _cropAspectRatio; }
    void setCropAspectRatio(float ratio);
    CGRect cropRect() const { return _cropRect; }
    void setCropRect(CGRect rect);
    CGRect imageCropRect() const { return _imageCropRect; }
    void setImageCropRect(CGRect rect);
    bool toolbarHidden() const { return _toolbarHidden; }
    void setToolbarHidden(bool hidden) { _toolbarHidden = hidden; }
    void resetCropRect();
    void resetCropRectAnimated(bool animated);

    void cancel(UIBarButtonItem* sender);
    void done(UIBarButtonItem* sender);
    void constrain(UIBarButtonItem* sender);
    void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) override;

    std::shared_ptr<CRCropViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<CRCropViewControllerDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<CRCropView>& cropView() const { return _cropView; }
    const std::shared_ptr<UIActionSheet>& actionSheet() const { return _actionSheet; }

private:
    CRCropViewController() = default;

    std::weak_ptr<CRCropViewControllerDelegate> _delegate;
    std::shared_ptr<UIImage> _image;
    bool _keepingCropAspectRatio { false };
    float _cropAspectRatio { 0 };
    CGRect _cropRect { CGRectZero };
    CGRect _imageCropRect { CGRectZero };
    bool _toolbarHidden { false };
    std::shared_ptr<CRCropView> _cropView;
    std::shared_ptr<UIActionSheet> _actionSheet;
};
