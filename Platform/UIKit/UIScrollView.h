// UIScrollView: a view whose bounds origin is the content offset. A pan (its own recogniser)
// drags the content, past the edges at half speed when it bounces; lifting the finger with speed
// decelerates on the virtual clock (60 steps a second) to a target the delegate may change, or
// to a page with paging; content dragged past an edge springs back. Two fingers pinch the
// delegate's view for zooming about their centre, within the zoom limits (a zoom that bounces may
// overshoot them while the fingers are down and springs back when they lift). While dragging, the main run
// loop is meant to run in the tracking mode (the test driver does so). Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIScrollView;
class UIPanGestureRecognizer;
class UIPinchGestureRecognizer;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView* scrollView) { (void)scrollView; }
    virtual void scrollViewWillBeginDragging(UIScrollView* scrollView) { (void)scrollView; }
    virtual void scrollViewWillEndDraggingWithVelocityTargetContentOffset(UIScrollView* scrollView, CGPoint velocity, CGPoint* targetContentOffset)
    {
        (void)scrollView;
        (void)velocity;
        (void)targetContentOffset;
    }
    virtual void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate)
    {
        (void)scrollView;
        (void)decelerate;
    }
    virtual void scrollViewWillBeginDecelerating(UIScrollView* scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndDecelerating(UIScrollView* scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) { (void)scrollView; }
    virtual bool scrollViewShouldScrollToTop(UIScrollView* scrollView) { (void)scrollView; return true; }
    virtual void scrollViewDidScrollToTop(UIScrollView* scrollView) { (void)scrollView; }
    virtual std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) { (void)scrollView; return nullptr; }
    virtual void scrollViewDidZoom(UIScrollView* scrollView) { (void)scrollView; }
    virtual void scrollViewWillBeginZoomingWithView(UIScrollView* scrollView, UIView* view)
    {
        (void)scrollView;
        (void)view;
    }
    virtual void scrollViewDidEndZoomingWithViewAtScale(UIScrollView* scrollView, UIView* view, CGFloat scale)
    {
        (void)scrollView;
        (void)view;
        (void)scale;
    }
};

enum UIScrollViewIndicatorStyle { UIScrollViewIndicatorStyleDefault, UIScrollViewIndicatorStyleBlack, UIScrollViewIndicatorStyleWhite };

inline constexpr CGFloat UIScrollViewDecelerationRateNormal = 0.998;
inline constexpr CGFloat UIScrollViewDecelerationRateFast = 0.99;

class UIScrollView : public UIView {
public:
    static std::shared_ptr<UIScrollView> make(CGRect frame = CGRectZero);

