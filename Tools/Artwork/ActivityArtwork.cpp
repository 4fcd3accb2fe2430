// The activities family's artwork: its tab icons, the paper button under the posters' counts, the
// category ribbons, the posters' placeholder picture, the share icon of the title bar, the comment
// section's bottom edge and the album's "coming soon" picture. Plain shapes only, so the output is
// the same on every machine.
#include "Tools/Artwork/ArtworkFile.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <string>

namespace {

using Drawing = ArtworkDrawing;

const CGColor kInk = CGColor::rgb(120 / 255.0, 90 / 255.0, 72 / 255.0, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kPaper = CGColor::rgb(248 / 255.0, 246 / 255.0, 238 / 255.0, 1);
const CGColor kPaperEdge = CGColor::rgb(0.78, 0.72, 0.62, 1);

// The tab icon: a flag on a pole.
Drawing tabIcon(bool active)
{
    return [active](CGContext& context, CGSize) {
        CGColor colour = active ? kGold : CGColor::rgb(0.65, 0.65, 0.68, 1);
        context.setFillColorWithColor(colour);
        context.fillRect(CGRectMake(7, 4, 2.5, 23));
        context.beginPath();
        context.moveToPoint(9.5, 5);
        context.addLineToPoint(25, 9.5);
        context.addLineToPoint(9.5, 15);
        context.closePath();
        context.fillPath();
    };
}

// A paper button with a soft edge: stretched from its middle (caps 53 and 19).
void paperButton(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kPaperEdge);
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(kPaper);
    context.fillRect(CGRectMake(1, 1, size.width - 2, size.height - 3));
}

// A ribbon: a coloured band with a notched tail.
Drawing ribbon(const CGColor& colour)
{
    return [colour](CGContext& context, CGSize size) {
        context.setFillColorWithColor(colour);
        context.beginPath();
        context.moveToPoint(0, 0);
        context.addLineToPoint(size.width, 0);
        context.addLineToPoint(size.width - 8, size.height / 2);
        context.addLineToPoint(size.width, size.height);
        context.addLineToPoint(0, size.height);
        context.closePath();
        context.fillPath();
    };
}

// The placeholder of a poster: a grey field with a mountain and a sun.
void placeholder(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.86, 0.85, 0.82, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(CGColor::rgb(0.72, 0.70, 0.66, 1));
    context.beginPath();
    context.moveToPoint(size.width * 0.15, size.height * 0.8);
    context.addLineToPoint(size.width * 0.45, size.height * 0.35);
    context.addLineToPoint(size.width * 0.75, size.height * 0.8);
    context.closePath();
    context.fillPath();
    context.fillEllipseInRect(CGRectMake(size.width * 0.7, size.height * 0.18, size.width * 0.12, size.width * 0.12));
}

// The share icon: a box with an arrow leaving it.
void shareIcon(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(CGColor::rgb(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    context.setLineWidth(2);
    context.strokeLineSegments({ { 3, 8 }, { 3, size.height - 2 }, { 3, size.height - 2 }, { size.width - 3, size.height - 2 },
        { size.width - 3, size.height - 2 }, { size.width - 3, 8 }, { size.width / 2, 2 }, { size.width / 2, size.height - 6 },
        { size.width / 2 - 4, 6 }, { size.width / 2, 2 }, { size.width / 2, 2 }, { size.width / 2 + 4, 6 } });
}

// The rounded bottom edge of a comment section (caps 12 and 8).
void roundBottom(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height - 4));
    context.fillEllipseInRect(CGRectMake(0, size.height - 8, 8, 8));
    context.fillEllipseInRect(CGRectMake(size.width - 8, size.height - 8, 8, 8));
    context.fillRect(CGRectMake(4, size.height - 4, size.width - 8, 4));
}

// "Coming soon": an hourglass on paper.
void coming(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(kPaper);
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(kInk);
    CGFloat c = size.width / 2, m = size.height / 2;
    context.beginPath();
    context.moveToPoint(c - 40, m - 60);
    context.addLineToPoint(c + 40, m - 60);
    context.addLineToPoint(c, m);
    context.addLineToPoint(c + 40, m + 60);
    context.addLineToPoint(c - 40, m + 60);
    context.addLineToPoint(c, m);
    context.closePath();
    context.fillPath();
}

} // namespace

bool writeActivityArtwork(const std::string& folder)
{
    return writeBothScales(folder, "icon_tabbar_activity", { 30, 30 }, tabIcon(false))
        && writeBothScales(folder, "icon_tabbar_activity_active", { 30, 30 }, tabIcon(true))
        && writeBothScales(folder, "button_paper", { 110, 38 }, paperButton)
        && writeBothScales(folder, "bg_secondtitle", { 94, 25 }, ribbon(CGColor::rgb(0.80, 0.24, 0.20, 1)))
        && writeBothScales(folder, "bg_secondtitle_2", { 94, 25 }, ribbon(CGColor::rgb(0.36, 0.50, 0.70, 1)))
        && writeBothScales(folder, "bg_secondtitle_3", { 94, 25 }, ribbon(CGColor::rgb(0.85, 0.55, 0.20, 1)))
        && writeArtwork(folder, "默认图片.jpg", { 274, 190 }, 1, true, placeholder)
        && writeBothScales(folder, "icon_title_share", { 20, 20 }, shareIcon)
        && writeBothScales(folder, "round_bg_bottom", { 30, 10 }, roundBottom)
        && writeBothScales(folder, "img_coming", { 320, 242 }, true, coming);
}
