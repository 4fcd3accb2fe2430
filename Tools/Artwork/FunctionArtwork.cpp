// The function tab's artwork: its tab icons, the menu icons of its entries, the entry arrow and
// the "+" of the title bar. Plain shapes only, so the output is the same on every machine.
#include "Tools/Artwork/ArtworkFile.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using Drawing = ArtworkDrawing;

// Draws the function tab's icons, marks and vote card pieces in code and writes them as picture
// files into one folder. writeFunctionArtwork pairs a file stem and a canvas size with a drawing
// and hands them to writeBothScales, or to writeJPEGArtwork for the placeholder picture. A drawing
// is either a plain function or, where it varies by a flag or number, a lambda returned by a small
// factory. The drawings share nothing but the colour constants and work with y growing downwards.
// The first failed write ends the run and makes the result false.
const CGColor kInk = CGColor::rgb(120 / 255.0, 90 / 255.0, 72 / 255.0, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kWhite = CGColor::rgb(1, 1, 1, 1);

// Entry icons: a white glyph on a coloured round badge.
Drawing entryIcon(int glyph, const CGColor& colour)
{
    // The lambda copies glyph and colour because it runs after entryIcon has returned, when a
    // reference to the glyph parameter would dangle.
    return [glyph, colour](CGContext& context, CGSize size) {
        context.setFillColorWithColor(colour);
        context.fillEllipseInRect(CGRectMake(0, 0, size.width, size.height));
        // The disc is painted, so fill and stroke both turn white here; the glyphs below mix
        // filled and stroked shapes and set no colour themselves.
        context.setFillColorWithColor(kWhite);
        context.setStrokeColorWithColor(kWhite);
        context.setLineWidth(2);
        // On the 32-point badge c is 16. All glyphs but the match one, which has fixed heights,
        // use it as the vertical centre too, so the canvas has to be square.
        CGFloat c = size.width / 2;
        switch (glyph) {
        case 0: // help: two joined hands as two rings
            // The rings span x 7 to 17 and 15 to 25, and this overlap of 2 points makes them look
            // linked.
            context.strokeEllipseInRect(CGRectMake(c - 9, c - 5, 10, 10));
            context.strokeEllipseInRect(CGRectMake(c - 1, c - 5, 10, 10));
            break;
        case 1: // match: two figures
            context.fillEllipseInRect(CGRectMake(c - 9, 8, 7, 7));
            context.fillEllipseInRect(CGRectMake(c + 2, 8, 7, 7));
            context.fillRect(CGRectMake(c - 10, 17, 9, 8));
            context.fillRect(CGRectMake(c + 1, 17, 9, 8));
            break;
        case 2: // vote: a ticked box
            context.strokeRect(CGRectMake(c - 8, c - 8, 16, 16));
            // The points are read in pairs, one pair per stroke, so the corner of the tick appears
            // twice: (11, 16) to (15, 20), then (15, 20) to (22, 11).
            context.strokeLineSegments({ { c - 5, c }, { c - 1, c + 4 }, { c - 1, c + 4 }, { c + 6, c - 5 } });
            break;
        case 3: // charity: a heart
            context.fillEllipseInRect(CGRectMake(c - 8, c - 7, 9, 9));
            context.fillEllipseInRect(CGRectMake(c - 1, c - 7, 9, 9));
            context.beginPath();
            // The triangle's top edge lies at y 15, inside the two circles that span y 9 to 18, so
            // the three fills merge into one shape with its tip at (16, 25).
            context.moveToPoint(c - 8, c - 1);
            context.addLineToPoint(c + 8, c - 1);
            context.addLineToPoint(c, c + 9);
            context.closePath();
            context.fillPath();
            break;
        default: // discussion: two speech bubbles
            context.fillEllipseInRect(CGRectMake(c - 10, c - 8, 13, 10));
            context.strokeEllipseInRect(CGRectMake(c - 2, c - 2, 12, 9));
            break;
        }
    };
}

// Two strokes meet at the right: on the 10 x 16 canvas they run (2, 2) to (7, 8) and (7, 8) to (2,
// 14). Stopping 3 points short of the right edge leaves room for the line width at the tip.
void arrow(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(kInk);
    context.setLineWidth(2);
    context.strokeLineSegments({ { 2, 2 }, { size.width - 3, size.height / 2 }, { size.width - 3, size.height / 2 }, { 2, size.height - 2 } });
}

void plus(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    // Subtracting half the thickness of 3 centres the bar: at 16 points it covers x 6.5 to 9.5 and
    // y 2 to 14. The second bar crosses it in the same opaque colour, so the overlap doesn't show.
    context.fillRect(CGRectMake(size.width / 2 - 1.5, 2, 3, size.height - 4));
    context.fillRect(CGRectMake(2, size.height / 2 - 1.5, size.width - 4, 3));
}

// The tab icon: a 2 x 2 grid of tiles.
Drawing tabIcon(bool active)
{
    // The size is ignored: the tile positions are fixed for a 30-point canvas, with a margin of 5
    // on each side and a gap of 2 between tiles. Another canvas size would leave the grid off
    // centre.
    return [active](CGContext& context, CGSize) {
        context.setFillColorWithColor(active ? kGold : CGColor::rgb(0.65, 0.65, 0.68, 1));
        context.fillRects({ CGRectMake(5, 5, 9, 9), CGRectMake(16, 5, 9, 9), CGRectMake(5, 16, 9, 9), CGRectMake(16, 16, 9, 9) });
    };
}

// The follower star of the help rows.
void smallStar(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.93, 0.66, 0.25, 1));
    CGFloat c = size.width / 2;
    context.beginPath();
    for (int i = 0; i < 10; ++i) {
        // Even steps are the star's tips and odd steps its inner corners. At 12 points wide the
        // radii are 6 and 2.4, so the tips just reach the edge.
        CGFloat radius = i % 2 ? size.width * 0.2 : size.width * 0.5;
        // Ten steps of 36 degrees make the full turn. Starting at -90 degrees puts the first tip
        // straight up, at (6, 0) on the 12-point canvas, because y grows downwards.
        CGFloat angle = -M_PI / 2 + i * M_PI / 5;
        CGFloat x = c + radius * std::cos(angle), y = c + radius * std::sin(angle);
        if (i == 0)
            context.moveToPoint(x, y);
        else
            context.addLineToPoint(x, y);
    }
    context.closePath();
    context.fillPath();
}

