/*
 * Shows and hides a progress panel over a host view, sizing a centred rounded box around an
 * indicator, a caption and details text. A show goes through the grace timer if one is set, then
 * through showUsingAnimation; a hide waits out the minimum show time, fades or zooms, and ends in
 * done(), which runs the callbacks. Setters store under one lock and pass seven observed keys on
 * to the main thread, where applyChange updates the labels or the indicator. Layout stores the box
 * size in _size, which box(), drawing and the drawing area rely on. The task methods run work on
 * another thread and post cleanUp back to the main thread to hide the panel.
 */
#include "Widgets/HDProgressHUD.h"
#include "Widgets/HDProgressValue.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/HDBarProgressView.h"
#include "Widgets/HDRoundProgressView.h"

#include <cmath>
#include <typeinfo>

namespace {
// Gap in points between two stacked parts of the box; it counts only where both parts are present.
constexpr CGFloat kPadding = 4;
// Seconds for the show and hide animations, fade and zoom alike.
constexpr double kAnimationDuration = 0.3;
}

// Class operations.

std::shared_ptr<HDProgressHUD> HDProgressHUD::showHUDAddedTo(const std::shared_ptr<UIView>& view, bool animated)
{
    // Without a view the HUD gets a zero frame and stays unattached, but it is still shown and
    // returned.
    auto hud = initWithView(view);
    if (view)
        view->addSubview(hud);
    // Show comes after adding: in a window, adding sets _rotationTransform, which the zoom
    // animations build on.
    hud->show(animated);
    return hud;
}

bool HDProgressHUD::hideHUDForView(const std::shared_ptr<UIView>& view, bool animated)
{
    // The topmost HUD that is not already on its way out: a second reply within the hide
    // animation must take the next HUD, not hide the same one twice.
    if (!view)
        return false;
    // This is a reference to the live list, and an unanimated hide can remove the HUD from it. The
    // loop must therefore return right after hiding and not advance its iterator.
    auto& subviews = view->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto hud = std::dynamic_pointer_cast<HDProgressHUD>(*it); hud && !hud->isHiding()) {
            hud->setRemoveFromSuperViewOnHide(true);
            hud->hide(animated);
            return true;
        }
    return false;
}

size_t HDProgressHUD::hideAllHUDsForView(const std::shared_ptr<UIView>& view, bool animated)
{
    // Works on a copied list, because a hide that finishes at once removes its HUD from the view's
    // subviews and would upset a loop over them. The returned count includes HUDs that were
    // already hiding, for which hide does nothing.
    auto huds = allHUDsForView(view);
    for (auto& hud : huds) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hide(animated);
    }
    return huds.size();
}

// Searches from the last subview, the topmost one, backwards. Unlike hideHUDForView it also
// returns a HUD that is already hiding.
std::shared_ptr<HDProgressHUD> HDProgressHUD::HUDForView(const std::shared_ptr<UIView>& view)
{
    if (!view)
        return nullptr;
    auto& subviews = view->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto hud = std::dynamic_pointer_cast<HDProgressHUD>(*it))
            return hud;
    return nullptr;
}

// Returns the HUDs among the direct subviews from bottom to top; the list is empty without a view.
std::vector<std::shared_ptr<HDProgressHUD>> HDProgressHUD::allHUDsForView(const std::shared_ptr<UIView>& view)
{
    std::vector<std::shared_ptr<HDProgressHUD>> huds;
    if (view)
        for (auto& subview : view->subviews())
            if (auto hud = std::dynamic_pointer_cast<HDProgressHUD>(subview))
                huds.push_back(hud);
    return huds;
}

// Making.

std::shared_ptr<HDProgressHUD> HDProgressHUD::make(CGRect frame)
{
    // Built in two steps because initWithFrame calls shared_from_this, which works only once a
    // shared_ptr owns the object.
    auto hud = std::shared_ptr<HDProgressHUD>(new HDProgressHUD());
    hud->initWithFrame(frame);
    return hud;
}

std::shared_ptr<HDProgressHUD> HDProgressHUD::initWithView(const std::shared_ptr<UIView>& view)
{
    return make(view ? view->bounds() : CGRectZero);
}

std::shared_ptr<HDProgressHUD> HDProgressHUD::initWithWindow(const std::shared_ptr<UIWindow>& window)
{
    return initWithView(window);
}

