/*
 * Builds colour objects from RGB, grey, HSB or image-pattern input and reads them back in those
 * terms. The factories wrap a colour value from the layer below, and HSB input is first converted
 * to RGB by the helpers at the end. The getters and the description branch on the stored colour
 * model, because a pattern has no channels to report. The setters pass the value to the calling
 * thread's current graphics context, so a context must have been pushed on that thread for them to
 * have an effect.
 */
#include "Platform/Graphics/UIColor.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cstdio>

std::shared_ptr<UIColor> UIColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return std::shared_ptr<UIColor>(new UIColor(::CGColor::rgb(red, green, blue, alpha)));
}

std::shared_ptr<UIColor> UIColor::colorWithWhite(CGFloat white, CGFloat alpha)
{
    return std::shared_ptr<UIColor>(new UIColor(::CGColor::gray(white, alpha)));
}

std::shared_ptr<UIColor> UIColor::colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha)
{
    // The conversion wraps the hue and clamps saturation and brightness, so out-of-range values
    // are accepted for those three. Alpha is passed on untouched. The result is stored as RGB, so
    // the original hue is not kept.
    CGFloat r, g, b;
    HSBToRGB(hue, saturation, brightness, &r, &g, &b);
    return colorWithRed(r, g, b, alpha);
}

std::shared_ptr<UIColor> UIColor::colorWithCGColor(const ::CGColor& color)
{
    return std::shared_ptr<UIColor>(new UIColor(color));
}

std::shared_ptr<UIColor> UIColor::colorWithPatternImage(const std::shared_ptr<UIImage>& image)
{
    // A missing image, or one without pixels, gives the transparent colour instead of nullptr, so
    // callers can use the result without a check.
    if (!image || !image->CGImage())
        return clearColor();
    return std::shared_ptr<UIColor>(new UIColor(::CGColor::patternWithImage(image->CGImage(), image->size())));
}

// Each call allocates a new object. Two results of the same named colour are equal under isEqual
// but differ as pointers.
std::shared_ptr<UIColor> UIColor::blackColor() { return colorWithWhite(0, 1); }
std::shared_ptr<UIColor> UIColor::darkGrayColor() { return colorWithWhite(1.0 / 3, 1); }
std::shared_ptr<UIColor> UIColor::lightGrayColor() { return colorWithWhite(2.0 / 3, 1); }
std::shared_ptr<UIColor> UIColor::whiteColor() { return colorWithWhite(1, 1); }
std::shared_ptr<UIColor> UIColor::grayColor() { return colorWithWhite(0.5, 1); }
std::shared_ptr<UIColor> UIColor::redColor() { return colorWithRed(1, 0, 0, 1); }
std::shared_ptr<UIColor> UIColor::greenColor() { return colorWithRed(0, 1, 0, 1); }
std::shared_ptr<UIColor> UIColor::blueColor() { return colorWithRed(0, 0, 1, 1); }
std::shared_ptr<UIColor> UIColor::cyanColor() { return colorWithRed(0, 1, 1, 1); }
std::shared_ptr<UIColor> UIColor::yellowColor() { return colorWithRed(1, 1, 0, 1); }
std::shared_ptr<UIColor> UIColor::magentaColor() { return colorWithRed(1, 0, 1, 1); }
std::shared_ptr<UIColor> UIColor::orangeColor() { return colorWithRed(1, 0.5, 0, 1); }
std::shared_ptr<UIColor> UIColor::purpleColor() { return colorWithRed(0.5, 0, 0.5, 1); }
std::shared_ptr<UIColor> UIColor::brownColor() { return colorWithRed(0.6, 0.4, 0.2, 1); }
std::shared_ptr<UIColor> UIColor::clearColor() { return colorWithWhite(0, 0); }

std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(CGFloat alpha) const
{
    return std::shared_ptr<UIColor>(new UIColor(_color.withAlpha(alpha)));
}

bool UIColor::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const
{
    // On failure the output variables are left as they were, so callers must check the result
    // before reading them. Any pointer may be null when that value is not wanted.
    if (_color.model == CGColorSpaceModel::Pattern)
        return false;
    // The platform converts grey colours here too.
    auto v = _color.rgba();
    if (red)
        *red = v[0];
    if (green)
        *green = v[1];
    if (blue)
        *blue = v[2];
    if (alpha)
        *alpha = v[3];
    return true;
}

