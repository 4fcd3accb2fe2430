// The matching screens' artwork: the score badges of the match card and of the direct match (a
// plain one and the perfect one), the five rank ribbons, the match button and the heading plate
// of the direct match's detail card. Plain shapes and the pinned fonts only.
#include "Tools/Artwork/ArtworkFile.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>
#include <string>

namespace {

using Drawing = ArtworkDrawing;

const CGColor kInk = CGColor::rgb(120 / 255.0, 90 / 255.0, 72 / 255.0, 1);
const CGColor kRed = CGColor::rgb(0.80, 0.22, 0.20, 1);
const CGColor kPaleRed = CGColor::rgb(0.98, 0.90, 0.86, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kWhite = CGColor::rgb(1, 1, 1, 1);

void roundedRect(CGContext& context, CGRect rect, CGFloat radius)
{
    CGFloat x0 = rect.origin.x, y0 = rect.origin.y, x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    context.beginPath();
    context.moveToPoint(x0 + radius, y0);
    context.addArcToPoint(x1, y0, x1, y1, radius);
    context.addArcToPoint(x1, y1, x0, y1, radius);
    context.addArcToPoint(x0, y1, x0, y0, radius);
    context.addArcToPoint(x0, y0, x1, y0, radius);
    context.closePath();
}

// A heart filling the rect.
void heart(CGContext& context, CGRect rect)
{
    CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    context.beginPath();
    context.moveToPoint(x + w / 2, y + h);
    context.addCurveToPoint(x - w * 0.05, y + h * 0.55, x + w * 0.05, y - h * 0.05, x + w / 2, y + h * 0.25);
    context.addCurveToPoint(x + w * 0.95, y - h * 0.05, x + w * 1.05, y + h * 0.55, x + w / 2, y + h);
    context.closePath();
}

// The card's score badge: a brown pill (gold for the perfect match) with a small heart at each end.
Drawing smallBadge(bool perfect)
{
    return [perfect](CGContext& context, CGSize size) {
        context.setFillColorWithColor(perfect ? kRed : kInk);
        roundedRect(context, CGRectMake(1, 3, size.width - 2, size.height - 6), (size.height - 6) / 2);
        context.fillPath();
        context.setFillColorWithColor(perfect ? kGold : CGColor::rgb(0.93, 0.80, 0.70, 1));
        heart(context, CGRectMake(5, size.height / 2 - 4, 8, 8));
        context.fillPath();
        heart(context, CGRectMake(size.width - 13, size.height / 2 - 4, 8, 8));
        context.fillPath();
    };
}

// The direct match's big badge: a pale heart whose number the screen writes in red, or for the
// perfect match a red heart that says so.
Drawing bigBadge(bool perfect)
{
    return [perfect](CGContext& context, CGSize size) {
        context.setFillColorWithColor(perfect ? kRed : kPaleRed);
        heart(context, CGRectMake(size.width / 2 - 36, 2, 72, size.height - 4));
        context.fillPath();
        context.setStrokeColorWithColor(kRed);
        context.setLineWidth(2);
        heart(context, CGRectMake(size.width / 2 - 36, 2, 72, size.height - 4));
        context.strokePath();
        if (perfect) {
            context.setFillColorWithColor(kWhite);
            drawInRect("完美", CGRectMake(0, size.height / 2 - 14, size.width, 20), UIFont::boldSystemFontOfSize(15), NSLineBreakByClipping,
                NSTextAlignmentCenter);
        }
    };
}

// A rank ribbon: a gold (first), silver, bronze or brown tab with a notched tail and the number.
Drawing ribbon(int rank)
{
    return [rank](CGContext& context, CGSize size) {
        const CGColor colours[] = { kGold, CGColor::rgb(0.72, 0.74, 0.78, 1), CGColor::rgb(0.76, 0.50, 0.30, 1), kInk, kInk };
        context.setFillColorWithColor(colours[rank - 1]);
        context.beginPath();
        context.moveToPoint(1, 0);
        context.addLineToPoint(size.width - 1, 0);
        context.addLineToPoint(size.width - 1, size.height - 1);
        context.addLineToPoint(size.width / 2, size.height - 8);
        context.addLineToPoint(1, size.height - 1);
        context.closePath();
        context.fillPath();
        context.setFillColorWithColor(kWhite);
        drawInRect(std::to_string(rank), CGRectMake(0, 5, size.width, 18), UIFont::boldSystemFontOfSize(14), NSLineBreakByClipping,
            NSTextAlignmentCenter);
    };
}

void matchButton(CGContext& context, CGSize size)
{
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 8);
    context.saveGState();
    context.clip();
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(0.78, 0.36, 0.26, 1), CGColor::rgb(0.60, 0.22, 0.16, 1) }, {}), { 0, 0 },
        { 0, size.height }, 0);
    context.restoreGState();
}

void headingPlate(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kInk);
    context.beginPath();
    context.moveToPoint(0, 0);
    context.addLineToPoint(size.width, 0);
    context.addLineToPoint(size.width - 10, size.height / 2);
    context.addLineToPoint(size.width, size.height);
    context.addLineToPoint(0, size.height);
    context.closePath();
    context.fillPath();
}

// The posting form's submit bar button and its invite tile (a "+" in a ring).
// The done and submit buttons' gold: their dark brown titles (108, 67, 44) read on it at better than
// 4:1 from top to bottom, and it does not pass for a disabled button.
void doneButton(CGContext& context, CGSize size)
{
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 6);
    context.saveGState();
    context.clip();
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(0.98, 0.86, 0.58, 1), CGColor::rgb(0.88, 0.71, 0.42, 1) }, {}), { 0, 0 },
        { 0, size.height }, 0);
    context.restoreGState();
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 6);
    context.setStrokeColorWithColor(CGColor::rgb(0.72, 0.54, 0.32, 1));
    context.setLineWidth(1);
    context.strokePath();
}

void inviteTile(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.96, 0.93, 0.86, 1));
    context.fillEllipseInRect(CGRectMake(1, 1, size.width - 2, size.height - 2));
    context.setStrokeColorWithColor(kInk);
    context.setLineWidth(1.5);
    context.strokeEllipseInRect(CGRectMake(1, 1, size.width - 2, size.height - 2));
    context.setFillColorWithColor(kInk);
    context.fillRect(CGRectMake(size.width / 2 - 1, 7, 2, size.height - 14));
    context.fillRect(CGRectMake(7, size.height / 2 - 1, size.width - 14, 2));
}

} // namespace

bool writeMatchingArtwork(const std::string& folder)
{
    bool ok = writeBothScales(folder, "bg_match_score_small", { 56, 36 }, smallBadge(false))
        && writeBothScales(folder, "bg_match_perfect_small", { 56, 36 }, smallBadge(true))
        && writeBothScales(folder, "bg_match_score", { 100, 70 }, bigBadge(false))
        && writeBothScales(folder, "bg_match_perfect", { 100, 70 }, bigBadge(true))
        && writeBothScales(folder, "button_match", { 40, 46 }, matchButton)
        && writeBothScales(folder, "bg_secondtitle", { 100, 26 }, headingPlate)
        && writeBothScales(folder, "button_tabbar_done", { 40, 44 }, doneButton)
        && writeBothScales(folder, "button_description_invite", { 28, 28 }, inviteTile);
    for (int rank = 1; ok && rank <= 5; ++rank)
        ok = writeBothScales(folder, "img_match_no" + std::to_string(rank), { 21, 33 }, ribbon(rank));
    return ok;
}