void HDProgressHUD::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    // The fields are written directly here and not through the setters, so no change notices go
    // out while the labels do not exist yet.
    _animationType = HDProgressHUDAnimationFade;
    _mode = HDProgressHUDModeIndeterminate;
    _opacity = 0.8f;
    _labelFont = UIFont::boldSystemFontOfSize(16);
    _detailsLabelFont = UIFont::boldSystemFontOfSize(12);
    _margin = 20;

    setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin
        | UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    setOpaque(false);
    setBackgroundColor(UIColor::clearColor());
    // Fully transparent at first, so that the first animated show has something to fade in from.
    setAlpha(0);
    // Also hidden until a show takes effect (callers read the hidden state, not the alpha).
    setHidden(true);

    _rotationTransform = CGAffineTransformIdentity;

    _label = UILabel::make(bounds());
    _label->setAdjustsFontSizeToFitWidth(false);
    _label->setTextAlignment(NSTextAlignmentCenter);
    _label->setOpaque(false);
    _label->setBackgroundColor(UIColor::clearColor());
    _label->setTextColor(UIColor::whiteColor());
    _label->setFont(_labelFont);
    _label->setText(_labelText);
    addSubview(_label);

    _detailsLabel = UILabel::make(bounds());
    _detailsLabel->setAdjustsFontSizeToFitWidth(false);
    _detailsLabel->setTextAlignment(NSTextAlignmentCenter);
    _detailsLabel->setOpaque(false);
    _detailsLabel->setBackgroundColor(UIColor::clearColor());
    _detailsLabel->setTextColor(UIColor::whiteColor());
    // Zero lines means no limit in UIKit, which lets the details text wrap; the caption above
    // keeps its default.
    _detailsLabel->setNumberOfLines(0);
    _detailsLabel->setFont(_detailsLabelFont);
    _detailsLabel->setText(_detailsLabelText);
    addSubview(_detailsLabel);

    updateIndicators();
    // Set only after the labels and the indicator exist: from here on propertyChanged passes
    // changes to applyChange, which uses the labels without a null check.
    _observing = true;

    // The notification block holds the HUD weakly, so the block itself does not keep it alive.
    std::weak_ptr<HDProgressHUD> weakSelf = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
    NSNotificationCenter::defaultCenter()->addObserver(
        shared_from_this(),
        [weakSelf](const NSNotification&) {
            if (auto self = weakSelf.lock())
                self->deviceOrientationDidChange();
        },
        UIDeviceOrientationDidChangeNotification);
}

HDProgressHUD::~HDProgressHUD() { NSNotificationCenter::defaultCenter()->removeObserver(this); }

// Showing and hiding.

void HDProgressHUD::show(bool animated)
{
    _useAnimation = animated;
    // A hide still pending from an earlier showing must not end this one.
    if (_minShowTimer) {
        _minShowTimer->invalidate();
        _minShowTimer = nullptr;
    }
    // Drops hides queued by hideAfterDelay, so a delayed hide must be requested after the show it
    // is meant to end.
    cancelPreviousPerformRequests(this);
    _hiding = false;
    ++_showGeneration;
    float grace = graceTime();
    // With a grace time nothing becomes visible yet. A HUD not shown before has no _showStarted
    // until the timer fires, so a hide in that interval skips both the minimum time and the
    // animation.
    if (grace > 0) {
        std::weak_ptr<HDProgressHUD> weakSelf = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
        _graceTimer = VirtualTimer::scheduledTimer(grace, false, [weakSelf](VirtualTimer&) {
            if (auto self = weakSelf.lock())
                self->handleGraceTimer();
        });
        return;
    }
    setNeedsDisplay();
    showUsingAnimation(_useAnimation);
}

void HDProgressHUD::handleGraceTimer()
{
    // Only a running task shows the HUD once the grace time is over.
    if (taskInProgress()) {
        setNeedsDisplay();
        showUsingAnimation(_useAnimation);
    }
}

