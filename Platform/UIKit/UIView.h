// UIView: a rectangle in a tree of views. Geometry (frame, bounds, center, transform) lives in the
// view's layer; drawing goes through the graphics layer onto any CGContext, so a window or any
// subtree can be written out as a picture. Layout is deferred: setNeedsLayout marks the view and
// schedules one layout pass of every window on the main run loop (layoutIfNeeded runs it at once).
//
// Animations: the animation block runs at once, so the model values are final when the call
// returns; the changes it made are recorded as motions of the layers (CAMotion.h), which the
// screen's frames draw at the UI clock's time (presentation values). The completion runs when the
// delay and duration have passed on the UI clock (VirtualClock), or on the next main-queue turn
// for a zero duration. Hit testing and snapshotImage read the model values, as the platform's
// hit testing and layer rendering do; presentationImage draws what is on screen.
//
// Views are made by a static make() and set up in initWithFrame (subclasses override it and call
// the base first), so a view can add subviews while it sets itself up. Main thread only.
#pragma once

#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/UIGeometry.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIColor;
class UIImage;
class UIGestureRecognizer;
class UIViewController;

enum UIViewAutoresizing : unsigned {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum UIViewContentMode {
    UIViewContentModeScaleToFill,
    UIViewContentModeScaleAspectFit,
    UIViewContentModeScaleAspectFill,
    UIViewContentModeRedraw,
    UIViewContentModeCenter,
    UIViewContentModeTop,
    UIViewContentModeBottom,
    UIViewContentModeLeft,
    UIViewContentModeRight,
    UIViewContentModeTopLeft,
    UIViewContentModeTopRight,
    UIViewContentModeBottomLeft,
    UIViewContentModeBottomRight,
};

enum UIViewTintAdjustmentMode { UIViewTintAdjustmentModeAutomatic, UIViewTintAdjustmentModeNormal, UIViewTintAdjustmentModeDimmed };

enum UIViewAnimationCurve { UIViewAnimationCurveEaseInOut, UIViewAnimationCurveEaseIn, UIViewAnimationCurveEaseOut, UIViewAnimationCurveLinear };

enum UIViewAnimationOptions : unsigned {
    UIViewAnimationOptionLayoutSubviews = 1 << 0,
    UIViewAnimationOptionAllowUserInteraction = 1 << 1,
    UIViewAnimationOptionBeginFromCurrentState = 1 << 2,
    UIViewAnimationOptionRepeat = 1 << 3,
    UIViewAnimationOptionAutoreverse = 1 << 4,
    UIViewAnimationOptionCurveEaseInOut = 0 << 16,
    UIViewAnimationOptionCurveEaseIn = 1 << 16,
    UIViewAnimationOptionCurveEaseOut = 2 << 16,
    UIViewAnimationOptionCurveLinear = 3 << 16,
    UIViewAnimationOptionTransitionNone = 0 << 20,
    UIViewAnimationOptionTransitionFlipFromLeft = 1 << 20,
    UIViewAnimationOptionTransitionCrossDissolve = 5 << 20,
};

inline constexpr CGFloat UIViewNoIntrinsicMetric = -1;
// The target size that asks systemLayoutSizeFittingSize for the smallest size that fits.
inline constexpr CGSize UILayoutFittingCompressedSize { 0, 0 };

class UIView : public UIResponder {
public:
    static std::shared_ptr<UIView> make(CGRect frame = CGRectZero);
    ~UIView() override;

    // Geometry.
    CGRect frame() const { return _layer->frame(); }
    // Virtual: a view that lays itself out for its frame does so however the frame is set.
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return _layer->bounds(); }
    void setBounds(CGRect bounds);
    CGPoint center() const { return _layer->position(); }
    void setCenter(CGPoint center);
    CGAffineTransform transform() const { return _layer->affineTransform(); }
    void setTransform(const CGAffineTransform& transform);
    const std::shared_ptr<CALayer>& layer() const { return _layer; }

