/*
 * Shows a picture in a scroll view whose frame is the crop window, with a draggable crop rectangle
 * on that frame and dimmed panels around it. The picture's views are built in the first layout
 * pass that has an image and room for it, and many crop calls do nothing until then. During a
 * handle's drag the rectangle leads: each change is capped to the picture, and on release the
 * scroll view is resized and zoomed so that the chosen area fills the editing area. Outside a
 * drag, layout puts the rectangle back on the scroll view's frame, from which the crop in image
 * coordinates is worked out.
 */
#include "Widgets/CRCropView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Widgets/UIImage+CRCrop.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kAutomaticZoomDuration = 1.0;
constexpr double kZoomDuration = 0.25;
constexpr double kResetDuration = 0.25;

bool isPortrait(UIInterfaceOrientation o) { return o == UIInterfaceOrientationPortrait || o == UIInterfaceOrientationPortraitUpsideDown; }
// Guards the divisions below: zero, negative, NaN and infinite sizes all fail the test.
bool hasArea(CGRect r) { return r.size.width > 0 && r.size.height > 0 && std::isfinite(r.size.width) && std::isfinite(r.size.height); }
}

std::shared_ptr<CRCropView> CRCropView::make(CGRect frame)
{
    auto view = std::shared_ptr<CRCropView>(new CRCropView());
    view->initWithFrame(frame);
    return view;
}

void CRCropView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    commonInit();
}

void CRCropView::commonInit()
{
    // commonInit hands this object out as a delegate, so it needs the shared pointer that make()
    // sets up before calling initWithFrame.
    auto self = std::static_pointer_cast<CRCropView>(sharedView());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setBackgroundColor(UIColor::clearColor());

    _scrollView = UIScrollView::make(bounds());
    _scrollView->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(self));
    // Just the margins are flexible, so a change of this view's size keeps the scroll view centred
    // without stretching it; its size is set in code.
    _scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin
        | UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    _scrollView->setBackgroundColor(UIColor::clearColor());
    _scrollView->setMaximumZoomScale(kMaximumZoomScale);
    _scrollView->setShowsHorizontalScrollIndicator(false);
    _scrollView->setShowsVerticalScrollIndicator(false);
    // Without bouncing, the picture can't be pulled away from the edge of the crop window and
    // leave a gap in it.
    _scrollView->setBounces(false);
    _scrollView->setBouncesZoom(false);
    // Lets the parts of the picture outside the crop window show through the dimmed panels.
    _scrollView->setClipsToBounds(false);
    addSubview(_scrollView);

    auto rotation = UIRotationGestureRecognizer::make();
    rotation->addTarget(self, &CRCropView::handleRotation);
    rotation->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(self));
    _scrollView->addGestureRecognizer(rotation);

    _cropRectView = CRCropRectView::make();
    _cropRectView->setDelegate(std::static_pointer_cast<CRCropRectViewDelegate>(self));
    addSubview(_cropRectView);

    // The panels are added last and so lie in front of the halves of the handles that stick out of
    // the crop. That is why hitTest asks the crop rectangle before anything else.
    for (auto* overlay : { &_topOverlayView, &_leftOverlayView, &_rightOverlayView, &_bottomOverlayView }) {
        *overlay = UIView::make();
        (*overlay)->setBackgroundColor(UIColor::colorWithWhite(0.0, 0.4));
        addSubview(*overlay);
    }
}

CGRect CRCropView::editingInsetOfBounds(UIInterfaceOrientation orientation) const
{
    CGFloat vertical = isPortrait(orientation) ? kMarginVerticalPortrait : kMarginVerticalLandscape;
    return CGRectInset(bounds(), kMarginHorizontal, vertical);
}

