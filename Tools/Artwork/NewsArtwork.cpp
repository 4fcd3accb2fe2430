// The news screens' artwork: the news tab icons, the small thumbs-up and comment marks of the
// rows and the detail, the share glyph of the title bar, the rounded foot of the comment section
// and the rows' stand-in picture ("photo1.jpg", the only JPEG). Plain shapes only.
#include "Tools/Artwork/ArtworkFile.h"

#include <cmath>
#include <string>

namespace {

using Drawing = ArtworkDrawing;

const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kIdle = CGColor::rgb(0.65, 0.65, 0.68, 1);
const CGColor kMark = CGColor::rgb(136 / 255.0, 136 / 255.0, 136 / 255.0, 1);

// The tab icon: a folded newspaper, a page with three lines of print.
Drawing tabIcon(bool active)
{
    return [active](CGContext& context, CGSize) {
        // Both choices are constants of this file, so the reference binds to one of them directly
        // and stays valid for the whole drawing.
        const CGColor& ink = active ? kGold : kIdle;
        context.setStrokeColorWithColor(ink);
        context.setFillColorWithColor(ink);
        context.setLineWidth(2);
        // With a line width of 2 the page outline covers 4 to 26 on the 30-point canvas; the print
        // inside stays between 8 and 22, clear of it.
        context.strokeRect(CGRectMake(5, 5, 20, 20));
        context.fillRect(CGRectMake(8, 8, 7, 6));
        context.fillRects({ CGRectMake(17, 9, 5, 2), CGRectMake(8, 16, 14, 2), CGRectMake(8, 20, 14, 2) });
    };
}

void thumbup(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kMark);
    // The cuff covers x 1 to 4 and the hand starts at x 5; the gap of 1 point keeps the two apart
    // although they share a colour.
    context.fillRect(CGRectMake(1, size.height * 0.45, 3, size.height * 0.5));
    context.beginPath();
    // The outline runs from the wrist up to the thumb and round the fist. At 12 points the thumb's
    // tip is at (5.4, 1) and the fist ends at (10, 11).
    context.moveToPoint(5, size.height * 0.45);
    context.addLineToPoint(size.width * 0.45, 1);
    context.addLineToPoint(size.width * 0.6, 2);
    context.addLineToPoint(size.width * 0.55, size.height * 0.4);
    context.addLineToPoint(size.width - 1, size.height * 0.4);
    context.addLineToPoint(size.width - 2, size.height - 1);
    context.addLineToPoint(5, size.height - 1);
    context.closePath();
    context.fillPath();
}

void comment(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kMark);
    context.fillEllipseInRect(CGRectMake(0.5, 0.5, size.width - 1, size.height * 0.75));
    context.beginPath();
    // The tail begins and ends inside the ellipse, so the two fills join without a seam. At 12
    // points its corners are (3, 7.2), (2.4, 11.5) and (6, 8.4), and only the middle one sticks
    // out.
    context.moveToPoint(size.width * 0.25, size.height * 0.6);
    context.addLineToPoint(size.width * 0.2, size.height - 0.5);
    context.addLineToPoint(size.width * 0.5, size.height * 0.7);
    context.closePath();
    context.fillPath();
}

// Three dots joined by two strokes, in the bar buttons' title colour.
void share(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(CGColor::rgb(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    context.setFillColorWithColor(CGColor::rgb(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    context.setLineWidth(1.5);
    // At 18 points the dots are centred on (14, 4), (4, 9) and (14, 14). With a radius of 3 each
    // they stay at least 1 point inside the canvas.
    CGPoint a { size.width - 4, 4 }, b { 4, size.height / 2 }, c { size.width - 4, size.height - 4 };
    context.strokeLineSegments({ a, b, b, c });
    // The dots come after the strokes and cover their ends.
    for (CGPoint p : { a, b, c })
        context.fillEllipseInRect(CGRectMake(p.x - 3, p.y - 3, 6, 6));
}

// The paper card's rounded foot under a comment section.
void roundBottom(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.98, 0.97, 0.93, 1));
    context.beginPath();
    context.moveToPoint(0, 0);
    context.addLineToPoint(size.width, 0);
    context.addLineToPoint(size.width, size.height - 8);
    // A quarter turn about (32, 8) on the 40 x 16 canvas, from (40, 8) to (32, 16). The angles
    // increase towards the bottom because y grows downwards; the second arc goes on from 90 to 180
    // degrees and ends at (0, 8).
    context.addArc(size.width - 8, size.height - 8, 8, 0, M_PI / 2, 0);
    context.addLineToPoint(8, size.height);
    context.addArc(8, size.height - 8, 8, M_PI / 2, M_PI, 0);
    context.closePath();
    context.fillPath();
}

void photo(CGContext& context, CGSize size)
{
    // The sky covers the full height first, as a JPEG cannot leave any part transparent.
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(0.55, 0.70, 0.85, 1), CGColor::rgb(0.90, 0.93, 0.96, 1) }, {}),
        { 0, 0 }, { 0, size.height }, 0);
    context.setFillColorWithColor(CGColor::rgb(0.35, 0.55, 0.35, 1));
    context.beginPath();
    context.moveToPoint(0, size.height);
    // At 64 x 48 the ridge rises to (22.4, 21.6), dips to (38.4, 36) and rises again to (51.2,
    // 26.4); both ends sit in the bottom corners, so no sky shows below it.
    context.addLineToPoint(size.width * 0.35, size.height * 0.45);
    context.addLineToPoint(size.width * 0.6, size.height * 0.75);
    context.addLineToPoint(size.width * 0.8, size.height * 0.55);
    context.addLineToPoint(size.width, size.height);
    context.closePath();
    context.fillPath();
}

} // namespace

// writeBothScales takes a bare stem, but the JPEG calls take full file names, so the photo needs
// one call per scale with "@2x" spelled out and the same 64 x 48 size in both.
bool writeNewsArtwork(const std::string& folder)
{
    return writeBothScales(folder, "icon_tabbar_news", { 30, 30 }, tabIcon(false))
        && writeBothScales(folder, "icon_tabbar_news_active", { 30, 30 }, tabIcon(true))
        && writeBothScales(folder, "smallicon_thumbup", { 12, 12 }, thumbup) && writeBothScales(folder, "smallicon_comment", { 12, 12 }, comment)
        && writeBothScales(folder, "icon_title_share", { 18, 18 }, share) && writeBothScales(folder, "round_bg_bottom", { 40, 16 }, roundBottom)
        && writeJPEGArtwork(folder, "photo1.jpg", { 64, 48 }, 1, photo) && writeJPEGArtwork(folder, "photo1@2x.jpg", { 64, 48 }, 2, photo);
}
