// CRCropRectView: the crop rectangle of the photo crop editor, a bordered frame with a
// rule-of-thirds grid (and a finer grid while the image rotates) and eight drag handles, four on
// the corners and four on the edges. A drag resizes the rectangle from its frame at the start of
// the drag by the handle's whole translation, keeping the fixed aspect ratio (and its orientation)
// when asked and never going below 88 × 88 points, or below the size the crop view allows for a
// picture shown smaller; start, changes and end go to the delegate (the crop view). Touches that
// miss the handles fall through to the views below. Main thread only.
#pragma once

#include "Widgets/CRResizeControl.h"

#include <limits>

class CRCropRectView;
class UIImageView;

class CRCropRectViewDelegate {
public:
    virtual ~CRCropRectViewDelegate() = default;
    virtual void cropRectViewDidBeginEditing(CRCropRectView* view) = 0;
    virtual void cropRectViewEditingChanged(CRCropRectView* view) = 0;
    virtual void cropRectViewDidEndEditing(CRCropRectView* view) = 0;
};

class CRCropRectView : public UIView, public CRResizeControlViewDelegate {
public:
    static std::shared_ptr<CRCropRectView> make(CGRect frame = CGRectZero);

    bool showsGridMajor() const { return _showsGridMajor; }
    void setShowsGridMajor(bool shows);
    bool showsGridMinor() const { return _showsGridMinor; }
    void setShowsGridMinor(bool shows);
    bool keepingAspectRatio() const { return _keepingAspectRatio; }
    // YES fixes the ratio from the current bounds (the smaller of the two quotients).
    void setKeepingAspectRatio(bool keeping);
    CGFloat fixedAspectRatio() const { return _fixedAspectRatio; }
    std::shared_ptr<CRCropRectViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<CRCropRectViewDelegate> delegate) { _delegate = std::move(delegate); }
    CGRect initialRect() const { return _initialRect; }

    const std::shared_ptr<CRResizeControl>& topLeftCornerView() const { return _topLeftCornerView; }
    const std::shared_ptr<CRResizeControl>& topRightCornerView() const { return _topRightCornerView; }
    const std::shared_ptr<CRResizeControl>& bottomLeftCornerView() const { return _bottomLeftCornerView; }
    const std::shared_ptr<CRResizeControl>& bottomRightCornerView() const { return _bottomRightCornerView; }
    const std::shared_ptr<CRResizeControl>& topEdgeView() const { return _topEdgeView; }
    const std::shared_ptr<CRResizeControl>& leftEdgeView() const { return _leftEdgeView; }
    const std::shared_ptr<CRResizeControl>& bottomEdgeView() const { return _bottomEdgeView; }
    const std::shared_ptr<CRResizeControl>& rightEdgeView() const { return _rightEdgeView; }

    // Only the handles take touches.
    std::shared_ptr<UIView> hitTest(CGPoint point, UIEvent* event) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

    void resizeControlViewDidBeginResizing(CRResizeControl* control) override;
    void resizeControlViewDidResize(CRResizeControl* control) override;
    void resizeControlViewDidEndResizing(CRResizeControl* control) override;

    CGRect cropRectMakeWithResizeControlView(CRResizeControl* control) const;
    CGRect constrainedRectWithRectBasisOfWidth(CGRect rect, CGFloat aspectRatio) const;
    CGRect constrainedRectWithRectBasisOfHeight(CGRect rect, CGFloat aspectRatio) const;
    bool isLandscapeForConstraint(CGRect rect) const;
    // Caps the least size (the handles' 88 points) to a size, such as a picture shown smaller.
    void setMinimumSizeLimit(CGSize limit) { _minimumSizeLimit = limit; }
    // Ends a handle's drag under way as cancelled (the delegate hears the end); later moves of
    // that finger change nothing.
    void cancelResizing();

protected:
    CRCropRectView() = default;
    void initWithFrame(CGRect frame) override;

private:
    bool _showsGridMajor { true };
    bool _showsGridMinor { false };
    bool _keepingAspectRatio { false };
    std::weak_ptr<CRCropRectViewDelegate> _delegate;
    std::shared_ptr<UIImageView> _borderView;
    std::shared_ptr<CRResizeControl> _topLeftCornerView;
    std::shared_ptr<CRResizeControl> _topRightCornerView;
    std::shared_ptr<CRResizeControl> _bottomLeftCornerView;
    std::shared_ptr<CRResizeControl> _bottomRightCornerView;
    std::shared_ptr<CRResizeControl> _topEdgeView;
    std::shared_ptr<CRResizeControl> _leftEdgeView;
    std::shared_ptr<CRResizeControl> _bottomEdgeView;
    std::shared_ptr<CRResizeControl> _rightEdgeView;
    CGFloat _fixedAspectRatio { 0 };
    CGRect _initialRect;
    // The handle being dragged, and one whose drag was cancelled (its later reports are dropped).
    CRResizeControl* _resizingControl { nullptr };
    CRResizeControl* _cancelledControl { nullptr };
    CGSize _minimumSizeLimit { std::numeric_limits<CGFloat>::infinity(),
        std::numeric_limits<CGFloat>::infinity() };
};