void CRCropView::layoutSubviews()
{
    UIView::layoutSubviews();
    if (!_image)
        return;
    UIInterfaceOrientation orientation = UIApplication::sharedApplication()->statusBarOrientation();
    _editingRect = editingInsetOfBounds(orientation);
    // _insetRect is fixed when a picture is set up and isn't changed by later turns, unlike
    // _editingRect. zoomedCropRect relies on it to find the scale at which the picture was first
    // fitted. If setup finds no room, _imageView stays null and the next layout pass tries again.
    if (!_imageView) {
        _insetRect = _editingRect;
        setupImageView();
        _fittedSize = bounds().size;
    }
    // A new size (a turn) ends a handle's drag, whose frame was worked out in the old layout, and
    // fits the crop area to the new editing area, so the handles stay within reach.
    if (_imageView && bounds().size != _fittedSize) {
        _fittedSize = bounds().size;
        if (_resizing)
            _cropRectView->cancelResizing();
        // Calls fitCropRect directly because zoomToCropRectAndCenter returns early when the target
        // equals the scroll view's frame, as it does here.
        fitCropRect(_scrollView->frame(), false);
    }
    // During a drag the crop rectangle is ahead of the scroll view's frame, and a layout pass
    // would otherwise snap it back.
    if (!_resizing)
        layoutCropRectViewWithCropRect(_scrollView->frame());
    _interfaceOrientation = orientation;
}

void CRCropView::setupImageView()
{
    CGSize size = _image ? _image->size() : CGSizeZero;
    if (size.width <= 0 || size.height <= 0 || !hasArea(_insetRect))
        return;
    // A 4000 by 3000 picture in a 300 by 400 area becomes 300 by 225, centred. The content size is
    // the same, so at zoom 1 there is nothing to scroll.
    CGRect r = AVMakeRectWithAspectRatioInsideRect(size, _insetRect);
    _scrollView->setFrame(r);
    _scrollView->setContentSize(r.size);

    // Two nested views keep the transforms apart: the scroll view's zoom acts on the outer one and
    // the rotation on the inner one, so neither overwrites the other.
    _zoomingView = UIView::make(_scrollView->bounds());
    _zoomingView->setBackgroundColor(UIColor::clearColor());
    _scrollView->addSubview(_zoomingView);

    _imageView = UIImageView::make(_zoomingView->bounds());
    _imageView->setBackgroundColor(UIColor::clearColor());
    _imageView->setContentMode(UIViewContentModeScaleAspectFit);
    _imageView->setImage(_image);
    _zoomingView->addSubview(_imageView);
    updateMinimumZoomScale();
}

// The picture always covers the crop frame: zooming out stops at the scale where the picture is
// as wide and as tall as the frame.
void CRCropView::updateMinimumZoomScale()
{
    if (!_zoomingView)
        return;
    CGSize base = _zoomingView->bounds().size, frame = _scrollView->bounds().size;
    if (!(base.width > 0 && base.height > 0))
        return;
    // A 300 by 225 picture behind a 300 by 400 frame needs at least 400 / 225, about 1.78. The
    // maximum below is raised along with it when needed, so it can't fall under the minimum.
    CGFloat minimum = std::max({ CGFloat(1), frame.width / base.width, frame.height / base.height });
    _scrollView->setMinimumZoomScale(minimum);
    _scrollView->setMaximumZoomScale(std::max(kMaximumZoomScale, minimum));
}

void CRCropView::setImage(std::shared_ptr<UIImage> image)
{
    _image = std::move(image);
    if (_imageView)
        _imageView->removeFromSuperview();
    if (_zoomingView)
        _zoomingView->removeFromSuperview();
    // Clearing these pointers makes the next layout pass build the views for the new picture. With
    // a null image that pass stops early and builds nothing.
    _imageView = nullptr;
    _zoomingView = nullptr;
    // A new picture starts unzoomed.
    _scrollView->setZoomScale(1);
    _scrollView->setContentOffset(CGPointZero);
    setNeedsLayout();
}

void CRCropView::setKeepingCropAspectRatio(bool keeping)
{
    _keepingCropAspectRatio = keeping;
    // Both objects need the flag: the crop rectangle to shape a drag, and this view to keep the
    // shape when it caps the result to the picture.
    _cropRectView->setKeepingAspectRatio(keeping);
}

