// CRResizeControl: one invisible 44 × 44 drag handle of the crop rectangle. Its pan gesture
// reports the start, every change (with the whole translation since the start, rounded to whole
// points) and the end of a drag to its delegate, the crop rectangle. While it tracks a touch it
// is the window's only touch receiver (exclusive touch). Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class CRResizeControl;
class UIPanGestureRecognizer;

class CRResizeControlViewDelegate {
public:
    virtual ~CRResizeControlViewDelegate() = default;
    virtual void resizeControlViewDidBeginResizing(CRResizeControl* control) = 0;
    virtual void resizeControlViewDidResize(CRResizeControl* control) = 0;
    virtual void resizeControlViewDidEndResizing(CRResizeControl* control) = 0;
};

class CRResizeControl : public UIView {
public:
    static constexpr CGFloat kSize = 44;
    // Keeps the frame's origin; the size is always 44 × 44.
    static std::shared_ptr<CRResizeControl> make(CGRect frame = CGRectZero);

    void handlePan(UIPanGestureRecognizer* recognizer);

    std::shared_ptr<CRResizeControlViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<CRResizeControlViewDelegate> delegate) { _delegate = std::move(delegate); }
    CGPoint translation() const { return _translation; }
    void setTranslation(CGPoint translation) { _translation = translation; }
    CGPoint startPoint() const { return _startPoint; }

protected:
    CRResizeControl() = default;
    void initWithFrame(CGRect frame) override;

private:
    std::weak_ptr<CRResizeControlViewDelegate> _delegate;
    CGPoint _translation;
    CGPoint _startPoint;
};
