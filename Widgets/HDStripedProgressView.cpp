/*
 * Draws a rounded progress bar that moves towards its target in small steps and can scroll a
 * pattern along its fill. Two repeating timers drive it: one steps _progress, the other steps
 * _offset, and both ask for a redraw, so the drawing code only reads what the ticks left behind.
 * Drawing goes from the track to the fill, its pattern, the outline and the optional text. The
 * track must come first, because it leaves the rounded clip that confines the rest.
 */
#include "Widgets/HDStripedProgressView.h"
#include "Widgets/HDProgressValue.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/UIColor+RGBValues.h"

#include <cmath>

namespace {
// The radius is held between 0 and half the shorter side, so a fill 5 wide and 20 high with a
// radius of 10 gets 2.5. The path is only added to, without beginPath, which lets the inner shadow
// combine it with a plain rectangle; other callers begin a path themselves.
void roundedRect(CGContext& context, CGRect r, CGFloat radius)
{
    radius = std::max<CGFloat>(0, std::min({ radius, r.size.width / 2, r.size.height / 2 }));
    context.moveToPoint(CGRectGetMinX(r) + radius, CGRectGetMinY(r));
    context.addArcToPoint(CGRectGetMaxX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMaxY(r), radius);
    context.addArcToPoint(CGRectGetMaxX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMaxY(r), radius);
    context.addArcToPoint(CGRectGetMinX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMinY(r), radius);
    context.addArcToPoint(CGRectGetMinX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMinY(r), radius);
    context.closePath();
}

// Falls back to the given colour when no darker shade comes back, so callers can use the result
// without a null check. The same goes for lighter.
std::shared_ptr<UIColor> darker(const std::shared_ptr<UIColor>& color)
{
    auto shade = darkerColor(*color);
    return shade ? shade : color;
}

std::shared_ptr<UIColor> lighter(const std::shared_ptr<UIColor>& color)
{
    auto shade = lighterColor(*color);
    return shade ? shade : color;
}
}

std::shared_ptr<HDStripedProgressView> HDStripedProgressView::make(CGRect frame)
{
    auto view = std::shared_ptr<HDStripedProgressView>(new HDStripedProgressView());
    view->initWithFrame(frame);
    view->setBackgroundColor(UIColor::clearColor());
    return view;
}

HDStripedProgressView::~HDStripedProgressView()
{
    // The timers can outlast the view, so they are stopped here; their callbacks hold only a weak
    // pointer and would stop themselves at the next tick.
    if (_timer)
        _timer->invalidate();
    if (_animationTimer)
        _animationTimer->invalidate();
}

std::shared_ptr<UIColor> HDStripedProgressView::color() const
{
    // The default is returned but not stored, so setting a null colour brings it back.
    return _color ? _color : UIColor::colorWithRed(0.07, 0.56, 1.0, 1);
}

void HDStripedProgressView::setColor(std::shared_ptr<UIColor> color)
{
    _color = std::move(color);
    // The cached band is tinted from the colour, so it has to be built again after a change.
    _gradientProgress = nullptr;
}

// Without an explicit radius the ends are half circles: a bar 20 high uses 10. An explicit 0 is
// kept and gives square corners.
float HDStripedProgressView::borderRadius() const { return _borderRadius.value_or(float(frame().size.height / 2)); }

float HDStripedProgressView::stripeWidth()
{
    _stripeWidth = _type == 1 ? 15 : 50;
    return _stripeWidth;
}

void HDStripedProgressView::setProgress(float progress)
{
    // A target within 0 to 1 is always reached in steps of 0.01: NaN, an infinity or a huge value
    // would keep the timer ticking for ever.
    _progressToAnimateTo = HDClampedProgress(progress);
    // The previous timer is stopped so that only one steps the bar. _progress is left alone, so a
    // new target in mid-movement continues from the value now shown.
    if (_animationTimer)
        _animationTimer->invalidate();
    std::weak_ptr<HDStripedProgressView> weakSelf = std::static_pointer_cast<HDStripedProgressView>(shared_from_this());
    _animationTimer = VirtualTimer::scheduledTimer(0.008, true, [weakSelf](VirtualTimer& timer) {
        if (auto self = weakSelf.lock())
            self->animationTick();
        else
            timer.invalidate(); // the view has gone: so does its ticking
    });
}