CGFloat CRCropView::cropAspectRatio() const
{
    CGRect r = cropRect();
    return r.size.height > 0 ? r.size.width / r.size.height : 0;
}

CGFloat CRCropView::rotationAngle() const
{
    CGAffineTransform t = rotation();
    // A rotation matrix has the cosine in a and the sine in b, so this gives the angle in radians
    // between -π and π; whole turns are lost.
    return ::atan2f(float(t.b), float(t.a));
}

void CRCropView::setRotationAngle(CGFloat angle)
{
    if (_imageView)
        _imageView->setTransform(CGAffineTransformMakeRotation(angle));
}

void CRCropView::setRotationAngleSnap(CGFloat angle, bool snap)
{
    // Rounds to the nearest quarter turn: 50 degrees is 0.56 of one and goes to 90, while 40
    // degrees is 0.44 and goes to 0.
    if (snap)
        angle = std::nearbyint(float(double(angle) / M_PI_2)) * M_PI_2;
    setRotationAngle(angle);
}

void CRCropView::layoutCropRectViewWithCropRect(CGRect rect)
{
    _cropRectView->setFrame(rect);
    layoutOverlayViewsWithCropRect(rect);
}

void CRCropView::layoutOverlayViewsWithCropRect(CGRect r)
{
    CGFloat W = bounds().size.width, H = bounds().size.height;
    // The top and bottom panels span the full width and the side ones fill just the height between
    // them, because overlapping panels would look darker. In a 320 by 480 view with a 280 by 200
    // crop at (20, 100), the top panel is 320 by 100, the side ones 20 by 200 and the bottom one
    // 320 by 180.
    _topOverlayView->setFrame({ { 0, 0 }, { W, CGRectGetMinY(r) } });
    _leftOverlayView->setFrame({ { 0, CGRectGetMinY(r) }, { CGRectGetMinX(r), r.size.height } });
    _rightOverlayView->setFrame({ { CGRectGetMaxX(r), CGRectGetMinY(r) }, { W - CGRectGetMaxX(r), r.size.height } });
    _bottomOverlayView->setFrame({ { 0, CGRectGetMaxY(r) }, { W, H - CGRectGetMaxY(r) } });
}

void CRCropView::cropRectViewDidBeginEditing(CRCropRectView*)
{
    _resizing = true;
    // The rectangle's least size never exceeds the picture as shown: a panorama fitted lower
    // than the handles' 88 points keeps a frame no taller than itself.
    if (_zoomingView)
        _cropRectView->setMinimumSizeLimit(_zoomingView->frame().size);
}

void CRCropView::cropRectViewEditingChanged(CRCropRectView* view)
{
    // The capped frame replaces the one the crop rectangle chose. The next move starts again from
    // the frame at the start of the drag, so capping leaves no lasting offset.
    CGRect r = cappedCropRectInImageRectWithCropRectView(view);
    layoutCropRectViewWithCropRect(r);
    automaticZoomIfEdgeTouched(r);
}

void CRCropView::cropRectViewDidEndEditing(CRCropRectView* view)
{
    _resizing = false;
    // An automatic zoom between the last change and the release may have moved the picture
    // under the rectangle: the final frame is capped to it again.
    CGRect capped = cappedCropRectInImageRectWithCropRectView(view);
    layoutCropRectViewWithCropRect(capped);
    zoomToCropRect(capped);
    _cropRectView->setMinimumSizeLimit(
        { std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity() });
}

