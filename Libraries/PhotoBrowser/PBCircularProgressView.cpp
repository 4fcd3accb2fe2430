/*
 * Draws progress as a ring and animates it. The view's setters store into its layer and mark it
 * for redraw, and drawInContext() reads the values back, so the ring's look is held in the layer
 * alone. Sweep and spin are separate keyed animations: the sweep changes the drawn progress, the
 * spin rotates the whole layer. Setting a progress ends both, and the view itself remembers only
 * the spin's state and duration.
 */
#include "Libraries/PhotoBrowser/PBCircularProgressView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

const std::string kProgressKey = "progress";
const std::string kIndeterminateKey = "indeterminateAnimation";

// NaN would pass through std::clamp unchanged, because comparisons with it are false, so it is
// mapped to 0 first.
float clamped(float value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0f, 1.0f); }

} // namespace

std::shared_ptr<PBCircularProgressView> PBCircularProgressView::make(CGRect frame)
{
    auto view = std::shared_ptr<PBCircularProgressView>(new PBCircularProgressView());
    view->initWithFrame(frame);
    return view;
}

void PBCircularProgressView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    auto& ring = circularProgressLayer();
    ring.setTrackTintColor(UIColor::colorWithWhite(1, 0.3));
    ring.setProgressTintColor(UIColor::whiteColor());
    ring.setThicknessRatio(0.3f);
    ring.setRoundedCorners(0);
    ring.setClockwiseProgress(1);
    ring.setProgress(0);
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
}

void PBCircularProgressView::setTrackTintColor(std::shared_ptr<UIColor> color)
{
    circularProgressLayer().setTrackTintColor(std::move(color));
    layer()->setNeedsDisplay();
}

void PBCircularProgressView::setProgressTintColor(std::shared_ptr<UIColor> color)
{
    circularProgressLayer().setProgressTintColor(std::move(color));
    layer()->setNeedsDisplay();
}

void PBCircularProgressView::setRoundedCorners(long rounded)
{
    circularProgressLayer().setRoundedCorners(rounded);
    layer()->setNeedsDisplay();
}

void PBCircularProgressView::setThicknessRatio(float ratio)
{
    circularProgressLayer().setThicknessRatio(clamped(ratio));
    layer()->setNeedsDisplay();
}

void PBCircularProgressView::setClockwiseProgress(long clockwise)
{
    circularProgressLayer().setClockwiseProgress(clockwise);
    layer()->setNeedsDisplay();
}

// Stops any spin or sweep before reading the model value, so a new sweep starts from the last
// progress set, even if the previous sweep was still running. The duration is the distance in
// seconds: from 0.2 to 0.7 takes 0.5 s.
void PBCircularProgressView::setProgress(float progress, bool animated)
{
    layer()->removeAnimationForKey(kIndeterminateKey);
    layer()->removeAnimationForKey(kProgressKey);
    _indeterminate = 0;
    float current = this->progress();
    float value = clamped(progress);
    if (animated) {
        auto animation = CABasicAnimation::animationWithKeyPath(kProgressKey);
        animation->setDuration(std::fabs(current - value));
        animation->setFromValue(current);
        animation->setToValue(value);
        animation->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
        layer()->addAnimation(animation, kProgressKey);
    } else {
        layer()->setNeedsDisplay();
    }
    // The animation affects only what is drawn. With the model already at the target, the ring
    // stays there once the animation is gone.
    circularProgressLayer().setProgress(value);
}

void PBCircularProgressView::setIndeterminate(long indeterminate)
{
    // Stored before the early returns, so the getter gives the last value set whichever path is
    // taken.
    _indeterminate = indeterminate;
    if (indeterminate == 0) {
        layer()->removeAnimationForKey(kIndeterminateKey);
        return;
    }
    // A spin under way is left alone, so repeated calls do not make it jump back to its start.
    // Direction and duration are read only when a new spin is added.
    if (layer()->animationForKey(kIndeterminateKey))
        return;
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation");
    // A by-value of one full turn makes the end of a repeat meet the start of the next without a
    // visible step.
    spin->setByValue(indeterminate > 0 ? 2 * M_PI : -2 * M_PI);
    spin->setDuration(_indeterminateDuration);
    spin->setRepeatCount(HUGE_VALF);
    layer()->addAnimation(spin, kIndeterminateKey);
}