// Makes the HUD visible and records the start that the minimum show time is measured from. The
// zoom's starting scale is set outside the animation block so that it applies at once; only the
// way back to the plain rotation is animated. Zoom-in grows from 0.5 to 1, zoom-out shrinks from
// 1.5 to 1.
void HDProgressHUD::showUsingAnimation(bool animated)
{
    setHidden(false);
    int type = animationType();
    if (animated && type == HDProgressHUDAnimationZoomIn)
        setTransform(CGAffineTransformConcat(_rotationTransform, CGAffineTransformMakeScale(0.5, 0.5)));
    else if (animated && type == HDProgressHUDAnimationZoomOut)
        setTransform(CGAffineTransformConcat(_rotationTransform, CGAffineTransformMakeScale(1.5, 1.5)));
    _showStarted = VirtualClock::shared().now();
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kAnimationDuration);
        setAlpha(1);
        if (type == HDProgressHUDAnimationZoomIn || type == HDProgressHUDAnimationZoomOut)
            setTransform(_rotationTransform);
        UIView::commitAnimations();
    } else {
        setAlpha(1);
    }
}

void HDProgressHUD::hide(bool animated)
{
    // Already on its way out: one end, one completion, one delegate call.
    if (_hiding)
        return;
    // Set before the minimum time is checked, so the HUD counts as hiding while it waits and a
    // second hide starts no second timer.
    _hiding = true;
    _useAnimation = animated;
    float minimum = minShowTime();
    if (minimum > 0 && _showStarted) {
        // Only the rest of the minimum is waited for. With a minimum of 2 seconds and a hide after
        // 0.5, the timer runs 1.5 seconds; a hide after 3 seconds goes ahead at once.
        double shown = VirtualClock::shared().now() - *_showStarted;
        if (shown < minimum) {
            std::weak_ptr<HDProgressHUD> weakSelf = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
            _minShowTimer = VirtualTimer::scheduledTimer(minimum - shown, false, [weakSelf](VirtualTimer&) {
                if (auto self = weakSelf.lock())
                    self->handleMinShowTimer();
            });
            return;
        }
    }
    hideUsingAnimation(_useAnimation);
}

// Goes straight to hideUsingAnimation, because hide() would return early with _hiding already set.
void HDProgressHUD::handleMinShowTimer()
{
    _minShowTimer = nullptr;
    hideUsingAnimation(_useAnimation);
}

// Queued under this object's pointer, which is what lets show() cancel it. When it fires it calls
// the ordinary hide, so the minimum show time still applies.
void HDProgressHUD::hideAfterDelay(bool animated, double delay)
{
    std::weak_ptr<HDProgressHUD> weakSelf = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
    performAfterDelay(this, delay, [weakSelf, animated] {
        if (auto self = weakSelf.lock())
            self->hide(animated);
    });
}

// Without an animation, or when the HUD never appeared, it ends at once through done(). Otherwise
// zoom-in leaves by growing to 1.5 and zoom-out by shrinking to 0.5, and done() follows when the
// animation completes. The changes block captures by reference, so it has to run before
// animateWithDuration returns.
void HDProgressHUD::hideUsingAnimation(bool animated)
{
    if (animated && _showStarted) {
        auto self = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
        // If this hide starts at generation 1 and a show during the animation raises it to 2, the
        // completion sees the mismatch and skips done(), which would otherwise hide the new
        // showing.
        unsigned generation = _showGeneration;
        UIView::animateWithDuration(
            kAnimationDuration,
            [&] {
                int type = animationType();
                if (type == HDProgressHUDAnimationZoomIn)
                    setTransform(CGAffineTransformConcat(_rotationTransform, CGAffineTransformMakeScale(1.5, 1.5)));
                else if (type == HDProgressHUDAnimationZoomOut)
                    setTransform(CGAffineTransformConcat(_rotationTransform, CGAffineTransformMakeScale(0.5, 0.5)));
                // UIKit hit testing passes over views with an alpha below 0.01. Stopping at 0.02
                // keeps the HUD covering the host's controls during the fade; done() then sets 0.
                setAlpha(0.02f);
            },
            [self, generation](bool) {
                if (self->_showGeneration == generation)
                    self->done();
            });
    } else {
        setAlpha(0);
        done();
    }
    // The showing is over as soon as the hide begins, so showStarted() reads 0 during the fade.
    _showStarted.reset();
}