    CGPoint contentOffset() const { return bounds().origin; }
    virtual void setContentOffset(CGPoint offset);
    // Animated: the offset is final at once; did-end-scrolling-animation follows after 0.3 s.
    void setContentOffset(CGPoint offset, bool animated);
    CGSize contentSize() const { return _contentSize; }
    virtual void setContentSize(CGSize size);
    UIEdgeInsets contentInset() const { return _contentInset; }
    virtual void setContentInset(UIEdgeInsets insets);
    UIEdgeInsets scrollIndicatorInsets() const { return _scrollIndicatorInsets; }
    void setScrollIndicatorInsets(UIEdgeInsets insets) { _scrollIndicatorInsets = insets; }
    void scrollRectToVisible(CGRect rect, bool animated);
    // The smallest and largest offsets the content rests at.
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UIScrollViewDelegate> delegate) { _delegate = std::move(delegate); }

    bool isScrollEnabled() const { return _scrollEnabled; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled() const { return _pagingEnabled; }
    void setPagingEnabled(bool enabled) { _pagingEnabled = enabled; }
    bool bounces() const { return _bounces; }
    void setBounces(bool bounces) { _bounces = bounces; }
    bool alwaysBounceVertical() const { return _alwaysBounceVertical; }
    void setAlwaysBounceVertical(bool bounce) { _alwaysBounceVertical = bounce; }
    bool alwaysBounceHorizontal() const { return _alwaysBounceHorizontal; }
    void setAlwaysBounceHorizontal(bool bounce) { _alwaysBounceHorizontal = bounce; }
    bool showsVerticalScrollIndicator() const { return _showsVertical; }
    void setShowsVerticalScrollIndicator(bool shows) { _showsVertical = shows; }
    bool showsHorizontalScrollIndicator() const { return _showsHorizontal; }
    void setShowsHorizontalScrollIndicator(bool shows) { _showsHorizontal = shows; }
    UIScrollViewIndicatorStyle indicatorStyle() const { return _indicatorStyle; }
    void setIndicatorStyle(UIScrollViewIndicatorStyle style) { _indicatorStyle = style; }
    // Counts flashes, for tests.
    void flashScrollIndicators() { ++_indicatorFlashes; }
    int indicatorFlashCount() const { return _indicatorFlashes; }
    bool delaysContentTouches() const { return _delaysContentTouches; }
    void setDelaysContentTouches(bool delays) { _delaysContentTouches = delays; }
    bool canCancelContentTouches() const { return _canCancelContentTouches; }
    void setCanCancelContentTouches(bool cancels) { _canCancelContentTouches = cancels; }
    bool scrollsToTop() const { return _scrollsToTop; }
    void setScrollsToTop(bool scrolls) { _scrollsToTop = scrolls; }
    CGFloat decelerationRate() const { return _decelerationRate; }
    void setDecelerationRate(CGFloat rate) { _decelerationRate = rate; }
    bool isDirectionalLockEnabled() const { return _directionalLock; }
    void setDirectionalLockEnabled(bool enabled) { _directionalLock = enabled; }

    bool isTracking() const { return _tracking; }
    bool isDragging() const { return _dragging; }
    bool isDecelerating() const { return _decelerating; }

    // Zooming: the delegate's view for zooming is scaled by a transform.
    CGFloat zoomScale() const { return _zoomScale; }
    void setZoomScale(CGFloat scale, bool animated = false);
    CGFloat minimumZoomScale() const { return _minimumZoomScale; }
    void setMinimumZoomScale(CGFloat scale) { _minimumZoomScale = scale; }
    CGFloat maximumZoomScale() const { return _maximumZoomScale; }
    void setMaximumZoomScale(CGFloat scale) { _maximumZoomScale = scale; }
    void zoomToRect(CGRect rect, bool animated);
    bool isZooming() const { return false; }
    bool bouncesZoom() const { return _bouncesZoom; }
    void setBouncesZoom(bool bounces) { _bouncesZoom = bounces; }

    std::shared_ptr<UIPanGestureRecognizer> panGestureRecognizer() const { return _pan; }
    std::shared_ptr<UIPinchGestureRecognizer> pinchGestureRecognizer() const { return _pinch; }

    // Scrolls to the top, as a tap on the status bar does.
    void scrollToTop();
    // A desktop wheel's notches (or a trackpad's two-finger scroll, `precise`) bring `delta`
    // points of later content into view (negative: earlier): a wheel glides there from where a
    // glide under way was heading and stops at the edges; a trackpad's content follows at once,
    // past an edge at half speed when it bounces, and springs back when the scrolling pauses.
    // False when the view cannot scroll that way (the caller offers it to an outer one).
    bool scrollByWheel(CGPoint delta, bool precise);

protected:
    UIScrollView() = default;
    void initWithFrame(CGRect frame) override;
    // Called on every offset change (after the bounds moved, before the delegate hears of it).
    virtual void contentOffsetDidChange() { }

private:
    void handlePan(UIPanGestureRecognizer* pan);
    void handlePinch(UIPinchGestureRecognizer* pinch);
    void startDeceleration(CGPoint velocity, CGPoint target);
    void animateTo(CGPoint target, double duration, bool decelerating);
    void endGlide();
    void settleIntoRange();
    CGPoint clampedOffset(CGPoint offset) const;
    bool canScrollVertically() const;
    bool canScrollHorizontally() const;

    CGSize _contentSize;
    UIEdgeInsets _contentInset;
    UIEdgeInsets _scrollIndicatorInsets;
    std::weak_ptr<UIScrollViewDelegate> _delegate;
    std::shared_ptr<UIPanGestureRecognizer> _pan;
    std::shared_ptr<UIPinchGestureRecognizer> _pinch;
    CGFloat _pinchStartScale { 1 };
    unsigned _wheelGeneration { 0 };
    bool _scrollEnabled { true };
    bool _pagingEnabled { false };
    bool _bounces { true };
    bool _alwaysBounceVertical { false };
    bool _alwaysBounceHorizontal { false };
    bool _showsVertical { true };
    bool _showsHorizontal { true };
    UIScrollViewIndicatorStyle _indicatorStyle { UIScrollViewIndicatorStyleDefault };
    int _indicatorFlashes { 0 };
    bool _delaysContentTouches { true };
    bool _canCancelContentTouches { true };
    bool _scrollsToTop { true };
    CGFloat _decelerationRate { UIScrollViewDecelerationRateNormal };
    bool _directionalLock { false };
    bool _tracking { false };
    bool _dragging { false };
    bool _decelerating { false };
    // A glide (deceleration) or bounce is running towards _glideTarget.
    bool _gliding { false };
    bool _steppingGlide { false };
    CGPoint _glideTarget;
    unsigned _animationGeneration { 0 };
    CGPoint _panStartOffset;
    CGFloat _zoomScale { 1 };
    CGFloat _minimumZoomScale { 1 };
    CGFloat _maximumZoomScale { 1 };
    bool _bouncesZoom { true };
};
