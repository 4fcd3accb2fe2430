// TarvoArtwork: draws the app's bundle pictures with the graphics layer and writes them as PNGs
// into the given folder, each at scale 1 ("name.png") and 2 ("name@2x.png") unless the name fixes
// its own size ("Icon.png" 57 points, "Icon@2x.png" 114 pixels). Same output on every machine:
// only the pinned fonts and plain shapes are used.
#include "Tools/Artwork/ArtworkFile.h"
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

using Drawing = ArtworkDrawing;

// The association's colours: a deep blue and a warm gold.
const CGColor kDeepBlue = CGColor::rgb(0.07, 0.18, 0.36, 1);
// The dark end of the gradient behind the launch picture and the icon; kDeepBlue is the light end
// at the top.
const CGColor kNightBlue = CGColor::rgb(0.02, 0.07, 0.16, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);

// Paints the whole picture: the gradient line runs from y 0 to the full height, so no strip stays
// bare although no option extends the colours past its ends. Callers draw this first, as it covers
// what is there.
void verticalGradient(CGContext& context, CGSize size, const CGColor& top, const CGColor& bottom)
{
    context.drawLinearGradient(CGGradient::withColors({ top, bottom }, {}), { 0, 0 }, { 0, size.height }, 0);
}

// The emblem: a gold ring around a stylised handshake of two arcs, centred at `centre`.
void emblem(CGContext& context, CGPoint centre, CGFloat radius)
{
    context.setStrokeColorWithColor(kGold);
    // Line widths follow the radius so the emblem keeps its proportions: the launch picture's
    // radius of 54 gives a ring of 4.32 points, the icon's 19.38 one of about 1.55.
    context.setLineWidth(radius * 0.08);
    // The stroke is centred on the circle, so the emblem really reaches 1.04 times the radius from
    // its centre.
    context.strokeEllipseInRect(CGRectMake(centre.x - radius, centre.y - radius, radius * 2, radius * 2));
    context.setLineWidth(radius * 0.12);
    context.setLineCap(kCGLineCapRound);
    context.beginPath();
    // Each arc is half a circle: this one sweeps from 135 to 315 degrees and is shifted left, the
    // next covers the opposite half and is shifted right. Each gets its own path, because an arc
    // added to an open path would be joined to it by a straight line.
    context.addArc(centre.x - radius * 0.18, centre.y, radius * 0.45, M_PI * 0.75, M_PI * 1.75, 0);
    context.strokePath();
    context.beginPath();
    context.addArc(centre.x + radius * 0.18, centre.y, radius * 0.45, -M_PI * 0.25, M_PI * 0.75, 0);
    context.strokePath();
}

// Everything below the emblem is placed from its centre, so moving the centre moves the two
// captions with it.
void launchPicture(CGContext& context, CGSize size)
{
    verticalGradient(context, size, kDeepBlue, kNightBlue);
    // At 320 x 568 the centre is (160, 215.84). The ring ends near y 272, the title's box starts
    // at 289.84 and the second caption's at 331.84, so none of them overlap.
    CGPoint centre { size.width / 2, size.height * 0.38 };
    emblem(context, centre, 54);
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
    // The box spans the full width and the alignment centres the text, so the string need not be
    // measured. The text takes the current fill colour, which is why the colour is set before each
    // caption.
    drawInRect("Tarvo", CGRectMake(0, centre.y + 74, size.width, 40), UIFont::boldSystemFontOfSize(30), NSLineBreakByClipping,
        NSTextAlignmentCenter);
    context.setFillColorWithColor(kGold);
    drawInRect("商会会员服务", CGRectMake(0, centre.y + 116, size.width, 24), UIFont::systemFontOfSize(16), NSLineBreakByClipping,
        NSTextAlignmentCenter);
    // No loading caption: the sign-in screen shows this picture as its backdrop while idle.
}

// Stretched with caps of 50 points over the whole splash: a soft dark frame whose middle point is
// clear, so the launch picture shows through and the edges darken.
void loadingMask(CGContext& context, CGSize size)
{
    // Draws 50 nested rings, each one point wide. At 101 x 101 the last ring runs from 49 to 52
    // and leaves out the point from 50 to 51, which is the clear middle. A different size would
    // need a different step count.
    for (int step = 0; step < 50; ++step) {
        CGFloat inset = step;
        // Opacity falls with the square of the distance from the edge: about 0.083 at step 0,
        // 0.021 at step 25 and almost nothing at step 49. The rings don't overlap, so these values
        // don't add up.
        CGFloat alpha = 0.5 * std::pow(1 - step / 50.0, 2) / 6;
        context.setFillColorWithColor(CGColor::rgb(0, 0, 0, alpha));
        CGRect outer = CGRectMake(inset, inset, size.width - 2 * inset, size.height - 2 * inset);
        context.beginPath();
        context.addRect(outer);
        context.addRect(CGRectInset(outer, 1, 1));
        // The even-odd rule leaves the inner rectangle unpainted, as it is enclosed twice. A plain
        // winding fill would paint it too, and the layers would pile up towards the middle.
        context.eoFillPath();
    }
}