// The single end of a hide. The HUD is out of sight, and removed if so asked, before the
// completion block and then the delegate are called.
void HDProgressHUD::done()
{
    // Removal from the superview may drop the last outside reference; this one keeps the object
    // alive through the callbacks below.
    auto keep = shared_from_this();
    _hiding = false;
    setAlpha(0);
    setHidden(true);
    if (removeFromSuperViewOnHide())
        removeFromSuperview();
    Block completion;
    {
        // The block is taken out under the lock, so it runs once, but called after the lock is
        // released: the mutex is not recursive, and a block that used a HUD property would
        // deadlock.
        std::lock_guard lock(_propertyLock);
        completion = std::move(_completionBlock);
        _completionBlock = nullptr;
    }
    if (completion)
        completion();
    if (auto listener = delegate())
        listener->hudWasHidden(this);
}

// Tasks.

void HDProgressHUD::showWhileExecuting(Selector method, std::shared_ptr<Object> target, std::shared_ptr<Object> object, bool animated)
{
    _methodForExecution = method;
    _targetForExecution = target;
    _objectForExecution = object;
    // Set before the show, because handleGraceTimer shows the HUD only if a task is still running
    // by then.
    setTaskInProgress(true);
    auto self = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
    // The thread holds the HUD strongly, so it outlives the task even if its host lets it go.
    NSThread::detachNewThread([self, method = std::move(method), target = std::move(target), object = std::move(object)]() mutable {
        if (method)
            method(target.get(), object);
        // The thread drops its references before posting cleanUp, leaving the HUD's own copies to
        // be released on the main thread.
        target = nullptr;
        object = nullptr;
        NSThread::performBlockOnMainThread([self] { self->cleanUp(); }, false);
    });
    show(animated);
}

// The completion is stored as the HUD's completion block, so it runs when the hide has finished,
// not when the task returns. An empty completion clears one set earlier, and a null queue means
// the global one.
void HDProgressHUD::showAnimated(bool animated, Block block, std::shared_ptr<DispatchQueue> queue, Block completion)
{
    setTaskInProgress(true);
    setCompletionBlock(std::move(completion));
    auto self = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
    if (!queue)
        queue = DispatchQueue::global();
    queue->async([self, block = std::move(block)] {
        if (block)
            block();
        // Posted to the main queue, so with a call from the main thread even a very short task
        // cannot hide the HUD before the show below has run.
        DispatchQueue::main()->async([self] { self->cleanUp(); });
    });
    show(animated);
}

void HDProgressHUD::cleanUp()
{
    // Cleared before hiding, so that a grace timer still to fire finds no running task and leaves
    // the HUD hidden.
    setTaskInProgress(false);
    _methodForExecution = nullptr;
    _targetForExecution = nullptr;
    _objectForExecution = nullptr;
    hide(_useAnimation);
}

// Properties: stored under the lock, applied on the main thread.

template <typename T>
void HDProgressHUD::set(const std::string& key, T& field, T value)
{
    // The change notices are sent outside the lock, so an observer can read properties without
    // deadlocking.
    willChangeValueForKey(key);
    {
        std::lock_guard lock(_propertyLock);
        field = std::move(value);
    }
    didChangeValueForKey(key);
    propertyChanged(key);
}

// Copies the field while the lock is held, so a caller never sees a half-written string or
// pointer. It must not be called with the lock already held.
template <typename T>
T HDProgressHUD::get(const T& field) const
{
    std::lock_guard lock(_propertyLock);
    return field;
}

void HDProgressHUD::propertyChanged(const std::string& key)
{
    // Other keys, such as margin or opacity, are just stored: they trigger no layout or redraw
    // here and take effect when next read.
    static const char* const observed[] = { "mode", "customView", "labelText", "labelFont", "detailsLabelText", "detailsLabelFont", "progress" };
    if (!_observing || std::find(std::begin(observed), std::end(observed), key) == std::end(observed))
        return;
    if (NSThread::isMainThread()) {
        applyChange(key);
        return;
    }
    // The posted block owns the HUD, which therefore lives until the change is applied. It carries
    // only the key, and applyChange reads the value then current, so queued changes settle on the
    // newest one.
    auto self = std::static_pointer_cast<HDProgressHUD>(shared_from_this());
    DispatchQueue::main()->async([self, key] { self->applyChange(key); });
}

