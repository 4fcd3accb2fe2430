/*
 * Interprets a colour's component slots by its model and turns lists of colours into gradient
 * stops. Alpha sits in slot 1 for grey but in slot 3 for RGB and patterns, so code that touches
 * alpha must look at the model first. Gradients made from colours pass through rgba(), which
 * brings mixed models to one RGBA layout before the stops are cut from it.
 */
#include "Platform/Graphics/CGColor.h"

#include "Platform/Graphics/CGImage.h"

CGColor CGColor::patternWithImage(std::shared_ptr<CGImage> image, CGSize tileSize)
{
    CGColor c;
    c.model = CGColorSpaceModel::Pattern;
    c.components = { 0, 0, 0, 1 };
    c.pattern = std::move(image);
    c.patternSize = tileSize;
    return c;
}

CGFloat CGColor::alpha() const
{
    switch (model) {
    case CGColorSpaceModel::Monochrome:
        return components[1];
    case CGColorSpaceModel::RGB:
    case CGColorSpaceModel::Pattern:
        return components[3];
    }
    return 1;
}

std::array<CGFloat, 4> CGColor::rgba() const
{
    switch (model) {
    case CGColorSpaceModel::Monochrome:
        return { components[0], components[0], components[0], components[1] };
    case CGColorSpaceModel::RGB:
        return components;
    case CGColorSpaceModel::Pattern:
        return { 0, 0, 0, components[3] };
    }
    return components;
}

CGColor CGColor::withAlpha(CGFloat a) const
{
    CGColor c = *this;
    if (model == CGColorSpaceModel::Monochrome)
        c.components[1] = a;
    else
        c.components[3] = a;
    return c;
}

bool CGColor::operator==(const CGColor& other) const
{
    if (model != other.model)
        return false;
    // Patterns match by image identity, not by pixels. The loop below would look only at slot 0,
    // which patterns do not use.
    if (model == CGColorSpaceModel::Pattern)
        return pattern == other.pattern && components[3] == other.components[3];
    for (size_t i = 0; i < numberOfComponents(); ++i)
        if (components[i] != other.components[i])
            return false;
    return true;
}

CGGradient CGGradient::withColorComponents(const std::vector<CGFloat>& components, const std::vector<CGFloat>& locations)
{
    CGGradient g;
    // Whole quadruples only: 10 values make 2 stops and the last 2 values are dropped.
    size_t count = components.size() / 4;
    for (size_t i = 0; i < count; ++i) {
        // A missing location falls back to its even place among all stops: three colours without
        // locations land at 0, 0.5 and 1. A single stop goes to 0, which avoids dividing by zero.
        CGFloat location = i < locations.size() ? locations[i] : (count > 1 ? CGFloat(i) / CGFloat(count - 1) : 0);
        g._stops.push_back({ location, { components[4 * i], components[4 * i + 1], components[4 * i + 2], components[4 * i + 3] } });
    }
    return g;
}

CGGradient CGGradient::withColors(const std::vector<CGColor>& colors, const std::vector<CGFloat>& locations)
{
    std::vector<CGFloat> components;
    for (auto& c : colors) {
        // A pattern colour enters as black with its own alpha.
        auto v = c.rgba();
        components.insert(components.end(), v.begin(), v.end());
    }
    return withColorComponents(components, locations);
}
