/*
 * Measures and draws plain strings by wrapping each in an attributed string with a single run of
 * font, paragraph style and, for drawing, colour. The one-line size and the drawing go through the
 * attributed string's own functions, while constrained sizes come from a CTFramesetter. The
 * drawing calls take their colour from the current graphics context at the time of the call and
 * draw nothing without one.
 */
#include "Platform/Graphics/NSString+UIKitAdditions.h"

#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>

namespace {

// A null font or colour is left out of the attributes instead of being stored as a null object.
// For such runs makeLayout falls back to its default font and to black.
NSAttributedString attributed(const std::string& text, const std::shared_ptr<UIFont>& font, NSLineBreakMode mode,
    NSTextAlignment alignment, const CGColor* color)
{
    auto style = NSParagraphStyle::make();
    style->setLineBreakMode(mode);
    style->setAlignment(alignment);
    NSAttributes attrs { { NSParagraphStyleAttributeName, std::static_pointer_cast<Object>(style) } };
    if (font)
        attrs[NSFontAttributeName] = std::static_pointer_cast<Object>(font);
    if (color)
        attrs[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(UIColor::colorWithCGColor(*color));
    return NSAttributedString(text, attrs);
}

// The small subtraction absorbs floating-point noise: 20.0000000005 gives 20 rather than 21, while
// 20.01 still gives 21.
CGSize ceilSize(CGSize s) { return { std::ceil(s.width - 1e-9), std::ceil(s.height - 1e-9) }; }

}

CGSize sizeWithFont(const std::string& text, const std::shared_ptr<UIFont>& font)
{
    // An empty string has no width but keeps the height of one line, unlike the constrained
    // overload below, which gives zero for both.
    if (text.empty())
        return { 0, font ? std::ceil(font->lineHeight()) : 0 };
    return ceilSize(size(attributed(text, font, NSLineBreakByWordWrapping, NSTextAlignmentLeft, nullptr)));
}

CGSize sizeWithFont(const std::string& text, const std::shared_ptr<UIFont>& font, CGSize constrained, NSLineBreakMode mode)
{
    if (text.empty())
        return CGSizeZero;
    auto s = attributed(text, font, mode, NSTextAlignmentLeft, nullptr);
    auto framesetter = CTFramesetter::createWithAttributedString(s);
    // A constraint of zero or less means no limit in that direction, expressed as a very large
    // number.
    CGSize fit = framesetter->suggestFrameSizeWithConstraints({ 0, 0 },
        { constrained.width > 0 ? constrained.width : 1e7, constrained.height > 0 ? constrained.height : 1e7 }, nullptr);
    CGSize result = ceilSize(fit);
    // Rounding up must not exceed the caller's width: a fit of 100.2 in 100.5 rounds to 101 and is
    // brought back to 100.5. The height is not capped this way.
    if (constrained.width > 0)
        result.width = std::min(result.width, constrained.width);
    return result;
}

CGSize drawAtPoint(const std::string& text, CGPoint point, const std::shared_ptr<UIFont>& font)
{
    auto context = UIGraphicsGetCurrentContext();
    CGSize s = sizeWithFont(text, font);
    // The size is returned even when nothing can be drawn, so callers can still advance by it.
    if (!context || text.empty())
        return s;
    CGColor color = context->fillColor();
    // The extra point on each side gives the text slack beyond its rounded size, and clipping mode
    // keeps it from wrapping.
    drawInRect(attributed(text, font, NSLineBreakByClipping, NSTextAlignmentLeft, &color), CGRectMake(point.x, point.y, s.width + 1, s.height + 1), *context);
    return s;
}

CGSize drawInRect(const std::string& text, CGRect rect, const std::shared_ptr<UIFont>& font, NSLineBreakMode mode, NSTextAlignment alignment)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || text.empty())
        return CGSizeZero;
    CGColor color = context->fillColor();
    auto s = attributed(text, font, mode, alignment, &color);
    drawInRect(s, rect, *context);
    auto framesetter = CTFramesetter::createWithAttributedString(s);
    // Lays the text out a second time to learn the size it takes up; this is the fitted size, not
    // that of rect.
    return ceilSize(framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, rect.size, nullptr));
}