void HDProgressHUD::applyChange(const std::string& key)
{
    if (key == "mode" || key == "customView") {
        updateIndicators();
    } else if (key == "labelText") {
        _label->setText(labelText());
    } else if (key == "labelFont") {
        _label->setFont(labelFont());
    } else if (key == "detailsLabelText") {
        _detailsLabel->setText(detailsLabelText());
    } else if (key == "detailsLabelFont") {
        _detailsLabel->setFont(detailsLabelFont());
    } else if (key == "progress") {
        // Progress goes only to an indicator that can show it; with others it just stays stored.
        // The return skips the layout pass, since progress does not alter any size.
        if (auto round = std::dynamic_pointer_cast<HDRoundProgressView>(_indicator))
            round->setProgress(progress());
        else if (auto bar = std::dynamic_pointer_cast<HDBarProgressView>(_indicator))
            bar->setProgress(progress());
        return;
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void HDProgressHUD::updateIndicators()
{
    int current = mode();
    // Swaps the indicator: the old one leaves the view tree before the new one is added, and null
    // leaves the HUD without one.
    auto replace = [&](std::shared_ptr<UIView> indicator) {
        if (_indicator)
            _indicator->removeFromSuperview();
        _indicator = std::move(indicator);
        if (_indicator)
            addSubview(_indicator);
    };
    switch (current) {
    case HDProgressHUDModeIndeterminate:
        // A spinner already in place is kept, so setting the mode again does not restart it.
        if (!std::dynamic_pointer_cast<UIActivityIndicatorView>(_indicator)) {
            auto spinner = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleWhiteLarge);
            spinner->startAnimating();
            replace(spinner);
        }
        break;
    case HDProgressHUDModeDeterminate:
    case HDProgressHUDModeAnnularDeterminate: {
        if (!std::dynamic_pointer_cast<HDRoundProgressView>(_indicator)) {
            // A new indicator shows the progress already set, not 0 until the next change.
            auto round = HDRoundProgressView::make();
            round->setProgress(progress());
            replace(round);
        }
        // Nothing turns the ring back into a pie: a view kept from the annular mode stays a ring.
        if (current == HDProgressHUDModeAnnularDeterminate)
            std::static_pointer_cast<HDRoundProgressView>(_indicator)->setAnnular(true);
        break;
    }
    case HDProgressHUDModeDeterminateHorizontalBar: {
        auto bar = HDBarProgressView::make();
        bar->setProgress(progress());
        replace(bar);
        break;
    }
    case HDProgressHUDModeCustomView: {
        auto custom = customView();
        // A custom view already in place stays put; a null one removes the old indicator.
        if (custom != _indicator)
            replace(custom);
        break;
    }
    case HDProgressHUDModeText:
        replace(nullptr);
        break;
    // An unknown mode value leaves the current indicator alone.
    default:
        break;
    }
}

HDProgressHUD::Block HDProgressHUD::completionBlock() const { return get(_completionBlock); }
void HDProgressHUD::setCompletionBlock(Block block) { set("completionBlock", _completionBlock, std::move(block)); }
int HDProgressHUD::mode() const { return get(_mode); }
void HDProgressHUD::setMode(int mode) { set("mode", _mode, mode); }
int HDProgressHUD::animationType() const { return get(_animationType); }
void HDProgressHUD::setAnimationType(int type) { set("animationType", _animationType, type); }
std::shared_ptr<UIView> HDProgressHUD::customView() const { return get(_customView); }
void HDProgressHUD::setCustomView(std::shared_ptr<UIView> view) { set("customView", _customView, std::move(view)); }
// The weak reference is copied under the lock and locked afterwards; the result is null once the
// delegate is gone.
std::shared_ptr<HDProgressHUDDelegate> HDProgressHUD::delegate() const { return get(_delegate).lock(); }
void HDProgressHUD::setDelegate(std::weak_ptr<HDProgressHUDDelegate> delegate) { set("delegate", _delegate, std::move(delegate)); }
std::string HDProgressHUD::labelText() const { return get(_labelText); }
void HDProgressHUD::setLabelText(std::string text) { set("labelText", _labelText, std::move(text)); }
std::string HDProgressHUD::detailsLabelText() const { return get(_detailsLabelText); }
void HDProgressHUD::setDetailsLabelText(std::string text) { set("detailsLabelText", _detailsLabelText, std::move(text)); }
float HDProgressHUD::opacity() const { return get(_opacity); }
void HDProgressHUD::setOpacity(float opacity) { set("opacity", _opacity, opacity); }
std::shared_ptr<UIColor> HDProgressHUD::color() const { return get(_color); }
void HDProgressHUD::setColor(std::shared_ptr<UIColor> color) { set("color", _color, std::move(color)); }
float HDProgressHUD::xOffset() const { return get(_xOffset); }
void HDProgressHUD::setXOffset(float offset) { set("xOffset", _xOffset, offset); }
float HDProgressHUD::yOffset() const { return get(_yOffset); }
void HDProgressHUD::setYOffset(float offset) { set("yOffset", _yOffset, offset); }
float HDProgressHUD::margin() const { return get(_margin); }
void HDProgressHUD::setMargin(float margin) { set("margin", _margin, margin); }
bool HDProgressHUD::dimBackground() const { return get(_dimBackground); }
void HDProgressHUD::setDimBackground(bool dim) { set("dimBackground", _dimBackground, dim); }
float HDProgressHUD::graceTime() const { return get(_graceTime); }
void HDProgressHUD::setGraceTime(float seconds) { set("graceTime", _graceTime, seconds); }
float HDProgressHUD::minShowTime() const { return get(_minShowTime); }
void HDProgressHUD::setMinShowTime(float seconds) { set("minShowTime", _minShowTime, seconds); }
bool HDProgressHUD::taskInProgress() const { return get(_taskInProgress); }
void HDProgressHUD::setTaskInProgress(bool inProgress) { set("taskInProgress", _taskInProgress, inProgress); }
bool HDProgressHUD::removeFromSuperViewOnHide() const { return get(_removeFromSuperViewOnHide); }
void HDProgressHUD::setRemoveFromSuperViewOnHide(bool remove) { set("removeFromSuperViewOnHide", _removeFromSuperViewOnHide, remove); }
std::shared_ptr<UIFont> HDProgressHUD::labelFont() const { return get(_labelFont); }
void HDProgressHUD::setLabelFont(std::shared_ptr<UIFont> font) { set("labelFont", _labelFont, std::move(font)); }
std::shared_ptr<UIFont> HDProgressHUD::detailsLabelFont() const { return get(_detailsLabelFont); }
void HDProgressHUD::setDetailsLabelFont(std::shared_ptr<UIFont> font) { set("detailsLabelFont", _detailsLabelFont, std::move(font)); }
float HDProgressHUD::progress() const { return get(_progress); }
// The value goes through HDClampedProgress before it is stored, so the getter and the indicator
// work with the same number.
void HDProgressHUD::setProgress(float progress)
{
    set("progress", _progress, HDClampedProgress(progress));
}
CGSize HDProgressHUD::minSize() const { return get(_minSize); }
void HDProgressHUD::setMinSize(CGSize size) { set("minSize", _minSize, size); }
bool HDProgressHUD::isSquare() const { return get(_square); }
void HDProgressHUD::setSquare(bool square) { set("square", _square, square); }

Value HDProgressHUD::valueForKey(const std::string& key) const
{
    if (key == "mode")
        return Value(int64_t(mode()));
    if (key == "labelText")
        return Value(labelText());
    if (key == "detailsLabelText")
        return Value(detailsLabelText());
    if (key == "progress")
        return Value(double(progress()));
    return UIView::valueForKey(key);
}

// Layout and drawing.

void HDProgressHUD::layoutSubviews()
{
    // Measures the parts, places them as a centred column and stores the box size. On a 320 by 480
    // host with margin 20, a 40 by 40 indicator and a 100 by 20 caption give 100 by 64 with the
    // gap, and a box of 140 by 104 with margins. The column starts at round((480 - 104) / 2) + 20
    // = 208, the caption at 208 + 40 + 4 = 252.
    UIView::layoutSubviews();
    if (auto host = superview())
        setFrame(host->bounds());
    CGRect b = bounds();
    CGFloat margin = this->margin();
    // Four margins: one on each side inside the box and one on each side between the box and the
    // host's edge. With width 320 and margin 20, 240 is left for content.
    CGFloat maxWidth = b.size.width - 4 * margin;
    CGSize total { 0, 0 };

    CGRect indicatorFrame = _indicator ? _indicator->bounds() : CGRectZero;
    indicatorFrame.size.width = std::min(indicatorFrame.size.width, maxWidth);
    total.width = std::max(total.width, indicatorFrame.size.width);
    total.height += indicatorFrame.size.height;

    CGSize labelSize = _label->text().empty() ? CGSize { 0, 0 } : sizeWithFont(_label->text(), _label->font());
    labelSize.width = std::min(labelSize.width, maxWidth);
    total.width = std::max(total.width, labelSize.width);
    total.height += labelSize.height;
    if (labelSize.height > 0 && indicatorFrame.size.height > 0)
        total.height += kPadding;

    // Height left for the details after the parts above, their gap and the four margins: 480 - 64
    // - 4 - 80 = 332 in the example above.
    CGFloat remainingHeight = b.size.height - total.height - kPadding - 4 * margin;
    CGSize detailsSize = _detailsLabel->text().empty()
        ? CGSize { 0, 0 }
        : sizeWithFont(_detailsLabel->text(), _detailsLabel->font(), { maxWidth, remainingHeight }, _detailsLabel->lineBreakMode());
    total.width = std::max(total.width, detailsSize.width);
    total.height += detailsSize.height;
    if (detailsSize.height > 0 && (indicatorFrame.size.height > 0 || labelSize.height > 0))
        total.height += kPadding;

    total.width += 2 * margin;
    total.height += 2 * margin;

    float xOffset = this->xOffset(), yOffset = this->yOffset();
    CGFloat y = std::round((b.size.height - total.height) / 2) + margin + yOffset;
    // Rounds to whole points before the offset is added, as box() does, so content and box shift
    // together.
    auto centred = [&](CGFloat width) { return std::round((b.size.width - width) / 2) + xOffset; };
    indicatorFrame.origin = { centred(indicatorFrame.size.width), y };
    if (_indicator)
        _indicator->setFrame(indicatorFrame);
    y += indicatorFrame.size.height;
    if (labelSize.height > 0 && indicatorFrame.size.height > 0)
        y += kPadding;
    _label->setFrame({ { centred(labelSize.width), y }, labelSize });
    y += labelSize.height;
    if (detailsSize.height > 0 && (indicatorFrame.size.height > 0 || labelSize.height > 0))
        y += kPadding;
    _detailsLabel->setFrame({ { centred(detailsSize.width), y }, detailsSize });

    // Each side grows only if it still leaves a margin to the host's edges, so the box may stay
    // oblong. A 300 by 100 box on a 480 by 320 host with margin 20 keeps its height, as 300
    // exceeds 280.
    if (isSquare()) {
        CGFloat larger = std::max(total.width, total.height);
        if (larger <= b.size.width - 2 * margin)
            total.width = larger;
        if (larger <= b.size.height - 2 * margin)
            total.height = larger;
    }
    // Applied last, so the minimum wins over the square rule. The content is already placed and
    // stays centred, since the box grows evenly about the same middle.
    CGSize least = minSize();
    total.width = std::max(total.width, least.width);
    total.height = std::max(total.height, least.height);
    _size = total;
}

CGRect HDProgressHUD::box() const
{
    CGRect b = bounds();
    return { { std::round((b.size.width - _size.width) / 2) + xOffset(), std::round((b.size.height - _size.height) / 2) + yOffset() }, _size };
}

// Without the dimmed background only the box is drawn, and the indicator and labels are laid out
// inside it; a margin's width around them is left for anything reaching a little further. A
// custom view is known to draw inside its frame only when it is a plain view or a picture
// filling its frame.
std::optional<CGRect> HDProgressHUD::drawingArea() const
{
    // The dimming gradient covers the whole host, so no smaller area can be given.
    if (dimBackground())
        return std::nullopt;
    auto insideItsFrame = [](const UIView& view) {
        // Compares exact types and does not use a cast: a subclass could override its drawing and
        // paint outside its frame.
        const std::type_info& type = typeid(view);
        if (type != typeid(UILabel) && type != typeid(UIActivityIndicatorView) && type != typeid(HDRoundProgressView) && type != typeid(HDBarProgressView))
            return drawsOnlyInsideBounds(view);
        // The HUD's own kinds draw inside their frames, contents included, when nothing is in them.
        const CALayer& layer = *view.layer();
        return view.subviews().empty() && layer.sublayers().empty() && !(layer.shadowOpacity() > 0);
    };
    CGRect area = box();
    for (const auto& subview : subviews()) {
        if (!insideItsFrame(*subview))
            return std::nullopt;
        // Maps the bounds through the layer's transform, so a scaled or turned subview counts
        // where it really appears.
        area = CGRectUnion(area, CGRectApplyAffineTransform(subview->bounds(), subview->layer()->transformToSuperlayer()));
    }
    // A negative inset enlarges: with margin 20, a 140 by 104 area becomes 180 by 144.
    return CGRectInset(area, -margin(), -margin());
}

void HDProgressHUD::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGRect b = bounds();
    if (dimBackground()) {
        // Black from fully clear at the centre to 0.75 opaque at the radius. The draw option
        // carries the last colour on past the radius, so the far ends of a long host are shaded
        // too.
        auto gradient = CGGradient::withColorComponents({ 0, 0, 0, 0, 0, 0, 0, 0.75 }, { 0, 1 });
        CGPoint centre { b.size.width / 2, b.size.height / 2 };
        CGFloat radius = std::min(b.size.width, b.size.height);
        context->drawRadialGradient(gradient, centre, 0, centre, radius, kCGGradientDrawsAfterEndLocation);
    }
    // A set colour replaces the default black entirely, and opacity then has no effect.
    if (auto fill = color())
        context->setFillColorWithColor(fill->CGColor());
    else
        context->setGrayFillColor(0, opacity());

    CGRect box = this->box();
    const CGFloat radius = 10;
    context->beginPath();
    // Starts on the top edge just past the left corner and goes round by way of the top right.
    // Each arc is joined to the previous point by a straight line, which forms the sides.
    context->moveToPoint(CGRectGetMinX(box) + radius, CGRectGetMinY(box));
    context->addArc(CGRectGetMaxX(box) - radius, CGRectGetMinY(box) + radius, radius, 3 * M_PI / 2, 0, 0);
    context->addArc(CGRectGetMaxX(box) - radius, CGRectGetMaxY(box) - radius, radius, 0, M_PI / 2, 0);
    context->addArc(CGRectGetMinX(box) + radius, CGRectGetMaxY(box) - radius, radius, M_PI / 2, M_PI, 0);
    context->addArc(CGRectGetMinX(box) + radius, CGRectGetMinY(box) + radius, radius, M_PI, 3 * M_PI / 2, 0);
    context->closePath();
    context->fillPath();
}

