/*
 * Reads red, green and blue through one RGBA conversion and makes shades by scaling HSB
 * brightness. Both shade functions go through one helper and differ only in the factor they pass.
 */
#include "Widgets/UIColor+RGBValues.h"

#include <algorithm>

namespace {
std::array<CGFloat, 4> rgbaOf(const UIColor& color)
{
    // Converting first keeps grey colours (white, black) from reading past their two components.
    return color.CGColor().rgba();
}

std::shared_ptr<UIColor> withBrightnessFactor(const UIColor& color, double factor)
{
    // Scaling cannot move black off brightness 0, nor lift white past the cap, so both get a fixed
    // grey whichever the factor.
    if (color.CGColor() == UIColor::whiteColor()->CGColor() || color.CGColor() == UIColor::blackColor()->CGColor()) {
        bool white = color.CGColor() == UIColor::whiteColor()->CGColor();
        return UIColor::colorWithWhite(white ? 0.99 : 0.01, 1.0);
    }
    CGFloat h, s, b, a;
    if (!color.getHue(&h, &s, &b, &a))
        return nullptr;
    // Brightness 0.9 × 1.3 = 1.17 is held at 1.0.
    return UIColor::colorWithHue(h, s, std::min(double(b) * factor, 1.0), a);
}
}

CGFloat red(const UIColor& color) { return rgbaOf(color)[0]; }
CGFloat green(const UIColor& color) { return rgbaOf(color)[1]; }
CGFloat blue(const UIColor& color) { return rgbaOf(color)[2]; }
CGFloat alpha(const UIColor& color) { return color.CGColor().alpha(); }

bool isClearColor(const UIColor& color) { return color.CGColor() == UIColor::clearColor()->CGColor(); }

bool isLighterColor(const UIColor& color)
{
    auto v = rgbaOf(color);
    // Alpha plays no part: yellow averages 0.67 and passes, pure green 0.33 does not.
    return (v[0] + v[1] + v[2]) / 3 >= 0.5;
}

std::shared_ptr<UIColor> lighterColor(const UIColor& color) { return withBrightnessFactor(color, 1.3); }

std::shared_ptr<UIColor> darkerColor(const UIColor& color) { return withBrightnessFactor(color, 0.75); }