void tabBarBackground(CGContext& context, CGSize size)
{
    verticalGradient(context, size, CGColor::rgb(0.16, 0.17, 0.20, 1), CGColor::rgb(0.06, 0.06, 0.08, 1));
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 0.12));
    // A faint highlight along the top edge: half a point is exactly one pixel at scale 2.
    context.fillRect(CGRectMake(0, 0, size.width, 0.5));
}

void icon(CGContext& context, CGSize size)
{
    verticalGradient(context, size, kDeepBlue, kNightBlue);
    // The radius comes from the width alone; at 57 points the ring reaches about 20.2 of the 28.5
    // points between centre and edge.
    emblem(context, { size.width / 2, size.height / 2 }, size.width * 0.34);
}

// The photo browser's pictures (PBPhotoBrowser.bundle/images): white line art for dark bars.
const CGColor kWhite = CGColor::rgb(1, 1, 1, 1);

void imageError(CGContext& context, CGSize size)
{
    // A broken picture: a frame with a mountain, crossed out.
    context.setStrokeColorWithColor(CGColor::rgb(1, 1, 1, 0.8));
    context.setLineWidth(2);
    context.strokeRect(CGRectMake(4, 8, size.width - 8, size.height - 16));
    context.beginPath();
    // In the 40-point picture the ridge runs (6, 30), (16, 18), (24, 26), (30, 20), (34, 30). It
    // stays open, so no base line is drawn just above the frame's lower edge.
    context.moveToPoint(6, size.height - 10);
    context.addLineToPoint(size.width * 0.4, size.height * 0.45);
    context.addLineToPoint(size.width * 0.6, size.height * 0.65);
    context.addLineToPoint(size.width * 0.75, size.height * 0.5);
    context.addLineToPoint(size.width - 6, size.height - 10);
    context.strokePath();
    context.setStrokeColorWithColor(CGColor::rgb(0.9, 0.25, 0.2, 1));
    context.setLineWidth(3);
    context.setLineCap(kCGLineCapRound);
    context.beginPath();
    // The red stroke comes last so that it lies over the frame and the ridge.
    context.moveToPoint(6, 6);
    context.addLineToPoint(size.width - 6, size.height - 6);
    context.strokePath();
}

// The inset leaves room for the outer half of the 1.5-point ring, which would otherwise be cut off
// at the picture's edge. An inset of 2 in 30 points gives a circle of 26, an inset of 3 in 26
// points one of 20.
void selectionMark(CGContext& context, CGSize size, bool on, CGFloat inset)
{
    CGRect circle = CGRectInset(CGRectMake(0, 0, size.width, size.height), inset, inset);
    if (on) {
        context.setFillColorWithColor(CGColor::rgb(0.16, 0.5, 0.95, 1));
        context.fillEllipseInRect(circle);
    } else {
        context.setFillColorWithColor(CGColor::rgb(0, 0, 0, 0.3));
        context.fillEllipseInRect(circle);
    }
    context.setStrokeColorWithColor(kWhite);
    context.setLineWidth(1.5);
    context.strokeEllipseInRect(circle);
    if (on) {
        context.setLineWidth(2);
        context.setLineCap(kCGLineCapRound);
        context.beginPath();
        // The tick is placed relative to the circle, not the picture, so it scales with the inset:
        // for the 30-point picture it goes (9.28, 15.52), (13.7, 20.2), (21.24, 10.84). It is
        // still stroked in the ring's white.
        context.moveToPoint(circle.origin.x + circle.size.width * 0.28, circle.origin.y + circle.size.height * 0.52);
        context.addLineToPoint(circle.origin.x + circle.size.width * 0.45, circle.origin.y + circle.size.height * 0.7);
        context.addLineToPoint(circle.origin.x + circle.size.width * 0.74, circle.origin.y + circle.size.height * 0.34);
        context.strokePath();
    }
}

// A triangle whose tip lies a quarter of the width from its edge; at 20 points the left one has
// its tip at (5, 10) and its base at x 15, from y 2 to 18.
void arrow(CGContext& context, CGSize size, bool left, bool outline)
{
    CGFloat w = size.width, h = size.height;
    context.beginPath();
    if (left) {
        context.moveToPoint(w * 0.25, h / 2);
        context.addLineToPoint(w * 0.75, h * 0.1);
        context.addLineToPoint(w * 0.75, h * 0.9);
    } else {
        context.moveToPoint(w * 0.75, h / 2);
        context.addLineToPoint(w * 0.25, h * 0.1);
        context.addLineToPoint(w * 0.25, h * 0.9);
    }
    // The outline needs this for its third side; a fill would close the shape by itself.
    context.closePath();
    if (outline) {
        context.setStrokeColorWithColor(kWhite);
        context.setLineWidth(1.5);
        context.setLineJoin(kCGLineJoinRound);
        context.strokePath();
    } else {
        context.setFillColorWithColor(kWhite);
        context.fillPath();
    }
}