bool UIColor::getWhite(CGFloat* white, CGFloat* alpha) const
{
    // Stricter than getRed: a colour in RGB is refused even when its three channels are equal. A
    // grey colour holds two components, white and then alpha.
    if (_color.model != CGColorSpaceModel::Monochrome)
        return false;
    if (white)
        *white = _color.components[0];
    if (alpha)
        *alpha = _color.components[1];
    return true;
}

bool UIColor::getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const
{
    if (_color.model == CGColorSpaceModel::Pattern)
        return false;
    // Grey colours take this path too. Their equal channels come out with hue 0 and saturation 0.
    auto v = _color.rgba();
    CGFloat h, s, b;
    RGBToHSB(v[0], v[1], v[2], &h, &s, &b);
    if (hue)
        *hue = h;
    if (saturation)
        *saturation = s;
    if (brightness)
        *brightness = b;
    if (alpha)
        *alpha = v[3];
    return true;
}

// The text names the colour space before the components, so grey white and RGB white read
// differently. RGB components 1, 0.5, 0, 1 print as "UIDeviceRGBColorSpace 1 0.5 0 1".
std::string UIColor::description() const
{
    char buf[128];
    switch (_color.model) {
    case CGColorSpaceModel::Monochrome:
        std::snprintf(buf, sizeof buf, "UIDeviceWhiteColorSpace %g %g", _color.components[0], _color.components[1]);
        break;
    case CGColorSpaceModel::RGB:
        std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", _color.components[0], _color.components[1],
            _color.components[2], _color.components[3]);
        break;
    case CGColorSpaceModel::Pattern:
        std::snprintf(buf, sizeof buf, "UIPatternColor");
        break;
    }
    return buf;
}

void UIColor::set() const
{
    setFill();
    setStroke();
}

void UIColor::setFill() const
{
    // Without a current context this does nothing.
    if (auto context = UIGraphicsGetCurrentContext())
        context->setFillColorWithColor(_color);
}

void UIColor::setStroke() const
{
    if (auto context = UIGraphicsGetCurrentContext())
        context->setStrokeColorWithColor(_color);
}

void HSBToRGB(CGFloat h, CGFloat s, CGFloat v, CGFloat* r, CGFloat* g, CGFloat* b)
{
    // Hue is an angle, so it wraps instead of clamping: 1.25 becomes 0.25. fmod keeps the sign, so
    // -0.25 needs the added turn to become 0.75.
    h = std::fmod(h, 1.0);
    if (h < 0)
        h += 1;
    s = std::clamp<CGFloat>(s, 0, 1);
    v = std::clamp<CGFloat>(v, 0, 1);
    CGFloat sector = h * 6;
    // Adding 1 to a tiny negative hue can round to exactly 1, which makes the sector 6. The
    // remainder brings that back to sector 0.
    int i = int(std::floor(sector)) % 6;
    CGFloat f = sector - std::floor(sector);
    // p is the lowest channel, q falls across the sector and t rises. For hue 0.5 with full
    // saturation and brightness, the sector is 3 and f is 0, so p is 0, q is 1 and the result is
    // 0, 1, 1 (cyan).
    CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    CGFloat rr = v, gg = v, bb = v;
    switch (i) {
    case 0: rr = v; gg = t; bb = p; break;
    case 1: rr = q; gg = v; bb = p; break;
    case 2: rr = p; gg = v; bb = t; break;
    case 3: rr = p; gg = q; bb = v; break;
    case 4: rr = t; gg = p; bb = v; break;
    default: rr = v; gg = p; bb = q; break;
    }
    *r = rr;
    *g = gg;
    *b = bb;
}

void RGBToHSB(CGFloat r, CGFloat g, CGFloat b, CGFloat* h, CGFloat* s, CGFloat* v)
{
    CGFloat mx = std::max({ r, g, b }), mn = std::min({ r, g, b });
    CGFloat delta = mx - mn;
    *v = mx;
    *s = mx > 0 ? delta / mx : 0;
    // A grey has no hue. Returning 0 here also avoids dividing by zero below.
    if (delta == 0) {
        *h = 0;
        return;
    }
    CGFloat hue;
    // Exact comparison is fine because mx is a copy of one of the channels. The offsets 0, 2 and 4
    // place red, green and blue a third of a turn apart.
    if (mx == r)
        hue = (g - b) / delta;
    else if (mx == g)
        hue = 2 + (b - r) / delta;
    else
        hue = 4 + (r - g) / delta;
    hue /= 6;
    // Hues between magenta and red come out negative. For 1, 0, 1 the quotient is -1, which
    // becomes -1/6 and then 5/6.
    if (hue < 0)
        hue += 1;
    *h = hue;
}
