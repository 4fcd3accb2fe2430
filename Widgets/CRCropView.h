// CRCropView: the working surface of the photo crop editor. One image in a zooming scroll view
// whose frame is the crop area, the crop rectangle laid over it and four darkening bands around
// it. The image zooms and pans under the rectangle, the rectangle resizes by its handles (capped
// to the image) and the whole is zoomed back to fill the editing area when a drag ends; two
// fingers rotate the image (snapping on request). croppedImage renders the chosen area of the
// (rotated) image at full resolution.
//
// Without an image nothing is laid out. A crop ratio ≤ 0, a crop rectangle or an image of zero
// width or height are ignored, so no division by zero reaches a frame. Main thread only.
#pragma once

#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Widgets/CRCropRectView.h"

class UIRotationGestureRecognizer;

class CRCropView : public UIView, public UIScrollViewDelegate, public UIGestureRecognizerDelegate, public CRCropRectViewDelegate {
public:
    static std::shared_ptr<CRCropView> make(CGRect frame = CGRectZero);

    // Editing margins and limits.
    static constexpr CGFloat kMarginHorizontal = 20;
    static constexpr CGFloat kMarginVerticalPortrait = 37;
    static constexpr CGFloat kMarginVerticalLandscape = 20;
    static constexpr CGFloat kMaximumZoomScale = 20;
    static constexpr CGFloat kAutomaticZoomTolerance = 5;

    const std::shared_ptr<UIImage>& image() const { return _image; }
    void setImage(std::shared_ptr<UIImage> image);
    bool keepingCropAspectRatio() const { return _keepingCropAspectRatio; }
    void setKeepingCropAspectRatio(bool keeping);
    CGFloat cropAspectRatio() const;
    void setCropAspectRatio(CGFloat ratio) { setCropAspectRatioAndCenter(ratio, true); }
    void setCropAspectRatioAndCenter(CGFloat ratio, bool center);
    CGRect cropRect() const { return _scrollView->frame(); }
    void setCropRect(CGRect rect) { zoomToCropRect(rect); }
    void setImageCropRect(CGRect imageRect);
    void resetCropRect() { resetCropRectAnimated(false); }
    void resetCropRectAnimated(bool animated);
    std::shared_ptr<UIImage> croppedImage() const;

    CGAffineTransform rotation() const { return _imageView ? _imageView->transform() : CGAffineTransformIdentity; }
    CGFloat rotationAngle() const;
    void setRotationAngle(CGFloat angle);
    void setRotationAngleSnap(CGFloat angle, bool snap);
    CGRect zoomedCropRect() const;
    bool userHasModifiedCropArea() const;

    void zoomToCropRect(CGRect rect) { zoomToCropRectAndCenter(rect, false); }
    void zoomToCropRectAndCenter(CGRect rect, bool center);
    // Zooms the area `rect` (this view's coordinates) shows so that it fills the editing area,
    // centred in the view, even when it is the crop area already.
    void fitCropRect(CGRect rect, bool center);
    void layoutCropRectViewWithCropRect(CGRect rect);
    void layoutOverlayViewsWithCropRect(CGRect rect);
    void setupImageView();
    CGRect cappedCropRectInImageRectWithCropRectView(CRCropRectView* view) const;
    void automaticZoomIfEdgeTouched(CGRect rect);
    void handleRotation(UIRotationGestureRecognizer* recognizer);

    bool isResizing() const { return _resizing; }
    const std::shared_ptr<UIScrollView>& scrollView() const { return _scrollView; }
    const std::shared_ptr<UIView>& zoomingView() const { return _zoomingView; }
    const std::shared_ptr<UIImageView>& imageView() const { return _imageView; }
    const std::shared_ptr<CRCropRectView>& cropRectView() const { return _cropRectView; }
    const std::shared_ptr<UIView>& topOverlayView() const { return _topOverlayView; }
    const std::shared_ptr<UIView>& leftOverlayView() const { return _leftOverlayView; }
    const std::shared_ptr<UIView>& rightOverlayView() const { return _rightOverlayView; }
    const std::shared_ptr<UIView>& bottomOverlayView() const { return _bottomOverlayView; }
    UIInterfaceOrientation interfaceOrientation() const { return _interfaceOrientation; }
    CGRect insetRect() const { return _insetRect; }
    CGRect editingRect() const { return _editingRect; }

    void layoutSubviews() override;
    std::shared_ptr<UIView> hitTest(CGPoint point, UIEvent* event) override;

    // Crop rectangle.
    void cropRectViewDidBeginEditing(CRCropRectView* view) override;
    void cropRectViewEditingChanged(CRCropRectView* view) override;
    void cropRectViewDidEndEditing(CRCropRectView* view) override;
    // Scroll view: the zooming view, and a drag never coasts on.
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) override;
    void scrollViewWillEndDraggingWithVelocityTargetContentOffset(UIScrollView* scrollView, CGPoint velocity, CGPoint* target) override;
    // Rotation, pinch and pan run together.
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*, UIGestureRecognizer*) override
    {
        return true;
    }

protected:
    CRCropView() = default;
    void initWithFrame(CGRect frame) override;

private:
    void commonInit();
    void updateMinimumZoomScale();
    CGRect editingInsetOfBounds(UIInterfaceOrientation orientation) const;

    bool _keepingCropAspectRatio { false };
    bool _resizing { false };
    std::shared_ptr<UIImage> _image;
    std::shared_ptr<UIScrollView> _scrollView;
    std::shared_ptr<UIView> _zoomingView;
    std::shared_ptr<UIImageView> _imageView;
    std::shared_ptr<CRCropRectView> _cropRectView;
    std::shared_ptr<UIView> _topOverlayView;
    std::shared_ptr<UIView> _leftOverlayView;
    std::shared_ptr<UIView> _rightOverlayView;
    std::shared_ptr<UIView> _bottomOverlayView;
    UIInterfaceOrientation _interfaceOrientation { UIInterfaceOrientation(0) };
    // The bounds' size the crop area was last fitted to.
    CGSize _fittedSize { 0, 0 };
    CGRect _insetRect;
    CGRect _editingRect;
};