// The urgent mark: a red tag with a white exclamation mark.
void urgentTag(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.85, 0.25, 0.22, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(kWhite);
    // On the 14-point height the stroke covers y 2 to 9 and the dot y 10 to 12, which leaves a gap
    // of 1 between them and 2 points of red above and below.
    context.fillRect(CGRectMake(size.width / 2 - 1, 2, 2, size.height - 7));
    context.fillRect(CGRectMake(size.width / 2 - 1, size.height - 4, 2, 2));
}

// A vote result bar (stretched between 2-point caps).
void scoreBar(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(229 / 255.0, 136 / 255.0, 136 / 255.0, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    // The darker strip lies over the lowest 2 points and runs the full width, so the middle that
    // gets stretched has the same rows as the caps.
    context.setFillColorWithColor(CGColor::rgb(0.80, 0.42, 0.42, 1));
    context.fillRect(CGRectMake(0, size.height - 2, size.width, 2));
}

// Returns the drawing for either state. The box is identical in both, so switching between the two
// pictures changes nothing but the tick.
Drawing checkbox(bool checked)
{
    return [checked](CGContext& context, CGSize size) {
        context.setFillColorWithColor(kWhite);
        context.fillRect(CGRectMake(2, 2, size.width - 4, size.height - 4));
        context.setStrokeColorWithColor(kInk);
        context.setLineWidth(2);
        context.strokeRect(CGRectMake(2, 2, size.width - 4, size.height - 4));
        if (checked) {
            context.setStrokeColorWithColor(CGColor::rgb(0.80, 0.30, 0.30, 1));
            context.setLineWidth(3);
            // Drawn last so that it lies over the white field. Its points are fixed for the
            // 24-point canvas, where the box runs from 2 to 22; they would not follow another
            // size.
            context.strokeLineSegments({ { 6, 12 }, { 10, 17 }, { 10, 17 }, { 19, 6 } });
        }
    };
}

// The participants' button of a vote card: a light paper plate with a darker rim.
void paperButton(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.97, 0.95, 0.90, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setStrokeColorWithColor(CGColor::rgb(0.78, 0.72, 0.62, 1));
    context.setLineWidth(1.5);
    // An inset of 1 keeps the whole 1.5-point line on the canvas: it covers 0.25 to 1.75 from each
    // edge, where a line on the edge itself would lose its outer half.
    context.strokeRect(CGRectMake(1, 1, size.width - 2, size.height - 2));
}

// The vote card's picture placeholder: a grey field with a mountain and a sun.
void defaultPicture(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.86, 0.86, 0.86, 1));
    // JPEG has no transparency, so the grey field has to cover the whole canvas before anything
    // else is drawn.
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(CGColor::rgb(0.70, 0.70, 0.70, 1));
    // The sun's position scales with the canvas but its diameter stays 24. At 272 x 150 it starts
    // at (176.8, 30), clear of the mountain, whose peak is at (122.4, 52.5).
    context.fillEllipseInRect(CGRectMake(size.width * 0.65, size.height * 0.2, 24, 24));
    context.beginPath();
    context.moveToPoint(size.width * 0.2, size.height * 0.8);
    context.addLineToPoint(size.width * 0.45, size.height * 0.35);
    context.addLineToPoint(size.width * 0.7, size.height * 0.8);
    context.closePath();
    context.fillPath();
}

} // namespace

