// The screens' chrome and menu artwork: the leather bar and body, the paper backgrounds and card
// slices, the dotted rule, the back buttons, the sign-in card, logo and passcode button, the
// settings icons, the settings tab's icons and the red reminder dot. Plain shapes and the pinned
// fonts only, so the output is the same on every machine.
#include "Tools/Artwork/ArtworkFile.h"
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

// Draws the frame shared by the screens, such as bars, backgrounds, card pieces and buttons, along
// with the sign-in and settings pictures, and writes them into one folder. writeScreenArtwork
// gives each drawing a stem and a canvas size and passes it to writeBothScales. Drawings that need
// extra flags are wrapped in lambdas or returned by a factory, so that the writer sees one kind of
// callable. Most framed shapes go through roundedRect, which only builds a path that the caller
// then paints. A failed write skips everything after it and the result is false.
const CGColor kLeather = CGColor::rgb(0.42, 0.27, 0.17, 1);
const CGColor kLeatherDark = CGColor::rgb(0.27, 0.16, 0.10, 1);
const CGColor kPaper = CGColor::rgb(0.96, 0.94, 0.88, 1);
const CGColor kPaperEdge = CGColor::rgb(0.80, 0.75, 0.66, 1);
const CGColor kInk = CGColor::rgb(120 / 255.0, 90 / 255.0, 72 / 255.0, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kRed = CGColor::rgb(0.86, 0.20, 0.16, 1);

// Leaves a closed path as the current one and paints nothing. As in Core Graphics, painting uses
// the path up, which is why callers that want both a fill and an edge call this twice. The radius
// should be no more than half the shorter side, or the corner arcs run into each other.
void roundedRect(CGContext& context, CGRect rect, CGFloat radius)
{
    CGFloat x0 = rect.origin.x, y0 = rect.origin.y, x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    context.beginPath();
    // Starting one radius in from the corner puts the start on the straight top edge. Each arc
    // call then adds the line up to its corner as well as the curve, and the last one ends where
    // the path began.
    context.moveToPoint(x0 + radius, y0);
    context.addArcToPoint(x1, y0, x1, y1, radius);
    context.addArcToPoint(x1, y1, x0, y1, radius);
    context.addArcToPoint(x0, y1, x0, y0, radius);
    context.addArcToPoint(x0, y0, x1, y0, radius);
    context.closePath();
}

// Fills from y 0 to the full height and sets no clip of its own. leatherBar does not use it, as
// its two bands start and end at other heights.
void gradient(CGContext& context, CGSize size, const CGColor& top, const CGColor& bottom)
{
    context.drawLinearGradient(CGGradient::withColors({ top, bottom }, {}), { 0, 0 }, { 0, size.height }, 0);
}

// The title bar: dark leather behind the status bar, whose texts are light, and pale leather
// below it, on which the brown title reads clearly. A dashed stitch runs along the seam, clear of
// the title's line.
void leatherBar(CGContext& context, CGSize size)
{
    constexpr CGFloat kStatusBar = 20;
    // A clip can only be narrowed, so each band sets its own between a save and a restore. Without
    // the restore the second band would be clipped to the first and nothing of it would show.
    context.saveGState();
    context.clipToRect(CGRectMake(0, 0, size.width, kStatusBar));
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(0.50, 0.33, 0.21, 1), kLeather }, {}), { 0, 0 }, { 0, kStatusBar }, 0);
    context.restoreGState();
    context.saveGState();
    context.clipToRect(CGRectMake(0, kStatusBar, size.width, size.height - kStatusBar));
    // The gradient starts at the seam, not at 0, so the pale band shows its whole range between y
    // 20 and 64 on the 64-point bar.
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(242 / 255.0, 231 / 255.0, 211 / 255.0, 1),
                                                          CGColor::rgb(236 / 255.0, 222 / 255.0, 199 / 255.0, 1) },
                                   {}),
        { 0, kStatusBar }, { 0, size.height }, 0);
    context.restoreGState();
    // The seam is painted after both bands, over the first point of the pale one, at y 20 to 21.
    context.setFillColorWithColor(kLeatherDark);
    context.fillRect(CGRectMake(0, kStatusBar, size.width, 1));
    context.setStrokeColorWithColor(CGColor::rgb(0.74, 0.62, 0.47, 1));
    context.setLineWidth(1);
    context.setLineDash(0, { 4, 3 });
    // The half point puts the 1-point line exactly on the row from y 23 to 24; on a whole number
    // it would straddle two rows and blur at single scale.
    context.strokeLineSegments({ { 0, kStatusBar + 3.5 }, { size.width, kStatusBar + 3.5 } });
    // An empty pattern turns dashing off again, so the dash doesn't carry over to later strokes in
    // this context.
    context.setLineDash(0, {});
    context.setFillColorWithColor(CGColor::rgb(0.62, 0.52, 0.40, 1));
    context.fillRect(CGRectMake(0, size.height - 1, size.width, 1));
}