// Orientation.

void HDProgressHUD::didMoveToSuperview()
{
    UIView::didMoveToSuperview();
    // Only a HUD placed directly in a window turns itself. On removal the superview is null, so
    // nothing happens.
    if (std::dynamic_pointer_cast<UIWindow>(superview()))
        setTransformForCurrentOrientation(false);
}

void HDProgressHUD::deviceOrientationDidChange()
{
    auto host = superview();
    if (!host)
        return;
    if (std::dynamic_pointer_cast<UIWindow>(host)) {
        setTransformForCurrentOrientation(true);
    } else {
        setBounds(host->bounds());
        setNeedsDisplay();
    }
}

void HDProgressHUD::setTransformForCurrentOrientation(bool animated)
{
    if (auto host = superview()) {
        // Starts again from the host's own size each time; otherwise the landscape swap below
        // would act on bounds already swapped by an earlier turn.
        setBounds(host->bounds());
        setNeedsDisplay();
    }
    auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
    CGFloat angle = 0;
    if (orientation == UIInterfaceOrientationPortraitUpsideDown) {
        angle = M_PI;
    } else if (orientation == UIInterfaceOrientationLandscapeRight || orientation == UIInterfaceOrientationLandscapeLeft) {
        angle = orientation == UIInterfaceOrientationLandscapeRight ? M_PI / 2 : -M_PI / 2;
        CGRect b = bounds();
        // A quarter turn exchanges the sides: for a 320 by 480 window the bounds become 480 by
        // 320, which cover the window again once rotated.
        setBounds({ 0, 0, b.size.height, b.size.width });
    }
    // Kept apart from the view's transform, so the zoom animations can scale on top of the
    // rotation and come back to it.
    _rotationTransform = CGAffineTransformMakeRotation(angle);
    // Only the rotation is animated; the new bounds were set before the block and apply at once.
    if (animated)
        UIView::beginAnimations();
    setTransform(_rotationTransform);
    if (animated)
        UIView::commitAnimations();
}