void CRCropView::automaticZoomIfEdgeTouched(CGRect r)
{
    CGRect E = _editingRect;
    // An edge has to pass the editing area by more than the tolerance; merely reaching it starts
    // no zoom, and the picture then waits for the release.
    if (CGRectGetMinX(r) < CGRectGetMinX(E) - kAutomaticZoomTolerance || CGRectGetMaxX(r) > CGRectGetMaxX(E) + kAutomaticZoomTolerance
        || CGRectGetMinY(r) < CGRectGetMinY(E) - kAutomaticZoomTolerance
        || CGRectGetMaxY(r) > CGRectGetMaxY(E) + kAutomaticZoomTolerance) {
        std::weak_ptr<CRCropView> weakSelf = std::static_pointer_cast<CRCropView>(sharedView());
        UIView::animateWithDuration(kAutomaticZoomDuration, 0, UIViewAnimationOptionBeginFromCurrentState, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->zoomToCropRect(self->_cropRectView->frame());
        });
    }
}

CGRect CRCropView::cappedCropRectInImageRectWithCropRectView(CRCropRectView* view) const
{
    CGRect c = view->frame();
    if (!_zoomingView)
        return c;
    // The crop rectangle and the picture are compared in the scroll view's content coordinates,
    // while the result is written in this view's own; Zs is the picture's frame converted for
    // that.
    CGRect r = _scrollView->convertRectFromView(c, this);
    CGRect Z = _zoomingView->frame();
    CGRect Zs = convertRectFromView(Z, _scrollView.get());
    auto scaleOther = [&](CGFloat& other, CGFloat newSide, CGFloat oldSide) {
        // With a kept ratio the other side shrinks in proportion: cutting a width of 200 to 180
        // takes a height of 100 to 90.
        if (_keepingCropAspectRatio && oldSide > 0)
            other = other * (newSide / oldSide);
    };
    if (CGRectGetMinX(r) < CGRectGetMinX(Z)) {
        c.origin.x = CGRectGetMinX(Zs);
        // The zoomed picture starts at 0 in content coordinates, so the right edge of the crop is
        // also the width left once its left side is moved to the picture's. A crop from -20 to 180
        // becomes 180 wide and its right side stays put.
        CGFloat w = CGRectGetMaxX(r);
        scaleOther(c.size.height, w, c.size.width);
        c.size.width = w;
    }
    if (CGRectGetMinY(r) < CGRectGetMinY(Z)) {
        c.origin.y = CGRectGetMinY(Zs);
        CGFloat h = CGRectGetMaxY(r);
        scaleOther(c.size.width, h, c.size.height);
        c.size.height = h;
    }
    if (CGRectGetMaxX(r) > CGRectGetMaxX(Z)) {
        // Measured from c, whose left side may just have been moved, so a crop wider than the
        // picture on both sides comes out at the picture's width.
        CGFloat w = CGRectGetMaxX(Zs) - CGRectGetMinX(c);
        scaleOther(c.size.height, w, c.size.width);
        c.size.width = w;
    }
    if (CGRectGetMaxY(r) > CGRectGetMaxY(Z)) {
        CGFloat h = CGRectGetMaxY(Zs) - CGRectGetMinY(c);
        scaleOther(c.size.width, h, c.size.height);
        c.size.height = h;
    }
    return c;
}

void CRCropView::zoomToCropRectAndCenter(CGRect t, bool center)
{
    if (CGRectEqualToRect(_scrollView->frame(), t))
        return;
    fitCropRect(t, center);
}