void leatherBody(CGContext& context, CGSize size)
{
    gradient(context, size, kLeather, kLeatherDark);
    // A faint grain of diagonal strokes.
    context.setStrokeColorWithColor(CGColor::rgb(0, 0, 0, 0.06));
    context.setLineWidth(1);
    // Each stroke moves as far right as it goes down, so the loop has to start one height to the
    // left: on the 320 x 400 canvas the stroke from x -400 just reaches the bottom left corner.
    // Starting at 0 would leave the lower left half without grain.
    for (CGFloat x = -size.height; x < size.width; x += 7)
        context.strokeLineSegments({ { x, 0 }, { x + size.height, size.height } });
}

void paperContent(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kPaper);
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    // The tint is 35 percent opaque, so the side strips show as darkened paper. They run the full
    // height, which makes all rows alike and lets the picture be stretched or repeated downwards
    // without a visible joint.
    context.setFillColorWithColor(CGColor::rgb(0.55, 0.45, 0.35, 0.35));
    context.fillRect(CGRectMake(0, 0, 2, size.height));
    context.fillRect(CGRectMake(size.width - 2, 0, 2, size.height));
}

// Card slices: cream with a brown edge; the top rounds its upper corners, the bottom its lower.
void cardSlice(CGContext& context, CGSize size, bool top, bool bottom)
{
    // A side that is not rounded is pushed 10 points past the canvas, so its corners, of radius 5,
    // and its edge line are cut off. The 12-point top slice runs from y 0.5 to 22, the 26-point
    // middle from -10 to 36 and the 12-point bottom from -10 to 11. The side edges have the same x
    // in all three, so stacked slices line up.
    CGRect rect = CGRectMake(0.5, top ? 0.5 : -10, size.width - 1, size.height + (top ? 0 : 10) + (bottom ? -1 : 10) - (top ? 0.5 : 0));
    roundedRect(context, rect, 5);
    context.setFillColorWithColor(kPaper);
    context.fillPath();
    roundedRect(context, rect, 5);
    context.setStrokeColorWithColor(kPaperEdge);
    context.setLineWidth(1);
    context.strokePath();
    if (bottom) {
        context.setFillColorWithColor(CGColor::rgb(0, 0, 0, 0.12));
        // A faint shadow in the last point row, just below the card's edge at y 11. It is inset by
        // 3 on each side to stay under the rounded corners.
        context.fillRect(CGRectMake(3, size.height - 1, size.width - 6, 1));
    }
}

void dottedRule(CGContext& context, CGSize)
{
    context.setFillColorWithColor(CGColor::rgb(0.62, 0.55, 0.47, 1));
    // Half of the 4-point width is left unpainted, so repeating the picture sideways gives dots of
    // 2 points with gaps of 2.
    context.fillRect(CGRectMake(0, 0, 2, 1));
}

// The pressed state changes the fill and nothing else, so the outline doesn't move under the
// finger. On the 32 x 48 canvas the stretch caps leave a middle of 2 x 2 points, and the corner
// radius of 5 lies well within the caps.
void titleButton(CGContext& context, CGSize size, bool pressed)
{
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 5);
    context.setFillColorWithColor(pressed ? CGColor::rgb(0.80, 0.75, 0.68, 1) : CGColor::rgb(0.95, 0.91, 0.84, 1));
    context.fillPath();
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 5);
    context.setStrokeColorWithColor(kLeatherDark);
    context.setLineWidth(1);
    context.strokePath();
}

void loginFrame(CGContext& context, CGSize size)
{
    // The inset of 1 holds the 1.5-point gold line on the canvas, where it covers 0.25 to 1.75
    // from each edge.
    roundedRect(context, CGRectMake(1, 1, size.width - 2, size.height - 2), 10);
    context.setFillColorWithColor(CGColor::rgb(0.98, 0.97, 0.94, 1));
    context.fillPath();
    roundedRect(context, CGRectMake(1, 1, size.width - 2, size.height - 2), 10);
    context.setStrokeColorWithColor(kGold);
    context.setLineWidth(1.5);
    context.strokePath();
}

void inviteButton(CGContext& context, CGSize size)
{
    // There is no edge line here, so the shape can use the full canvas without an inset.
    roundedRect(context, CGRectMake(0, 0, size.width, size.height), 6);
    context.setFillColorWithColor(CGColor::rgb(0.80, 0.58, 0.22, 1));
    context.fillPath();
}

