#include "Platform/UIKit/UIActivityIndicatorView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>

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
    setFrame(CGRectMake(CGRectGetMidX(f) - size.width / 2, CGRectGetMidY(f) - size.height / 2, size.width, size.height));
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const
{
    return _style == UIActivityIndicatorViewStyleWhiteLarge ? CGSize { 37, 37 } : CGSize { 20, 20 };
}

void UIActivityIndicatorView::startAnimating()
{
    _animating = true;
    setHidden(false);
}

void UIActivityIndicatorView::stopAnimating()
{
    _animating = false;
    if (_hidesWhenStopped)
        setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    _hidesWhenStopped = hides;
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
    for (int i = 0; i < 12; ++i) {
        double angle = i * M_PI / 6;
        context->setStrokeColorWithColor(CGColor::rgb(rgba[0], rgba[1], rgba[2], rgba[3] * (0.25 + 0.75 * i / 11.0)));
        context->beginPath();
        context->moveToPoint(c.x + inner * std::cos(angle), c.y + inner * std::sin(angle));
        context->addLineToPoint(c.x + outer * 0.9 * std::cos(angle), c.y + outer * 0.9 * std::sin(angle));
        context->strokePath();
    }
}
