/*
 * Draws a twelve-spoke spinner and keeps display frames coming while one is on screen. Starting
 * and stopping put the view in and out of a shared set, which a single motion source, registered
 * along with the first indicator, searches to answer whether another frame is needed. Drawing
 * works out the bright spoke from the clock each time, so nothing has to be stepped between
 * frames.
 */
#include "Platform/UIKit/UIActivityIndicatorView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIDisplayUpdates.h"

#include <cmath>
#include <mutex>
#include <set>

namespace {
// Spinning indicators: while one shows in a window, frames keep coming.
std::set<UIActivityIndicatorView*>& spinning()
{
    // Holds plain pointers that own nothing; the destructor erases its own, so no dead view is
    // left for the motion source to look at.
    static std::set<UIActivityIndicatorView*> indicators;
    return indicators;
}
}

UIActivityIndicatorView::UIActivityIndicatorView()
{
    static std::once_flag registered;
    // One source serves every indicator and outlives each of them, so it captures no view and
    // reads the shared set instead.
    std::call_once(registered, [] {
        UIDisplayAddMotionSource([](double) {
            for (auto* indicator : spinning())
                if (indicator->window() && !indicator->isHidden())
                    return true;
            return false;
        });
    });
}

UIActivityIndicatorView::~UIActivityIndicatorView() { spinning().erase(this); }

std::shared_ptr<UIActivityIndicatorView> UIActivityIndicatorView::make(UIActivityIndicatorViewStyle style)
{
    auto view = std::shared_ptr<UIActivityIndicatorView>(new UIActivityIndicatorView());
    view->_style = style;
    CGSize size = view->sizeThatFits(CGSizeZero);
    view->initWithFrame(CGRectMake(0, 0, size.width, size.height));
    view->setOpaque(false);
    view->setHidden(true);
    return view;
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style)
{
    _style = style;
    CGRect f = frame();
    CGSize size = sizeThatFits(CGSizeZero);
    // Grows or shrinks about the middle: a 20 square at (10, 10) has its centre at (20, 20), so as
    // a 37 square it moves to (1.5, 1.5).
    setFrame(CGRectMake(CGRectGetMidX(f) - size.width / 2, CGRectGetMidY(f) - size.height / 2, size.width, size.height));
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const
{
    return _style == UIActivityIndicatorViewStyleWhiteLarge ? CGSize { 37, 37 } : CGSize { 20, 20 };
}

void UIActivityIndicatorView::startAnimating()
{
    // A second start while already spinning keeps the first start time, so the bright spoke does
    // not jump back.
    if (!_animating)
        _spinStart = CALayer::clockNow();
    _animating = true;
    spinning().insert(this);
    UIDisplaySetNeedsFrame();
    setHidden(false);
}

void UIActivityIndicatorView::stopAnimating()
{
    _animating = false;
    spinning().erase(this);
    if (_hidesWhenStopped)
        setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    _hidesWhenStopped = hides;
    // Takes effect at once on a stopped spinner; an animating one is shown whatever the setting.
    setHidden(hides && !_animating);
}

void UIActivityIndicatorView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGRect b = bounds();
    CGPoint c { CGRectGetMidX(b), CGRectGetMidY(b) };
    CGFloat outer = std::min(b.size.width, b.size.height) / 2, inner = outer * 0.45;
    CGColor base = _color ? _color->CGColor() : (_style == UIActivityIndicatorViewStyleGray ? CGColor::gray(0.5, 1) : CGColor::gray(1, 1));
    auto rgba = base.rgba();
    context->setLineWidth(outer * 0.2);
    context->setLineCap(kCGLineCapRound);
    int step = 0;
    // Twelve steps a second, wrapped to 0 to 11. A quarter second after the start step is 3, so
    // the brightest spoke (i = 11) is drawn at 14 * 30 = 420, that is 60 degrees.
    if (_animating && CALayer::drawsPresentation())
        step = int(std::fmod(std::max(0.0, CALayer::clockNow() - _spinStart) * 12, 12));
    for (int i = 0; i < 12; ++i) {
        double angle = (i + step) * M_PI / 6;
        // Opacity climbs from a quarter at i = 0 to the colour's own alpha at i = 11, which makes
        // the tail behind the bright spoke.
        context->setStrokeColorWithColor(CGColor::rgb(rgba[0], rgba[1], rgba[2], rgba[3] * (0.25 + 0.75 * i / 11.0)));
        context->beginPath();
        context->moveToPoint(c.x + inner * std::cos(angle), c.y + inner * std::sin(angle));
        context->addLineToPoint(c.x + outer * 0.9 * std::cos(angle), c.y + outer * 0.9 * std::sin(angle));
        context->strokePath();
    }
}