void logo(CGContext& context, CGSize size)
{
    roundedRect(context, CGRectMake(0, 0, size.width, size.height), 8);
    context.setFillColorWithColor(CGColor::rgb(0.05, 0.13, 0.28, 1));
    context.fillPath();
    context.setStrokeColorWithColor(kGold);
    context.setLineWidth(2);
    // The ring and the dot inside it share the centre (28, 25), half-way down the 50-point height.
    // The texts start at x 54, 8 points right of the ring.
    context.strokeEllipseInRect(CGRectMake(10, 7, 36, 36));
    context.setFillColorWithColor(kGold);
    context.fillEllipseInRect(CGRectMake(21, 18, 14, 14));
    // The call is given neither a context nor a colour; as in UIKit, the text goes to the current
    // context in its fill colour. The gold set for the dot therefore colours this line, and the
    // fill has to change before the next one.
    drawInRect("泰沃商会", CGRectMake(54, 6, size.width - 60, 24), UIFont::boldSystemFontOfSize(19), NSLineBreakByClipping,
        NSTextAlignmentLeft);
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 0.8));
    drawInRect("会员服务", CGRectMake(54, 29, size.width - 60, 16), UIFont::systemFontOfSize(12), NSLineBreakByClipping,
        NSTextAlignmentLeft);
}

void dot(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kRed);
    context.fillEllipseInRect(CGRectMake(0, 0, size.width, size.height));
}

// Menu icons: a brown glyph on a round badge, one shape each.
Drawing menuIcon(int glyph, const CGColor& colour)
{
    // Both values are copied into the lambda because it is called after menuIcon has returned. The
    // positions mix offsets from c with margins from the edges and are made for the 24-point
    // badge, where c is 12.
    return [glyph, colour](CGContext& context, CGSize size) {
        context.setFillColorWithColor(colour);
        context.fillEllipseInRect(CGRectMake(0, 0, size.width, size.height));
        context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
        context.setStrokeColorWithColor(CGColor::rgb(1, 1, 1, 1));
        context.setLineWidth(2);
        CGFloat c = size.width / 2;
        switch (glyph) {
        case 0: // emblem ring
            context.strokeEllipseInRect(CGRectMake(c - 6, c - 6, 12, 12));
            break;
        case 1: // organisation: one box over three
            context.fillRect(CGRectMake(c - 3, 5, 6, 5));
            context.fillRects({ CGRectMake(4, 15, 5, 4), CGRectMake(c - 2.5, 15, 5, 4), CGRectMake(size.width - 9, 15, 5, 4) });
            // The connector fills the gap between the upper box, which ends at y 10, and the lower
            // row, which starts at y 15.
            context.fillRect(CGRectMake(c - 0.5, 10, 1, 5));
            break;
        case 2: // history: a clock
            context.strokeEllipseInRect(CGRectMake(c - 7, c - 7, 14, 14));
            // Both hands start at the centre: one goes 5 points up and the shorter one 4 points
            // right, so the clock reads three.
            context.strokeLineSegments({ { c, c }, { c, c - 5 }, { c, c }, { c + 4, c } });
            break;
        case 3: // settings: a pencil
            context.strokeLineSegments({ { 7, size.height - 7 }, { size.width - 7, 7 } });
            break;
        case 4: // message: an envelope
            context.strokeRect(CGRectMake(5, 7, size.width - 10, size.height - 14));
            // The flap runs from both upper corners down to (12, 13), 1 point below the centre;
            // that fold point is listed twice because points are taken in pairs.
            context.strokeLineSegments({ { 5, 7 }, { c, c + 1 }, { c, c + 1 }, { size.width - 5, 7 } });
            break;
        case 5: // about: an i
            context.fillEllipseInRect(CGRectMake(c - 1.5, 5, 3, 3));
            context.fillRect(CGRectMake(c - 1.5, 10, 3, 9));
            break;
        case 6: // feedback: a speech bubble
            context.fillEllipseInRect(CGRectMake(5, 6, size.width - 10, size.height - 13));
            break;
        default: // sign-out: a power sign
            context.strokeLineSegments({ { c, 5 }, { c, c } });
            context.beginPath();
            // The arc goes from -60 to 240 degrees and leaves a gap of 60 degrees centred on
            // straight up, where the upright stroke passes through. Its centre is 1 point below c,
            // which puts the stroke's end just above the middle of the ring.
            context.addArc(c, c + 1, 7, -M_PI / 3, M_PI + M_PI / 3, 0);
            context.strokePath();
            break;
        }
    };
}

