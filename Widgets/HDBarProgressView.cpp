/*
 * Draws a horizontal progress bar with round ends: a filled and stroked outline, then the progress
 * shape inside it. The setters go through changed, which announces the new value to key-value
 * observers and asks for a redraw, so drawRect reads just the stored fields. The shape is built as
 * an upper and a lower half, and one of three cases is chosen by where the progress ends: left
 * cap, straight middle or right cap.
 */
#include "Widgets/HDBarProgressView.h"
#include "Widgets/HDProgressValue.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>

std::shared_ptr<HDBarProgressView> HDBarProgressView::make() { return make({ 0, 0, 120, 20 }); }

std::shared_ptr<HDBarProgressView> HDBarProgressView::make(CGRect frame)
{
    auto view = std::shared_ptr<HDBarProgressView>(new HDBarProgressView());
    view->initWithFrame(frame);
    return view;
}

void HDBarProgressView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    // The fields are set directly, so observers hear nothing of the initial values.
    _progress = 0;
    _lineColor = UIColor::whiteColor();
    _progressColor = UIColor::whiteColor();
    _progressRemainingColor = UIColor::clearColor();
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
}

// The change must run between the two calls so that observers can see the old and the new value.
// It runs before this returns, which lets the setters capture their arguments by reference.
void HDBarProgressView::changed(const std::string& key, const std::function<void()>& change)
{
    willChangeValueForKey(key);
    change();
    didChangeValueForKey(key);
    setNeedsDisplay();
}

void HDBarProgressView::setProgress(float progress)
{
    changed("progress", [&] { _progress = HDClampedProgress(progress); });
}
void HDBarProgressView::setLineColor(std::shared_ptr<UIColor> color) { changed("lineColor", [&] { _lineColor = std::move(color); }); }
void HDBarProgressView::setProgressRemainingColor(std::shared_ptr<UIColor> color)
{
    changed("progressRemainingColor", [&] { _progressRemainingColor = std::move(color); });
}
void HDBarProgressView::setProgressColor(std::shared_ptr<UIColor> color)
{
    changed("progressColor", [&] { _progressColor = std::move(color); });
}

Value HDBarProgressView::valueForKey(const std::string& key) const
{
    if (key == "progress")
        return Value(double(_progress));
    return UIView::valueForKey(key);
}

namespace {
// A null colour draws as transparent. The fallback is static because a reference to it is
// returned.
const CGColor& colorOf(const std::shared_ptr<UIColor>& color)
{
    static const CGColor clear = CGColor::rgb(0, 0, 0, 0);
    return color ? color->CGColor() : clear;
}
}

void HDBarProgressView::drawRect(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    // Only the drawing rectangle's size counts.
    CGFloat w = rect.size.width, h = rect.size.height;
    // A height of 20 gives a radius of 8, which leaves 2 points free on each side.
    CGFloat radius = h / 2 - 2;
    auto outline = [&] {
        context->beginPath();
        context->moveToPoint(2, h / 2);
        context->addArcToPoint(2, 2, radius + 2, 2, radius);
        context->addLineToPoint(w - radius - 2, 2);
        context->addArcToPoint(w - 2, 2, w - 2, h / 2, radius);
        context->addArcToPoint(w - 2, h - 2, w - radius - 2, h - 2, radius);
        context->addLineToPoint(radius + 2, h - 2);
        context->addArcToPoint(2, h - 2, 2, h / 2, radius);
    };
    context->setLineWidth(2);
    context->setStrokeColorWithColor(colorOf(_lineColor));
    context->setFillColorWithColor(colorOf(_progressRemainingColor));
    outline();
    context->fillPath();
    // Filling uses up the current path, so it is built again for the stroke.
    outline();
    context->strokePath();

    context->setFillColorWithColor(colorOf(_progressColor));
    // The progress shape starts 4 points in. At 120 × 20 the radius is 6 and the straight part
    // runs from 10 to 110.
    CGFloat r = radius - 2;
    CGFloat amount = w * _progress;
    auto upperStart = [&] {
        context->moveToPoint(4, h / 2);
        context->addArcToPoint(4, 4, r + 4, 4, r);
    };
    auto lowerStart = [&] {
        context->moveToPoint(4, h / 2);
        context->addArcToPoint(4, h - 4, r + 4, h - 4, r);
    };
    if (amount >= r + 4 && amount <= w - r - 4) {
        upperStart();
        context->addLineToPoint(amount, 4);
        context->addLineToPoint(amount, r + 4);
        lowerStart();
        context->addLineToPoint(amount, h - 4);
        context->addLineToPoint(amount, r + 4);
        context->fillPath();
    } else if (amount > w - r - 4) {
        // The arc stops where its x equals amount: at 0.95 amount is 114, c is 4 / 6 and 110 + 6 ·
        // c is 114 again. From 116 on c exceeds 1, where acos has no result, so angle 0 fills the
        // whole cap.
        CGFloat c = (amount - (w - r - 4)) / r;
        CGFloat angle = (c >= -1 && c <= 1) ? std::acos(c) : 0;
        upperStart();
        context->addLineToPoint(w - r - 4, 4);
        context->addArc(w - r - 4, h / 2, r, M_PI, -angle, 0);
        context->addLineToPoint(amount, h / 2);
        lowerStart();
        context->addLineToPoint(w - r - 4, h - 4);
        context->addArc(w - r - 4, h / 2, r, -M_PI, angle, 1);
        context->addLineToPoint(amount, h / 2);
        context->fillPath();
    } else if (amount > 0) {
        // Any progress below the straight part shows the full left cap: at 0.05 amount is 6, yet
        // the shape reaches 10. Zero draws nothing.
        upperStart();
        context->addLineToPoint(r + 4, h / 2);
        lowerStart();
        context->addLineToPoint(r + 4, h / 2);
        context->fillPath();
    }
}