void PBCircularProgressView::didMoveToWindow()
{
    // Entering a window takes the screen's scale, so the ring is drawn at its resolution; leaving
    // one keeps the scale it had.
    layer()->setContentsScale(window() ? UIScreen::mainScreen()->scale() : layer()->contentsScale());
    layer()->setNeedsDisplay();
}

void PBCircularProgressLayer::drawInContext(CGContext& context) const
{
    CGFloat w = bounds().size.width, h = bounds().size.height;
    CGPoint centre { w / 2, h / 2 };
    CGFloat radius = std::min(w, h) / 2;
    float thickness = thicknessRatio();
    bool clockwise = clockwiseProgress() != 0;
    // While "progress" animates the ring is drawn at its value on the UI clock.
    float p = std::min(float(presentationValueForKey("progress")), 1.0f - FLT_EPSILON);
    // p is held just below 1 because at exactly 1 the arc would end where it starts and could come
    // out empty. Angles run from the right with y pointing down, so 3π/2 is the top. A quarter
    // gives π/2 - π/2 = 0 clockwise, the right side, and 3π/2 - π/2 = π the other way, the left
    // side.
    double turn = double(p) * 2 * M_PI;
    float angle = float(clockwise ? turn - M_PI_2 : 3 * M_PI_2 - turn);

    context.saveGState();
    // The hole is cut by clipping to the ring (even-odd), not by clearing: the view draws straight
    // into its window's picture, where clearing would punch through whatever lies beneath.
    CGFloat inner = radius * (1 - thickness);
    context.beginPath();
    context.addEllipseInRect(CGRectMake(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius));
    // A thickness of 1 leaves no hole: the clip is then the full disc and the progress a plain pie
    // wedge.
    if (inner > 0)
        context.addEllipseInRect(CGRectMake(centre.x - inner, centre.y - inner, 2 * inner, 2 * inner));
    context.eoClip();
    context.setFillColorWithColor((_trackTintColor ? _trackTintColor : UIColor::clearColor())->CGColor());
    context.beginPath();
    context.moveToPoint(centre.x, centre.y);
    context.addArc(centre.x, centre.y, radius, 2 * M_PI, 0, 1);
    context.closePath();
    context.fillPath();

    if (p > 0) {
        context.setFillColorWithColor((_progressTintColor ? _progressTintColor : UIColor::clearColor())->CGColor());
        context.beginPath();
        context.moveToPoint(centre.x, centre.y);
        context.addArc(centre.x, centre.y, radius, 3 * M_PI_2, angle, clockwise ? 0 : 1);
        context.closePath();
        context.fillPath();
        if (roundedCorners()) {
            // Both caps sit on the middle of the ring, around the real centre (a layer that is not
            // square keeps them on its ring too).
            CGFloat cap = thickness * radius;
            // With radius 20 and thickness 0.3 the ring spans 14 to 20, so a cap is 6 across and
            // centred at 17.
            CGFloat ringRadius = radius * (1 - thickness / 2);
            context.fillEllipseInRect(CGRectMake(centre.x - cap / 2, centre.y - ringRadius - cap / 2, cap, cap));
            context.fillEllipseInRect(CGRectMake(centre.x + ringRadius * std::cos(angle) - cap / 2,
                centre.y + ringRadius * std::sin(angle) - cap / 2, cap, cap));
        }
    }

    // Lifts the ring clip too, which would otherwise limit whatever is drawn next in this context.
    context.restoreGState();
}
