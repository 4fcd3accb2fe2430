// The activities family's artwork: its tab icons, the ribbons of the recommended and private
// categories (the official one, the paper button, the placeholder poster, the share icon and the
// comment section's edge are drawn with the families that landed them first) and the album's
// "coming soon" picture. Plain shapes only, so the output is the same on every machine.
#include "Tools/Artwork/ArtworkFile.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <string>

namespace {

using Drawing = ArtworkDrawing;

const CGColor kInk = CGColor::rgb(120 / 255.0, 90 / 255.0, 72 / 255.0, 1);
const CGColor kGold = CGColor::rgb(0.91, 0.74, 0.36, 1);
const CGColor kPaper = CGColor::rgb(248 / 255.0, 246 / 255.0, 238 / 255.0, 1);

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
        && writeBothScales(folder, "bg_secondtitle_2", { 100, 26 }, ribbon(CGColor::rgb(0.36, 0.50, 0.70, 1)))
        && writeBothScales(folder, "bg_secondtitle_3", { 100, 26 }, ribbon(CGColor::rgb(0.85, 0.55, 0.20, 1)))
        && writeBothScales(folder, "img_coming", { 320, 242 }, true, coming);
}