    // Hierarchy.
    std::shared_ptr<UIView> superview() const { return _superview.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return _subviews; }
    UIWindow* window() const;
    void addSubview(const std::shared_ptr<UIView>& view);
    void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, size_t index);
    void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
    void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
    void bringSubviewToFront(const UIView* view);
    void sendSubviewToBack(const UIView* view);
    void exchangeSubviewAtIndex(size_t index1, size_t index2);
    void removeFromSuperview();
    bool isDescendantOfView(const UIView* view) const;
    // The first view in this subtree (this one included) with the tag.
    std::shared_ptr<UIView> viewWithTag(long tag);
    std::shared_ptr<UIView> sharedView() { return std::static_pointer_cast<UIView>(shared_from_this()); }

    // Hooks of the hierarchy.
    virtual void willMoveToSuperview(UIView* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() { }
    virtual void willMoveToWindow(UIWindow* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() { }
    virtual void didAddSubview(UIView* subview) { (void)subview; }
    virtual void willRemoveSubview(UIView* subview) { (void)subview; }

    // Coordinate conversion; a null view means the window.
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
    CGRect convertRectToView(CGRect rect, const UIView* view) const;
    CGRect convertRectFromView(CGRect rect, const UIView* view) const;
    // This view's bounds space to the root of its tree (the window's space when in a window).
    CGAffineTransform transformToRoot() const;

    // Hit testing: the deepest visible, interactive view under the point (in this view's space).
    virtual std::shared_ptr<UIView> hitTest(CGPoint point, UIEvent* event);
    virtual bool pointInside(CGPoint point, UIEvent* event) const;

    // Appearance.
    std::shared_ptr<UIColor> backgroundColor() const { return _backgroundColor; }
    virtual void setBackgroundColor(std::shared_ptr<UIColor> color);
    CGFloat alpha() const { return _alpha; }
    void setAlpha(CGFloat alpha);
    bool isHidden() const { return _hidden; }
    virtual void setHidden(bool hidden);
    bool isOpaque() const { return _opaque; }
    void setOpaque(bool opaque) { _opaque = opaque; }
    bool clipsToBounds() const { return _layer->masksToBounds(); }
    void setClipsToBounds(bool clips) { _layer->setMasksToBounds(clips); }
    long tag() const { return _tag; }
    void setTag(long tag) { _tag = tag; }
    UIViewContentMode contentMode() const { return _contentMode; }
    void setContentMode(UIViewContentMode mode) { _contentMode = mode; }
    CGRect contentStretch() const { return _contentStretch; }
    void setContentStretch(CGRect stretch) { _contentStretch = stretch; }
    // The tint colour: the nearest one set up the tree (a default blue), grey when dimmed.
    std::shared_ptr<UIColor> tintColor() const;
    void setTintColor(std::shared_ptr<UIColor> color);
    UIViewTintAdjustmentMode tintAdjustmentMode() const;
    void setTintAdjustmentMode(UIViewTintAdjustmentMode mode);
    virtual void tintColorDidChange() { }

    // Interaction.
    bool isUserInteractionEnabled() const { return _userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { _userInteractionEnabled = enabled; }
    bool isMultipleTouchEnabled() const { return _multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool enabled) { _multipleTouchEnabled = enabled; }
    bool isExclusiveTouch() const { return _exclusiveTouch; }
    void setExclusiveTouch(bool exclusive) { _exclusiveTouch = exclusive; }
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return _gestureRecognizers; }
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const UIGestureRecognizer* recognizer);

    // Layout.
    UIViewAutoresizing autoresizingMask() const { return _autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { _autoresizingMask = UIViewAutoresizing(mask); }
    bool autoresizesSubviews() const { return _autoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { _autoresizesSubviews = autoresizes; }
    void setNeedsLayout();
    bool needsLayout() const { return _needsLayout; }
    void layoutIfNeeded();
    virtual void layoutSubviews();
    virtual CGSize sizeThatFits(CGSize size) const;
    void sizeToFit();
    virtual CGSize intrinsicContentSize() const { return { UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric }; }
    // Without a constraint solver: the view's own fitting function when one is set (interface
    // builders supply it), else sizeThatFits.
    CGSize systemLayoutSizeFittingSize(CGSize targetSize) const;
    void setFittingSizeFunction(std::function<CGSize(const UIView&, CGSize)> function) { _fittingSize = std::move(function); }
    // Constraint passes without a solver: updateConstraints runs the builder's hook (which moves
    // the views its constants place, before a fitting-size function reads them).
    // updateConstraintsIfNeeded runs it, subviews first, on each view of the subtree marked by
    // setNeedsUpdateConstraints.
    void setNeedsUpdateConstraints() { _needsUpdateConstraints = true; }
    bool needsUpdateConstraints() const { return _needsUpdateConstraints; }
    void updateConstraintsIfNeeded();
    virtual void updateConstraints();
    void setUpdateConstraintsFunction(std::function<void(UIView&)> function) { _updateConstraints = std::move(function); }

    // Drawing.
    virtual void drawRect(CGRect rect);
    void setNeedsDisplay();
    void setNeedsDisplayInRect(CGRect rect) { (void)rect; setNeedsDisplay(); }
    bool needsDisplay() const { return _needsDisplay; }
    // Whether this view's own drawing leaves every device pixel of its bounds fully opaque, with
    // `toDevice` mapping its coordinates to the device's. Views that draw over the bounds of
    // others drawn before them spare those the drawing.
    virtual bool drawsOpaquelyOverBounds(const CGAffineTransform& toDevice) const;
    // For tests and benchmarks: rendering with or without sparing covered views (on by default),
    // and how many views it left undrawn so far.
    static void setSparesCoveredViews(bool spares);
    static size_t coveredViewsSpared();
    // Draws this view and its subtree on `context`, in this view's superview space (the
    // context's current user space is the superview's bounds space).
    void renderInSuperviewSpace(const std::shared_ptr<CGContext>& context);
    // Draws this view's subtree with the context's user space as this view's bounds space.
    void renderContent(const std::shared_ptr<CGContext>& context);
    // A picture of the subtree at `scale` pixels per point (0: the screen's scale), of the model
    // values (what it will look like at rest).
    std::shared_ptr<UIImage> snapshotImage(CGFloat scale = 0);
    // As seen on screen now: every layer at its presentation value.
    std::shared_ptr<UIImage> presentationImage(CGFloat scale = 0);
    void renderPresentation(const std::shared_ptr<CGContext>& context);
    // The alpha drawn: the presentation value on screen, else the model's.
    CGFloat drawnAlpha() const;

    // Interface files and the responder chain.
    virtual void awakeFromNib() { }
    // Set once awakeFromNib has run, so nested interface builders wake each view once.
    bool awokeFromNib { false };
    UIResponder* nextResponder() const override;
    UIWindow* responderWindow() const override { return window(); }
    // The controller whose view this is, if any.
    UIViewController* viewController() const { return _viewController; }

    // Accessibility (recorded for tests and the driver).
    const std::string& accessibilityLabel() const { return _accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { _accessibilityLabel = std::move(label); }
    unsigned long long accessibilityTraits() const { return _accessibilityTraits; }
    void setAccessibilityTraits(unsigned long long traits) { _accessibilityTraits = traits; }
    virtual bool isAccessibilityElement() const { return _isAccessibilityElement; }
    void setIsAccessibilityElement(bool is) { _isAccessibilityElement = is; }
    const std::string& accessibilityValue() const { return _accessibilityValue; }
    void setAccessibilityValue(std::string value) { _accessibilityValue = std::move(value); }
    const std::string& accessibilityHint() const { return _accessibilityHint; }
    void setAccessibilityHint(std::string hint) { _accessibilityHint = std::move(hint); }
    // As an accessibility container: elements of its own (UIAccessibilityElement) in order; none
    // by default. The index of an unknown element is -1.
    virtual long accessibilityElementCount() const { return 0; }
    virtual std::shared_ptr<Object> accessibilityElementAtIndex(long index) const { (void)index; return nullptr; }
    virtual long indexOfAccessibilityElement(const Object* element) const { (void)element; return -1; }

    // Block animations.
    using Completion = std::function<void(bool finished)>;
    static void animateWithDuration(double duration, const std::function<void()>& animations, Completion completion = nullptr);
    static void animateWithDuration(double duration, double delay, unsigned options, const std::function<void()>& animations,
        Completion completion = nullptr);
    static void transitionWithView(const std::shared_ptr<UIView>& view, double duration, unsigned options,
        const std::function<void()>& animations, Completion completion = nullptr);
    // The platform's spring: damping ratio (1: no overshoot) and initial velocity.
    static void animateWithDuration(double duration, double delay, CGFloat damping, CGFloat velocity, unsigned options,
        const std::function<void()>& animations, Completion completion = nullptr);
    // Any curve (the keyboard's, for one).
    static void animateWithCurve(double duration, double delay, unsigned options, CAMotionCurve curve,
        const std::function<void()>& animations, Completion completion = nullptr);
    // The motion curve of a UIViewAnimationCurve number as notifications carry it (7: the keyboard's).
    static CAMotionCurve curveForAnimationCurve(long curve);
    static void performWithoutAnimation(const std::function<void()>& actions);
    static void setAnimationsEnabled(bool enabled) { s_animationsEnabled = enabled; }
    static bool areAnimationsEnabled() { return s_animationsEnabled; }
    // Begin/commit animations: the changes between them take effect at once; the did-stop
    // callback runs when the duration (0.2 s unless set) has passed.
    static void beginAnimations(const std::string& animationID = "", void* context = nullptr);
    static void commitAnimations();
    static void setAnimationDuration(double duration);
    static void setAnimationDelay(double delay);
    static void setAnimationCurve(UIViewAnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool fromCurrentState);
    static void setAnimationDidStopBlock(std::function<void(const std::string& animationID, bool finished, void* context)> block);
    // Schedules `block` after `delay` seconds on the virtual clock (zero: next main-queue turn).
    static void runAfterAnimation(double delay, std::function<void()> block);
    // The duration of the innermost running animation block, 0 outside one.
    static double currentAnimationDuration();

    // The screen's default blue tint.
    static std::shared_ptr<UIColor> defaultTintColor();

protected:
    UIView();
    // A view whose layer is of the view's own layer class (the class's layerClass).
    explicit UIView(std::shared_ptr<CALayer> layer);
    virtual void initWithFrame(CGRect frame);
    // The bounds changed size: resize subviews and lay out again.
    virtual void boundsSizeDidChange(CGSize oldSize);
    // Draws background, content and border; subviews follow.
    virtual void drawLayerContent(const std::shared_ptr<CGContext>& context);
    // Where drawRect and the subviews can draw, in bounds space, when the view knows it to be
    // smaller than its bounds (nullopt: anywhere). A translucent view's layer is only that large.
    virtual std::optional<CGRect> drawingArea() const { return std::nullopt; }
    // A view whose whole drawing stays inside its bounds: a plain view or image view with nothing
    // inside it and no layers of its own.
    static bool drawsOnlyInsideBounds(const UIView& view);
    void setViewController(UIViewController* controller) { _viewController = controller; }
    friend class UIViewController;
    friend class CALayer;

private:
    void attachSubview(const std::shared_ptr<UIView>& view, size_t index);
    void detachFromSuperview();
    void propagateWindowChange(UIWindow* oldWindow, UIWindow* newWindow, bool after);
    void layoutTree();
    void resizeSubview(UIView& subview, CGSize oldSize, CGSize newSize);
    void notifyTintChange();
    void endMotionsOfTree();

    std::shared_ptr<CALayer> _layer;
    std::weak_ptr<UIView> _superview;
    std::vector<std::shared_ptr<UIView>> _subviews;
    std::vector<std::shared_ptr<UIGestureRecognizer>> _gestureRecognizers;
    std::shared_ptr<UIColor> _backgroundColor;
    std::shared_ptr<UIColor> _tintColor;
    UIViewTintAdjustmentMode _tintAdjustmentMode { UIViewTintAdjustmentModeAutomatic };
    CGFloat _alpha { 1 };
    bool _hidden { false };
    bool _opaque { true };
    long _tag { 0 };
    UIViewContentMode _contentMode { UIViewContentModeScaleToFill };
    CGRect _contentStretch { { 0, 0 }, { 1, 1 } };
    bool _userInteractionEnabled { true };
    bool _multipleTouchEnabled { false };
    bool _exclusiveTouch { false };
    UIViewAutoresizing _autoresizingMask { UIViewAutoresizingNone };
    bool _autoresizesSubviews { true };
    bool _needsLayout { true };
    bool _needsDisplay { true };
    std::function<CGSize(const UIView&, CGSize)> _fittingSize;
    std::function<void(UIView&)> _updateConstraints;
    bool _needsUpdateConstraints { false };
    UIViewController* _viewController { nullptr };
    std::string _accessibilityLabel;
    std::string _accessibilityValue;
    std::string _accessibilityHint;
    unsigned long long _accessibilityTraits { 0 };
    bool _isAccessibilityElement { false };

    static inline bool s_animationsEnabled { true };
};