void HDStripedProgressView::animationTick()
{
    double shown = _progress, target = _progressToAnimateTo;
    // Within one step of the target the value snaps to it, which prevents swinging around it and
    // ends the timer. From 0 to 0.055, five ticks reach about 0.05 and the sixth sets 0.055
    // exactly.
    if (shown >= target - 0.01 && shown <= target + 0.01) {
        _progress = _progressToAnimateTo;
        if (_animationTimer)
            _animationTimer->invalidate();
    } else {
        _progress = shown < target ? _progress + 0.01f : _progress - 0.01f;
    }
    setNeedsDisplay();
}

void HDStripedProgressView::setAnimate(bool animate)
{
    _animate = animate;
    // Stopping leaves _offset as it is, so the pattern freezes in place.
    if (!animate) {
        if (_timer)
            _timer->invalidate();
        return;
    }
    std::weak_ptr<HDStripedProgressView> weakSelf = std::static_pointer_cast<HDStripedProgressView>(shared_from_this());
    _timer = VirtualTimer::scheduledTimer(0.02, true, [weakSelf](VirtualTimer& timer) {
        if (auto self = weakSelf.lock())
            self->scrollTick();
        else
            timer.invalidate();
    });
}

void HDStripedProgressView::scrollTick()
{
    // The jump back is exactly one tile, so the pattern looks the same before and after it.
    // Offsets from minus one tile to 0 also keep the left end of the fill covered.
    if (_offset >= 0)
        _offset = -stripeWidth();
    else
        _offset += 1;
    setNeedsDisplay();
}

void HDStripedProgressView::drawRect(CGRect rect)
{
    drawProgressBackground(rect);
    if (_progress > 0)
        drawProgress(rect);
}

void HDStripedProgressView::drawProgressBackground(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGFloat w = rect.size.width, h = rect.size.height;
    CGRect track { 0, 0, w, h };
    // Left open on purpose, as the bar always did: the view's drawing closes it afterwards.
    context->saveGState();
    context->beginPath();
    roundedRect(*context, track, borderRadius());
    context->setRGBFillColor(0.51, 0.51, 0.51, 1);
    context->fillPath();

    // Inner shadow: only the shadow of the region around the track falls inside it.
    context->saveGState();
    // For a width of 200 the shift comes to 200.6. The shape is drawn 200 points to the left,
    // outside the clip, while shadow offsets ignore the translation, so the shadow lands back on
    // the track, 0.6 to the right of where the shape would have been.
    CGFloat shift = std::round(w) + 0.5;
    shift += std::copysign(0.1, shift);
    context->setShadowWithColor({ shift, 1.1 }, 5, CGColor::gray(0, 0.7));
    context->beginPath();
    roundedRect(*context, track, borderRadius());
    context->clip();
    context->translateCTM(-std::round(w), 0);
    context->beginPath();
    // The even-odd fill leaves the track shape as a gap in this larger rectangle, so the shadow
    // falls inwards from the edges.
    context->addRect({ -10, -10, w + 10, h + 10 });
    roundedRect(*context, track, borderRadius());
    context->setFillColorWithColor(UIColor::grayColor()->CGColor());
    context->eoFillPath();
    context->restoreGState();

    // Restoring the state dropped the clip used for the shadow, so it is set again here for the
    // fill drawn next.
    context->beginPath();
    roundedRect(*context, track, borderRadius());
    context->clip();
}

void HDStripedProgressView::drawProgress(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGRect fill { 0, 0, rect.size.width * _progress, rect.size.height };
    // The half point inset keeps the 1 point outline inside the bar. At 0.03 or less the fill is
    // widened instead: 0.02 of 200 is 4 points and becomes 5, where insetting would leave 3.
    fill = CGRectInset(fill, _progress > 0.03f ? 0.5 : -0.5, 0.5);
    auto base = color();
    if (flat()) {
        context->beginPath();
        roundedRect(*context, fill, borderRadius());
        context->setFillColorWithColor(base->CGColor());
        context->fillPath();
    } else {
        context->saveGState();
        context->beginPath();
        roundedRect(*context, fill, borderRadius());
        context->clip();
        auto gradient = CGGradient::withColors({ lighter(base)->CGColor(), darker(base)->CGColor() }, { 0, 1 });
        context->drawLinearGradient(gradient, { fill.size.width / 2, 0 }, { fill.size.width / 2, fill.size.height }, 0);
        context->restoreGState();
    }
    // The exact comparison works because animationTick ends by assigning the clamped target
    // itself, so a finished bar holds exactly 1 and is drawn without a pattern.
    if (_progress != 1.0f) {
        if (_type == 0)
            drawStripes(fill);
        else if (_type == 1)
            drawGradients(fill);
    }
    context->beginPath();
    roundedRect(*context, fill, borderRadius());
    context->setLineWidth(1);
    context->setStrokeColorWithColor(darker(darker(base))->CGColor());
    context->strokePath();
    if (showText())
        drawRightAlignedLabelInRect(fill);
}

