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
    _trackTintColor = UIColor::colorWithWhite(1, 0.3);
    _progressTintColor = UIColor::whiteColor();
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
}

void PBCircularProgressView::setTrackTintColor(std::shared_ptr<UIColor> color)
{
    _trackTintColor = std::move(color);
    setNeedsDisplay();
}

void PBCircularProgressView::setProgressTintColor(std::shared_ptr<UIColor> color)
{
    _progressTintColor = std::move(color);
    setNeedsDisplay();
}

void PBCircularProgressView::setRoundedCorners(long rounded)
{
    _roundedCorners = rounded;
    setNeedsDisplay();
}

void PBCircularProgressView::setThicknessRatio(float ratio)
{
    _thicknessRatio = clamped(ratio);
    setNeedsDisplay();
}

void PBCircularProgressView::setClockwiseProgress(long clockwise)
{
    _clockwiseProgress = clockwise;
    setNeedsDisplay();
}

void PBCircularProgressView::setProgress(float progress, bool animated)
{
    layer()->removeAnimationForKey(kIndeterminateKey);
    layer()->removeAnimationForKey(kProgressKey);
    _indeterminate = 0;
    float value = clamped(progress);
    if (animated) {
        auto animation = CABasicAnimation::animationWithKeyPath(kProgressKey);
        animation->setDuration(std::fabs(_progress - value));
        animation->setFromValue(_progress);
        animation->setToValue(value);
        animation->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
        layer()->addAnimation(animation, kProgressKey);
    }
    _progress = value;
    setNeedsDisplay();
}

void PBCircularProgressView::setIndeterminate(long indeterminate)
{
    _indeterminate = indeterminate;
    if (indeterminate == 0) {
        layer()->removeAnimationForKey(kIndeterminateKey);
        return;
    }
    if (layer()->animationForKey(kIndeterminateKey))
        return;
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation");
    spin->setByValue(indeterminate > 0 ? 2 * M_PI : -2 * M_PI);
    spin->setDuration(_indeterminateDuration);
    spin->setRepeatCount(HUGE_VALF);
    layer()->addAnimation(spin, kIndeterminateKey);
}

void PBCircularProgressView::didMoveToWindow()
{
    layer()->setContentsScale(window() ? UIScreen::mainScreen()->scale() : layer()->contentsScale());
    setNeedsDisplay();
}

void PBCircularProgressView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGFloat w = bounds().size.width, h = bounds().size.height;
    CGPoint centre { w / 2, h / 2 };
    CGFloat radius = std::min(w, h) / 2;
    float p = std::min(_progress, 1.0f - FLT_EPSILON);
    double turn = double(p) * 2 * M_PI;
    float angle = float(_clockwiseProgress ? turn - M_PI_2 : 3 * M_PI_2 - turn);

    context->saveGState();
    // The hole is cut by clipping to the ring (even-odd), not by clearing: the view draws straight
    // into its window's picture, where clearing would punch through whatever lies beneath.
    CGFloat inner = radius * (1 - _thicknessRatio);
    context->beginPath();
    context->addEllipseInRect(CGRectMake(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius));
    if (inner > 0)
        context->addEllipseInRect(CGRectMake(centre.x - inner, centre.y - inner, 2 * inner, 2 * inner));
    context->eoClip();
    context->setFillColorWithColor((_trackTintColor ? _trackTintColor : UIColor::clearColor())->CGColor());
    context->beginPath();
    context->moveToPoint(centre.x, centre.y);
    context->addArc(centre.x, centre.y, radius, 2 * M_PI, 0, 1);
    context->closePath();
    context->fillPath();

    if (p > 0) {
        context->setFillColorWithColor((_progressTintColor ? _progressTintColor : UIColor::clearColor())->CGColor());
        context->beginPath();
        context->moveToPoint(centre.x, centre.y);
        context->addArc(centre.x, centre.y, radius, 3 * M_PI_2, angle, _clockwiseProgress ? 0 : 1);
        context->closePath();
        context->fillPath();
        if (_roundedCorners) {
            // Both caps sit on the middle of the ring, around the real centre (a layer that is not
            // square keeps them on its ring too).
            CGFloat cap = _thicknessRatio * radius;
            CGFloat ringRadius = radius * (1 - _thicknessRatio / 2);
            context->fillEllipseInRect(CGRectMake(centre.x - cap / 2, centre.y - ringRadius - cap / 2, cap, cap));
            context->fillEllipseInRect(CGRectMake(centre.x + ringRadius * std::cos(angle) - cap / 2,
                centre.y + ringRadius * std::sin(angle) - cap / 2, cap, cap));
        }
    }

    context->restoreGState();
}