// Writes the whole set into folder and returns true when all writes succeeded. On a failure the
// remaining pictures are skipped, and those already written stay where they are.
bool writeFunctionArtwork(const std::string& folder)
{
    struct Entry {
        const char* stem;
        CGColor colour;
    };
    // The order matters: an entry's index is also the glyph number passed to entryIcon, so the
    // first row gets case 0 and the fifth falls to the default case. A new entry needs its own
    // case and a higher loop bound.
    const Entry entries[] = {
        { "icon_function_help", CGColor::rgb(0.80, 0.50, 0.25, 1) },
        { "icon_function_match", CGColor::rgb(0.36, 0.55, 0.70, 1) },
        { "icon_function_vote", CGColor::rgb(0.45, 0.62, 0.35, 1) },
        { "icon_function_heart", CGColor::rgb(0.84, 0.36, 0.36, 1) },
        { "icon_function_discuss", CGColor::rgb(0.55, 0.42, 0.65, 1) },
    };
    bool ok = writeBothScales(folder, "icon_tabbar_function", { 30, 30 }, tabIcon(false))
        && writeBothScales(folder, "icon_tabbar_function_active", { 30, 30 }, tabIcon(true)) && writeBothScales(folder, "button_enter", { 10, 16 }, arrow)
        && writeBothScales(folder, "icon_title_add", { 16, 16 }, plus);
    // Testing ok first means that a failure in the chain above, or in an earlier round, writes no
    // further icons.
    for (int i = 0; ok && i < 5; ++i)
        ok = writeBothScales(folder, entries[i].stem, { 32, 32 }, entryIcon(i, entries[i].colour));
    return ok && writeBothScales(folder, "smallicon_star", { 12, 12 }, smallStar) && writeBothScales(folder, "icon_emergent", { 28, 14 }, urgentTag)
        && writeBothScales(folder, "bg_scorebar", { 8, 12 }, scoreBar)
        && writeBothScales(folder, "button_vote_checkbox1", { 24, 24 }, checkbox(false))
        && writeBothScales(folder, "button_vote_checkbox1_active", { 24, 24 }, checkbox(true))
        && writeBothScales(folder, "button_paper", { 108, 38 }, paperButton)
        && writeJPEGArtwork(folder, "默认图片.jpg", { 272, 150 }, 1, defaultPicture)
        && writeJPEGArtwork(folder, "默认图片@2x.jpg", { 272, 150 }, 2, defaultPicture);
}