void CRCropView::fitCropRect(CGRect t, bool center)
{
    if (!hasArea(t) || !hasArea(_editingRect) || !_zoomingView || !_imageView)
        return;
    CGRect E = _editingRect;
    // The smaller quotient makes the crop fill the editing area without leaving it: 100 by 50 in
    // 300 by 400 scales by 3 to 300 by 150.
    CGFloat scale = std::min(E.size.width / t.size.width, E.size.height / t.size.height);
    CGSize b = bounds().size;
    CGRect a = { { (b.width - t.size.width * scale) / 2, (b.height - t.size.height * scale) / 2 },
        { t.size.width * scale, t.size.height * scale } };
    CGRect z = _zoomingView->convertRectFromView(t, this);
    CGFloat zoomScale = _scrollView->zoomScale();
    // This is the crop's size in the picture's unzoomed units. At zoom 2, the 300-point width with
    // scale 3 gives 300 / 6 = 50, the same as 100 / 2.
    z.size.width = a.size.width / (zoomScale * scale);
    z.size.height = a.size.height / (zoomScale * scale);
    if (center) {
        CGRect ib = _imageView->bounds();
        z.origin.y = ib.size.height / 2 - z.size.height / 2;
        z.origin.x = ib.size.width / 2 - z.size.width / 2;
    }
    // The block captures locals by reference, which works because UIKit runs it before the call
    // returns.
    UIView::animateWithDuration(kZoomDuration, 0, UIViewAnimationOptionBeginFromCurrentState, [&] {
        // Setting the bounds keeps the centre, so the scroll view stays in the middle where a
        // lies. The order counts: zoomToRect fits the area into the current bounds and obeys the
        // zoom limits, so both have to be up to date first.
        _scrollView->setBounds(a);
        updateMinimumZoomScale();
        _scrollView->zoomToRect(z, false);
        layoutCropRectViewWithCropRect(a);
    });
}

void CRCropView::setCropAspectRatioAndCenter(CGFloat q, bool center)
{
    // Written this way so that NaN is turned away along with zero and negative ratios.
    if (!(q > 0) || !_imageView)
        return;
    CGRect c = cropRect();
    CGFloat w = c.size.width, h = c.size.height;
    if (q <= 1) {
        // For ratios up to 1 the height is kept: 300 by 200 at 0.5 becomes 100 by 200. If that
        // would be wider than the unzoomed picture, the width is kept instead. Ratios above 1 do
        // the same with the sides swapped.
        w = h * q;
        if (w > _imageView->bounds().size.width) {
            w = c.size.width;
            h = w / q;
        }
    } else {
        h = w / q;
        if (h > _imageView->bounds().size.height) {
            h = c.size.height;
            w = h * q;
        }
    }
    zoomToCropRectAndCenter({ c.origin, { w, h } }, center);
}

void CRCropView::setImageCropRect(CGRect i)
{
    // After the reset the whole picture is shown unzoomed and unrotated, so one scale maps image
    // coordinates to the view.
    resetCropRect();
    CGSize size = _image ? _image->size() : CGSizeZero;
    if (size.width <= 0 || size.height <= 0 || !hasArea(i))
        return;
    CGRect F = _scrollView->frame();
    CGFloat s = std::min(F.size.width / size.width, F.size.height / size.height);
    // With a 4000 by 3000 picture shown 300 by 225 at (10, 50), s is 0.075, and an area of 2000 by
    // 1000 at (400, 400) becomes 150 by 75 at (40, 80).
    CGRect r = { { CGRectGetMinX(F) + CGRectGetMinX(i) * s, CGRectGetMinY(F) + CGRectGetMinY(i) * s },
        { i.size.width * s, i.size.height * s } };
    // Parts outside the picture are cut off; an area wholly outside leaves the full picture
    // selected.
    CGRect x = CGRectIntersection(r, F);
    if (!CGRectIsNull(x))
        setCropRect(x);
}

void CRCropView::resetCropRectAnimated(bool animated)
{
    if (!_imageView)
        return;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kResetDuration);
        UIView::setAnimationBeginsFromCurrentState(true);
    }
    _imageView->setTransform(CGAffineTransformIdentity);
    CGSize content = _scrollView->contentSize();
    // An earlier tall or wide crop may have raised the minimum above 1, which would stop the zoom
    // below from getting back to the full picture.
    _scrollView->setMinimumZoomScale(1);
    _scrollView->zoomToRect({ { 0, 0 }, content }, false);
    _scrollView->setBounds(_imageView->bounds());
    updateMinimumZoomScale();
    layoutCropRectViewWithCropRect(_scrollView->bounds());
    if (animated)
        UIView::commitAnimations();
}