Drawing tabIcon(bool active)
{
    return [active](CGContext& context, CGSize size) {
        context.setFillColorWithColor(active ? kGold : CGColor::rgb(0.65, 0.65, 0.68, 1));
        // The dots start at x 3, 12 and 21 and are 6 wide, so they end at 27 and leave a margin of
        // 3 on both sides of the 30-point canvas.
        for (int i = 0; i < 3; ++i)
            context.fillEllipseInRect(CGRectMake(3 + i * 9, size.height / 2 - 3, 6, 6));
    };
}

// A brown chevron pointing down; flipped, it points up over an open section.
void arrowDown(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(kInk);
    context.setLineWidth(2);
    // Round ends reach half the line width, 1 point, beyond the path's end points. The path starts
    // 2 points in, so they still fit on the canvas.
    context.setLineCap(kCGLineCapRound);
    context.beginPath();
    context.moveToPoint(2, 2);
    context.addLineToPoint(size.width / 2, size.height - 2);
    context.addLineToPoint(size.width - 2, 2);
    // The path is left open on purpose of its shape: closing it would draw a third side and turn
    // the chevron into a triangle.
    context.strokePath();
}

// The settings rows' disclosure: a grey chevron pointing right.
void arrowRight(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(CGColor::rgb(170 / 255.0, 157 / 255.0, 148 / 255.0, 1));
    context.setLineWidth(2);
    context.setLineCap(kCGLineCapRound);
    // The round join ends the tip 1 point beyond the path's corner, at x 8 of the 9-point canvas,
    // where a pointed one would reach further.
    context.setLineJoin(kCGLineJoinRound);
    context.beginPath();
    context.moveToPoint(2, 2);
    context.addLineToPoint(size.width - 2, size.height / 2);
    context.addLineToPoint(2, size.height - 2);
    context.strokePath();
}

} // namespace

// Returns true when the complete set was written to folder. After a failure the files written
// before it remain, so a false result can leave a partial set behind.
bool writeScreenArtwork(const std::string& folder)
{
    const CGColor menu = CGColor::rgb(0.62, 0.47, 0.36, 1);
    bool ok = writeBothScales(folder, "bg_leather_titile", { 320, 64 }, leatherBar) && writeBothScales(folder, "bg_leather_body", { 320, 400 }, leatherBody)
        && writeBothScales(folder, "bg_paper_content2", { 30, 20 }, paperContent)
        && writeBothScales(folder, "bg_paper_card_top", { 30, 12 }, [](CGContext& c, CGSize s) { cardSlice(c, s, true, false); })
        && writeBothScales(folder, "bg_paper_card_content", { 30, 26 }, [](CGContext& c, CGSize s) { cardSlice(c, s, false, false); })
        && writeBothScales(folder, "bg_paper_card_bottom", { 30, 12 }, [](CGContext& c, CGSize s) { cardSlice(c, s, false, true); })
        && writeBothScales(folder, "line_dot", { 4, 1 }, dottedRule)
        // Stretched with caps of 23 (top and bottom) and 15 (sides): larger than both caps together.
        && writeBothScales(folder, "button_title_back", { 32, 48 }, [](CGContext& c, CGSize s) { titleButton(c, s, false); })
        && writeBothScales(folder, "button_title_back_gray", { 32, 48 }, [](CGContext& c, CGSize s) { titleButton(c, s, true); })
        && writeBothScales(folder, "bg_loginframe", { 60, 170 }, loginFrame) && writeBothScales(folder, "button_invite", { 86, 30 }, inviteButton)
        && writeBothScales(folder, "logo_login", { 200, 50 }, logo) && writeBothScales(folder, "icon_reminder_dot", { 8, 8 }, dot)
        && writeBothScales(folder, "icon_arrow_down", { 14, 10 }, arrowDown) && writeBothScales(folder, "icon_arrow_right", { 9, 14 }, arrowRight)
        && writeBothScales(folder, "icon_tabbar_more", { 30, 30 }, tabIcon(false)) && writeBothScales(folder, "icon_tabbar_more_active", { 30, 30 }, tabIcon(true));
    // The order is tied to the switch in menuIcon: an icon's index is its glyph number, so the
    // pencil of case 3 goes to "icon_more_settings" and index 7 takes the default case. Moving a
    // name without its case would put the wrong glyph in the file.
    const char* const icons[] = { "icon_more_logo", "icon_more_organization", "icon_more_history", "icon_more_settings",
        "icon_more_message", "icon_more_about", "icon_more_feedback", "icon_more_logout" };
    // The bound of 8 has to match the list above. The last icon, the sign-out one, gets its own
    // pink badge; the seven before it share the brown one.
    for (int i = 0; ok && i < 8; ++i)
        ok = writeBothScales(folder, icons[i], { 24, 24 }, menuIcon(i, i == 7 ? CGColor::rgb(231 / 255.0, 151 / 255.0, 149 / 255.0, 1) : menu));
    return ok;
}
