// TarvoArtwork: draws the app's bundle pictures with the graphics layer and writes them as PNGs
// into the given folder, each at scale 1 ("name.png") and 2 ("name@2x.png") unless the name fixes
// its own size ("Icon.png" 57 points, "Icon@2x.png" 114 pixels). Same output on every machine:
// only the pinned fonts and plain shapes are used.
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Drawing = std::function<void(CGContext&, CGSize)>;

// The association's colours: a deep blue and a warm gold.
const CGColor kDeepBlue = CGColor::rgb(0.07, 0.18, 0.36, 1);
const CGColor kNightBlue = CGColor::rgb(0.02, 0.07, 0.16, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);

bool write(const std::string& folder, const std::string& file, CGSize size, CGFloat scale, bool opaque, const Drawing& drawing)
{
    UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
    auto context = UIGraphicsGetCurrentContext();
    if (context)
        drawing(*context, size);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto png = UIImagePNGRepresentation(image);
    if (!png.ok()) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), png.error().localizedDescription().c_str());
        return false;
    }
    std::string path = folder + "/" + file;
    auto written = writeToFile(png.value(), path);
    if (!written.ok()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().localizedDescription().c_str());
        return false;
    }
    std::printf("%s %gx%g @%gx\n", path.c_str(), size.width, size.height, scale);
    return true;
}

bool writeBothScales(const std::string& folder, const std::string& stem, CGSize size, bool opaque, const Drawing& drawing)
{
    return write(folder, stem + ".png", size, 1, opaque, drawing) && write(folder, stem + "@2x.png", size, 2, opaque, drawing);
}

void verticalGradient(CGContext& context, CGSize size, const CGColor& top, const CGColor& bottom)
{
    context.drawLinearGradient(CGGradient::withColors({ top, bottom }, {}), { 0, 0 }, { 0, size.height }, 0);
}

// The emblem: a gold ring around a stylised handshake of two arcs, centred at `centre`.
void emblem(CGContext& context, CGPoint centre, CGFloat radius)
{
    context.setStrokeColorWithColor(kGold);
    context.setLineWidth(radius * 0.08);
    context.strokeEllipseInRect(CGRectMake(centre.x - radius, centre.y - radius, radius * 2, radius * 2));
    context.setLineWidth(radius * 0.12);
    context.setLineCap(kCGLineCapRound);
    context.beginPath();
    context.addArc(centre.x - radius * 0.18, centre.y, radius * 0.45, M_PI * 0.75, M_PI * 1.75, 0);
    context.strokePath();
    context.beginPath();
    context.addArc(centre.x + radius * 0.18, centre.y, radius * 0.45, -M_PI * 0.25, M_PI * 0.75, 0);
    context.strokePath();
}

void launchPicture(CGContext& context, CGSize size)
{
    verticalGradient(context, size, kDeepBlue, kNightBlue);
    CGPoint centre { size.width / 2, size.height * 0.38 };
    emblem(context, centre, 54);
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
    drawInRect("Tarvo", CGRectMake(0, centre.y + 74, size.width, 40), UIFont::boldSystemFontOfSize(30), NSLineBreakByClipping,
        NSTextAlignmentCenter);
    context.setFillColorWithColor(kGold);
    drawInRect("商会会员服务", CGRectMake(0, centre.y + 116, size.width, 24), UIFont::systemFontOfSize(16), NSLineBreakByClipping,
        NSTextAlignmentCenter);
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 0.55));
    drawInRect("正在加载…", CGRectMake(0, size.height - 64, size.width, 20), UIFont::systemFontOfSize(13), NSLineBreakByClipping,
        NSTextAlignmentCenter);
}

// Stretched with caps of 50 points over the whole splash: a soft dark frame whose middle point is
// clear, so the launch picture shows through and the edges darken.
void loadingMask(CGContext& context, CGSize size)
{
    for (int step = 0; step < 50; ++step) {
        CGFloat inset = step;
        CGFloat alpha = 0.5 * std::pow(1 - step / 50.0, 2) / 6;
        context.setFillColorWithColor(CGColor::rgb(0, 0, 0, alpha));
        CGRect outer = CGRectMake(inset, inset, size.width - 2 * inset, size.height - 2 * inset);
        context.beginPath();
        context.addRect(outer);
        context.addRect(CGRectInset(outer, 1, 1));
        context.eoFillPath();
    }
}

void tabBarBackground(CGContext& context, CGSize size)
{
    verticalGradient(context, size, CGColor::rgb(0.16, 0.17, 0.20, 1), CGColor::rgb(0.06, 0.06, 0.08, 1));
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 0.12));
    context.fillRect(CGRectMake(0, 0, size.width, 0.5));
}

void icon(CGContext& context, CGSize size)
{
    verticalGradient(context, size, kDeepBlue, kNightBlue);
    emblem(context, { size.width / 2, size.height / 2 }, size.width * 0.34);
}

} // namespace

bool writeScreenArtwork(const std::string& folder);

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    UIGraphicsSetMainScreenScale(2);
    bool ok = writeBothScales(folder, "启动图", { 320, 568 }, true, launchPicture)
        && writeBothScales(folder, "mask_loading", { 101, 101 }, false, loadingMask)
        && writeBothScales(folder, "bg_tabbar", { 320, 49 }, true, tabBarBackground)
        && write(folder, "Icon.png", { 57, 57 }, 1, true, icon) && write(folder, "Icon@2x.png", { 57, 57 }, 2, true, icon)
        && writeScreenArtwork(folder);
    return ok ? 0 : 1;
}
