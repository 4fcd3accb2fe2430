// Draws the interface components' own pictures, at 2x, into a folder (Resources/Images):
//   WidgetArtwork <folder>
// Each picture is a small drawing on the graphics layer, so the checked-in PNGs can be made
// again at any time; nothing here is copied from elsewhere.
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Drawing = std::function<void(CGContext&, CGSize)>;

bool write(const std::string& folder, const std::string& name, CGSize size, const Drawing& draw)
{
    UIGraphicsBeginImageContextWithOptions(size, false, 2);
    draw(*UIGraphicsGetCurrentContext(), size);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto png = UIImagePNGRepresentation(image);
    if (!png.ok())
        return false;
    std::ofstream out(folder + "/" + name + "@2x.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().bytes()), std::streamsize(png.value().length()));
    return bool(out);
}

void roundedRect(CGContext& c, CGRect r, CGFloat radius)
{
    c.beginPath();
    c.moveToPoint(CGRectGetMinX(r) + radius, CGRectGetMinY(r));
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMaxY(r), radius);
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMaxY(r), radius);
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMinY(r), radius);
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMinY(r), radius);
    c.closePath();
}

// The pull-to-refresh arrow: a grey shaft and head pointing down, 30 x 55 points.
void grayArrow(CGContext& c, CGSize s)
{
    c.setRGBFillColor(0.45, 0.45, 0.45, 1);
    CGFloat mid = s.width / 2;
    c.fillRect({ mid - 3, 6, 6, s.height - 26 });
    c.beginPath();
    c.moveToPoint(mid - 12, s.height - 22);
    c.addLineToPoint(mid + 12, s.height - 22);
    c.addLineToPoint(mid, s.height - 4);
    c.closePath();
    c.fillPath();
}

// The card behind the load-more comment row: rounded, paper-coloured, with a soft edge.
void roundBackgroundCenter(CGContext& c, CGSize s)
{
    CGRect card = CGRectInset({ 0, 0, s.width, s.height }, 1, 1);
    roundedRect(c, card, 7);
    c.setRGBFillColor(0.98, 0.96, 0.92, 1);
    c.fillPath();
    roundedRect(c, card, 7);
    c.setRGBStrokeColor(0.80, 0.74, 0.66, 1);
    c.setLineWidth(1);
    c.strokePath();
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    struct Picture {
        const char* name;
        CGSize size;
        Drawing draw;
    };
    const Picture pictures[] = {
        { "grayArrow", { 30, 55 }, grayArrow },
        { "round_bg_center", { 26, 18 }, roundBackgroundCenter },
    };
    int failures = 0;
    for (const auto& picture : pictures)
        if (!write(folder, picture.name, picture.size, picture.draw)) {
            std::fprintf(stderr, "could not write %s\n", picture.name);
            ++failures;
        }
    return failures ? 1 : 0;
}
