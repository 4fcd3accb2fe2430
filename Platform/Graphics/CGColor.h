// CGColor: a colour value in one colour space. Grey and RGB colours stay apart, as on the
// platform: grey white is not equal to RGB white, though both draw the same. Pattern colours
// carry an image that fills by repetition.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <array>
#include <memory>
#include <vector>

class CGImage;

enum class CGColorSpaceModel { Monochrome, RGB, Pattern };

struct CGColor {
    CGColorSpaceModel model { CGColorSpaceModel::RGB };
    // Monochrome: white, alpha. RGB: red, green, blue, alpha. Pattern: alpha in [3].
    std::array<CGFloat, 4> components { 0, 0, 0, 0 };
    std::shared_ptr<CGImage> pattern;
    // Size of one pattern tile in points (the image's size at its scale).
    CGSize patternSize;

    static CGColor rgb(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1) { return { CGColorSpaceModel::RGB, { r, g, b, a }, nullptr, {} }; }
    static CGColor gray(CGFloat white, CGFloat a = 1) { return { CGColorSpaceModel::Monochrome, { white, a, 0, 0 }, nullptr, {} }; }
    static CGColor patternWithImage(std::shared_ptr<CGImage> image, CGSize tileSize);

    CGFloat alpha() const;
    size_t numberOfComponents() const { return model == CGColorSpaceModel::RGB ? 4 : model == CGColorSpaceModel::Monochrome ? 2 : 1; }
    // The colour as red, green, blue, alpha (grey spread to all three; black for patterns).
    std::array<CGFloat, 4> rgba() const;
    CGColor withAlpha(CGFloat alpha) const;

    bool operator==(const CGColor& other) const;
};

inline bool CGColorEqualToColor(const CGColor& a, const CGColor& b) { return a == b; }
inline CGFloat CGColorGetAlpha(const CGColor& c) { return c.alpha(); }
inline CGColor CGColorCreateCopyWithAlpha(const CGColor& c, CGFloat alpha) { return c.withAlpha(alpha); }

// CGGradient: colours at locations from 0 to 1, interpolated in RGB.
class CGGradient {
public:
    struct Stop {
        CGFloat location;
        std::array<CGFloat, 4> rgba;
    };
    // Components are RGBA quadruples; locations may be empty (evenly spread).
    static CGGradient withColorComponents(const std::vector<CGFloat>& components, const std::vector<CGFloat>& locations);
    static CGGradient withColors(const std::vector<CGColor>& colors, const std::vector<CGFloat>& locations);

    const std::vector<Stop>& stops() const { return _stops; }

private:
    std::vector<Stop> _stops;
};

enum CGGradientDrawingOptions : unsigned {
    kCGGradientDrawsBeforeStartLocation = 1,
    kCGGradientDrawsAfterEndLocation = 2,
};