void HDStripedProgressView::drawStripes(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    context->saveGState();
    context->beginPath();
    roundedRect(*context, rect, borderRadius());
    context->clip();
    context->setGrayFillColor(1, 0.2);
    float s = stripeWidth();
    // With a tile of 50, each stripe runs from x to x + 25 at the bottom and from x + 12.5 to x +
    // 37.5 at the top, so it leans right and fills half the tile.
    for (CGFloat x = _offset; x < rect.size.width; x += s) {
        context->beginPath();
        context->moveToPoint(x, rect.size.height);
        context->addLineToPoint(x + 0.25 * s, 0);
        context->addLineToPoint(x + 0.75 * s, 0);
        context->addLineToPoint(x + 0.5 * s, rect.size.height);
        context->closePath();
        context->fillPath();
    }
    context->restoreGState();
}

std::shared_ptr<UIImage> HDStripedProgressView::bandImage()
{
    if (_gradientProgress)
        return _gradientProgress;
    // drawGradients sets _stripeSize before calling; an empty size yields no image, and the caller
    // then draws no bands.
    if (_stripeSize.width <= 0 || _stripeSize.height <= 0)
        return nullptr;
    // This makes a new context current until the matching end call, so the context fetched below
    // is the image's and not the view's.
    UIGraphicsBeginImageContextWithOptions(_stripeSize, false, UIGraphicsMainScreenScale());
    auto context = UIGraphicsGetCurrentContext();
    auto band = darker(darker(color()))->colorWithAlphaComponent(0.3);
    // The band is transparent at both sides and strongest in the middle, so neighbouring tiles
    // meet without a visible edge.
    auto gradient = CGGradient::withColors({ CGColor::rgb(0, 0, 0, 0), band->CGColor(), CGColor::rgb(0, 0, 0, 0) }, { 0, 0.5, 1 });
    context->drawLinearGradient(gradient, { 0, _stripeSize.height / 2 }, { _stripeSize.width, _stripeSize.height / 2 }, 0);
    _gradientProgress = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return _gradientProgress;
}

void HDStripedProgressView::drawGradients(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    float s = stripeWidth();
    _stripeSize = { s, rect.size.height };
    auto image = bandImage();
    context->saveGState();
    context->beginPath();
    roundedRect(*context, rect, borderRadius());
    context->clip();
    if (image)
        for (CGFloat x = _offset; x < rect.size.width; x += s)
            image->drawInRect(*context, { x, 0, _stripeSize.width, _stripeSize.height });
    context->restoreGState();
}

void HDStripedProgressView::drawRightAlignedLabelInRect(CGRect rect)
{
    // A fill of 40 points or less gets no text.
    if (rect.size.width <= 40)
        return;
    auto context = UIGraphicsGetCurrentContext();
    // The label is 12 points narrower than the fill and drawn 6 points in, leaving a margin on
    // both sides: a fill of 100 gives text space from 6 to 94. It is drawn straight into the
    // context and never becomes a subview.
    auto label = UILabel::make({ 0, 0, rect.size.width - 12, rect.size.height });
    label->setAdjustsFontSizeToFitWidth(true);
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(NSTextAlignmentRight);
    label->setText(stringWithFormat("%.0f%%", double(_progress * 100)));
    label->setFont(UIFont::boldSystemFontOfSize(17));
    label->setTextColor(isLighterColor(*color()) ? UIColor::colorWithWhite(0, 0.6) : UIColor::colorWithWhite(1, 0.6));
    context->saveGState();
    context->translateCTM(6, 0);
    label->drawRect(label->bounds());
    context->restoreGState();
}
