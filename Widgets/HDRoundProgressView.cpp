/*
 * Draws a progress fraction as a filled pie or as a stroked ring. The setters go through changed,
 * which wraps the write in change notices and then asks for a redraw, so drawRect only has to read
 * the fields. Both shapes use the same start and end angles, measured from twelve o'clock.
 */
#include "Widgets/HDRoundProgressView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Widgets/HDProgressValue.h"

#include <cmath>

std::shared_ptr<HDRoundProgressView> HDRoundProgressView::make() { return make({ 0, 0, 37, 37 }); }

std::shared_ptr<HDRoundProgressView> HDRoundProgressView::make(CGRect frame)
{
    auto view = std::shared_ptr<HDRoundProgressView>(new HDRoundProgressView());
    view->initWithFrame(frame);
    return view;
}

void HDRoundProgressView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    // The fields are written directly, so setting these defaults does not go through changed.
    _progress = 0;
    _annular = false;
    _progressTintColor = UIColor::colorWithWhite(1, 1);
    _backgroundTintColor = UIColor::colorWithWhite(1, 0.1);
}

// Observers hear of the change; the view itself only needs to redraw.
void HDRoundProgressView::changed(const std::string& key, const std::function<void()>& change)
{
    // The change runs before this method returns, which is what lets the setters pass lambdas that
    // capture their arguments by reference.
    willChangeValueForKey(key);
    change();
    didChangeValueForKey(key);
    setNeedsDisplay();
}

void HDRoundProgressView::setProgress(float progress)
{
    changed("progress", [&] { _progress = HDClampedProgress(progress); });
}
void HDRoundProgressView::setProgressTintColor(std::shared_ptr<UIColor> color)
{
    changed("progressTintColor", [&] { _progressTintColor = std::move(color); });
}
void HDRoundProgressView::setBackgroundTintColor(std::shared_ptr<UIColor> color)
{
    changed("backgroundTintColor", [&] { _backgroundTintColor = std::move(color); });
}
void HDRoundProgressView::setAnnular(bool annular) { changed("annular", [&] { _annular = annular; }); }

Value HDRoundProgressView::valueForKey(const std::string& key) const
{
    if (key == "progress")
        return Value(double(_progress));
    if (key == "annular")
        return Value(_annular);
    return UIView::valueForKey(key);
}

void HDRoundProgressView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGRect all = bounds();
    CGFloat w = all.size.width, h = all.size.height;
    CGPoint center { w / 2, h / 2 };
    const CGFloat start = -M_PI_2;
    // A progress of 0.25 ends at angle 0, three o'clock; 1 ends a full turn after the start.
    CGFloat end = start + 2 * M_PI * _progress;
    if (_annular) {
        const CGFloat lineWidth = 5;
        // A stroke lies half on each side of its path, so the path sits 2.5 points in: a width of
        // 37 gives a radius of 16 and an outer edge at 18.5.
        CGFloat radius = (w - lineWidth) / 2;
        context->setLineWidth(lineWidth);
        context->setLineCap(kCGLineCapRound);
        context->beginPath();
        context->addArc(center.x, center.y, radius, start, 2 * M_PI + start, 0);
        context->setStrokeColorWithColor((_backgroundTintColor ? _backgroundTintColor : UIColor::clearColor())->CGColor());
        context->strokePath();
        // The progress arc is stroked after the full track so that it lies on top of it.
        context->beginPath();
        context->addArc(center.x, center.y, radius, start, end, 0);
        context->setStrokeColorWithColor((_progressTintColor ? _progressTintColor : UIColor::clearColor())->CGColor());
        context->strokePath();
        return;
    }
    // The outline is 2 points wide and reaches 1 point beyond the circle; the inset keeps it
    // inside the view.
    CGRect circle = CGRectInset(all, 2, 2);
    context->setStrokeColorWithColor((_progressTintColor ? _progressTintColor : UIColor::clearColor())->CGColor());
    context->setFillColorWithColor((_backgroundTintColor ? _backgroundTintColor : UIColor::clearColor())->CGColor());
    context->setLineWidth(2);
    context->fillEllipseInRect(circle);
    context->strokeEllipseInRect(circle);
    // The wedge is always white: the tint only colours the outline.
    context->setRGBFillColor(1, 1, 1, 1);
    context->beginPath();
    // Beginning at the centre turns the closed arc into a wedge. Its radius is half the inset
    // circle's width, 16.5 for a view 37 wide, and at progress 0 it covers no area.
    context->moveToPoint(center.x, center.y);
    context->addArc(center.x, center.y, (w - 4) / 2, start, end, 0);
    context->closePath();
    context->fillPath();
}