void gridIcon(CGContext& context, CGSize size, bool filled)
{
    // Three cells and two gaps of 2 points fill the width: at 20 points a cell is 5.33 wide and
    // the columns start at 0, 7.33 and 14.67. The height is not consulted, so the picture must be
    // square.
    CGFloat cell = (size.width - 4) / 3;
    context.setFillColorWithColor(kWhite);
    context.setStrokeColorWithColor(kWhite);
    context.setLineWidth(1);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            CGRect square = CGRectMake(column * (cell + 2), row * (cell + 2), cell, cell);
            // The outlined square is inset by half the line width, which keeps its stroke inside
            // the cell and the gaps at 2 points.
            if (filled)
                context.fillRect(square);
            else
                context.strokeRect(CGRectInset(square, 0.5, 0.5));
        }
}

void checkmark(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(kWhite);
    context.setLineWidth(4);
    context.setLineCap(kCGLineCapRound);
    context.setLineJoin(kCGLineJoinRound);
    context.beginPath();
    context.moveToPoint(size.width * 0.15, size.height * 0.55);
    context.addLineToPoint(size.width * 0.4, size.height * 0.8);
    context.addLineToPoint(size.width * 0.85, size.height * 0.22);
    context.strokePath();
}

// Makes the folder first, then stops at the first picture that fails; those already written stay
// on disk. The lambdas bind the extra arguments of the shared drawings to fit the two-argument
// drawing type.
bool photoBrowserImages(const std::string& resources)
{
    std::string folder = resources + "/PBPhotoBrowser.bundle/images";
    if (!NSFileManager::defaultManager()->createDirectoryAtPath(folder, true).ok())
        return false;
    return writeBothScales(folder, "ImageError", { 40, 40 }, false, imageError)
        && writeBothScales(folder, "ImageSelectedOff", { 30, 30 }, false, [](CGContext& c, CGSize s) { selectionMark(c, s, false, 2); })
        && writeBothScales(folder, "ImageSelectedOn", { 30, 30 }, false, [](CGContext& c, CGSize s) { selectionMark(c, s, true, 2); })
        && writeBothScales(folder, "ImageSelectedSmallOff", { 26, 26 }, false, [](CGContext& c, CGSize s) { selectionMark(c, s, false, 3); })
        && writeBothScales(folder, "ImageSelectedSmallOn", { 26, 26 }, false, [](CGContext& c, CGSize s) { selectionMark(c, s, true, 3); })
        && writeBothScales(folder, "UIBarButtonItemArrowLeft", { 20, 20 }, false, [](CGContext& c, CGSize s) { arrow(c, s, true, false); })
        && writeBothScales(folder, "UIBarButtonItemArrowRight", { 20, 20 }, false, [](CGContext& c, CGSize s) { arrow(c, s, false, false); })
        && writeBothScales(folder, "UIBarButtonItemArrowOutlineLeft", { 20, 20 }, false, [](CGContext& c, CGSize s) { arrow(c, s, true, true); })
        && writeBothScales(folder, "UIBarButtonItemArrowOutlineRight", { 20, 20 }, false, [](CGContext& c, CGSize s) { arrow(c, s, false, true); })
        && writeBothScales(folder, "UIBarButtonItemGrid", { 20, 20 }, false, [](CGContext& c, CGSize s) { gridIcon(c, s, false); })
        && writeBothScales(folder, "UIBarButtonItemGridiOS6", { 20, 20 }, false, [](CGContext& c, CGSize s) { gridIcon(c, s, true); })
        && writeBothScales(folder, "Checkmark", { 37, 37 }, false, checkmark);
}

} // namespace

// Declared outside the unnamed namespace so that they have external linkage and resolve to
// definitions in other source files.
bool writeScreenArtwork(const std::string& folder);
bool writeContactArtwork(const std::string& folder);
bool writeFunctionArtwork(const std::string& folder);
bool writeMatchingArtwork(const std::string& folder);
bool writeNewsArtwork(const std::string& folder);
bool writeActivityArtwork(const std::string& folder);

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    // Set before the first drawing, so that code asking for the main screen's scale gets 2 for the
    // whole run.
    UIGraphicsSetMainScreenScale(2);
    // The chain ends at the first failure, and the exit status is then 1 without the later
    // pictures being tried. The opaque flag is true for the pictures whose gradient covers their
    // whole area.
    bool ok = writeBothScales(folder, "启动图", { 320, 568 }, true, launchPicture)
        && writeBothScales(folder, "mask_loading", { 101, 101 }, false, loadingMask)
        && writeBothScales(folder, "bg_tabbar", { 320, 49 }, true, tabBarBackground)
        && writeArtwork(folder, "Icon.png", { 57, 57 }, 1, true, icon) && writeArtwork(folder, "Icon@2x.png", { 57, 57 }, 2, true, icon)
        && writeScreenArtwork(folder) && photoBrowserImages(folder) && writeContactArtwork(folder) && writeFunctionArtwork(folder)
        && writeMatchingArtwork(folder)
        && writeNewsArtwork(folder)
        && writeActivityArtwork(folder);
    return ok ? 0 : 1;
}
