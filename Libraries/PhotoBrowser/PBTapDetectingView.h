// Views that report single, double and triple taps (by the touch's tap count) to a weak tap
// delegate, then pass the touch on: the photo (PBTapDetectingImageView) and the black background
// behind it (PBTapDetectingView). A double tap reports a single tap first. Main thread only.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITouch.h"

class PBTapDetectingView;
class PBTapDetectingImageView;

class PBTapDetectingViewDelegate {
public:
    virtual ~PBTapDetectingViewDelegate() = default;
    virtual void viewSingleTapDetected(UIView* view, UITouch* touch) { (void)view, (void)touch; }
    virtual void viewDoubleTapDetected(UIView* view, UITouch* touch) { (void)view, (void)touch; }
    virtual void viewTripleTapDetected(UIView* view, UITouch* touch) { (void)view, (void)touch; }
};

class PBTapDetectingImageViewDelegate {
public:
    virtual ~PBTapDetectingImageViewDelegate() = default;
    virtual void imageViewSingleTapDetected(UIImageView* view, UITouch* touch) { (void)view, (void)touch; }
    virtual void imageViewDoubleTapDetected(UIImageView* view, UITouch* touch) { (void)view, (void)touch; }
    virtual void imageViewTripleTapDetected(UIImageView* view, UITouch* touch) { (void)view, (void)touch; }
};

class PBTapDetectingView final : public UIView {
public:
    static std::shared_ptr<PBTapDetectingView> make(CGRect frame = CGRectZero);
    void setTapDelegate(std::weak_ptr<PBTapDetectingViewDelegate> delegate) { _tapDelegate = std::move(delegate); }
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    PBTapDetectingView() = default;
    void initWithFrame(CGRect frame) override;
    std::weak_ptr<PBTapDetectingViewDelegate> _tapDelegate;
};

class PBTapDetectingImageView final : public UIImageView {
public:
    static std::shared_ptr<PBTapDetectingImageView> make(CGRect frame = CGRectZero);
    void setTapDelegate(std::weak_ptr<PBTapDetectingImageViewDelegate> delegate) { _tapDelegate = std::move(delegate); }
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    PBTapDetectingImageView() = default;
    void initWithFrame(CGRect frame) override;
    std::weak_ptr<PBTapDetectingImageViewDelegate> _tapDelegate;
};