CGRect CRCropView::zoomedCropRect() const
{
    if (!_zoomingView || !_image)
        return CGRectZero;
    // Converting into the zooming view takes out the zoom and the scroll offset but not the
    // rotation, which sits on the inner image view and is passed on separately by croppedImage.
    CGRect c = _zoomingView->convertRectFromView(_scrollView->frame(), this);
    CGSize size = _image->size();
    if (size.width <= 0 || size.height <= 0)
        return CGRectZero;
    CGRect p = AVMakeRectWithAspectRatioInsideRect(size, _insetRect);
    auto idiom = UIDevice::currentDevice()->userInterfaceIdiom();
    // The fitted rectangle has the picture's shape, so both quotients agree up to rounding. At
    // 0.075, a 150-point crop stands for 2000 in image coordinates.
    CGFloat ratio = idiom == UIUserInterfaceIdiomPad || isPortrait(UIApplication::sharedApplication()->statusBarOrientation())
        ? p.size.width / size.width
        : p.size.height / size.height;
    if (!(ratio > 0))
        return CGRectZero;
    // Dividing by the fitting ratio leaves crumbs (200.0000001) that would make the untouched
    // area one pixel larger once made integral; values that close to whole points are whole.
    auto snap = [](CGFloat v) { return std::fabs(v - std::round(v)) < 1e-3 ? std::round(v) : v; };
    return { { snap(c.origin.x / ratio), snap(c.origin.y / ratio) }, { snap(c.size.width / ratio), snap(c.size.height / ratio) } };
}

bool CRCropView::userHasModifiedCropArea() const
{
    // CGRectIntegral rounds outwards, so even a tiny excess would count as a change; the snapping
    // in zoomedCropRect prevents that for an untouched area.
    CGRect z = CGRectIntegral(zoomedCropRect());
    CGSize size = _image ? _image->size() : CGSizeZero;
    return !CGPointEqualToPoint(z.origin, CGPointZero) || !CGSizeEqualToSize(z.size, size)
        || !CGAffineTransformIsIdentity(rotation());
}

std::shared_ptr<UIImage> CRCropView::croppedImage() const
{
    if (!_image)
        return nullptr;
    return rotatedImageWithtransform(*_image, rotation(), zoomedCropRect());
}

void CRCropView::handleRotation(UIRotationGestureRecognizer* g)
{
    if (!g || !_imageView)
        return;
    _imageView->setTransform(CGAffineTransformRotate(_imageView->transform(), g->rotation()));
    // The recogniser reports the turn since the last reset. Without this line, two moves of 0.1
    // radians each would add 0.1 and then 0.2, and the picture would run ahead of the fingers.
    g->setRotation(0);
    switch (g->state()) {
    case UIGestureRecognizerStateBegan:
        _cropRectView->setShowsGridMinor(true);
        break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
    case UIGestureRecognizerStateFailed:
        _cropRectView->setShowsGridMinor(false);
        break;
    default:
        break;
    }
}

std::shared_ptr<UIView> CRCropView::hitTest(CGPoint point, UIEvent* event)
{
    if (!isUserInteractionEnabled())
        return nullptr;
    CGPoint inRect = _cropRectView->convertPointFromView(point, this);
    if (auto hit = _cropRectView->hitTest(inRect, event))
        return hit;
    if (_zoomingView) {
        CGPoint z = _zoomingView->convertPointFromView(point, this);
        CGFloat s = _scrollView->zoomScale();
        // The converted point is in unzoomed units, while the frame tested below is in zoomed
        // ones: at zoom 2, a point at 40 lies at 80.
        z = { z.x * s, z.y * s };
        if (CGRectContainsPoint(_zoomingView->frame(), z))
            return _scrollView;
    }
    return UIView::hitTest(point, event);
}

// This is null until the picture's views exist, which leaves the scroll view with nothing to zoom.
std::shared_ptr<UIView> CRCropView::viewForZoomingInScrollView(UIScrollView*) { return _zoomingView; }

void CRCropView::scrollViewWillEndDraggingWithVelocityTargetContentOffset(UIScrollView* scrollView, CGPoint, CGPoint* target)
{
    if (target && scrollView)
        *target = scrollView->contentOffset();
}
