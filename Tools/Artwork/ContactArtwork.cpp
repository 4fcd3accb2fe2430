// The contacts tab's artwork: the portrait card, the fixed rows' portraits, the gender icons, the
// favourite mark, the check box and the tab's icons. Plain shapes only.
#include "Tools/Artwork/ArtworkFile.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Drawing = ArtworkDrawing;

Drawing disc(CGColor fill, CGColor mark)
{
    return [fill, mark](CGContext& context, CGSize size) {
        context.setFillColorWithColor(fill);
        context.fillRect(CGRectMake(0, 0, size.width, size.height));
        context.setFillColorWithColor(mark);
        CGFloat c = size.width / 2;
        context.fillEllipseInRect(CGRectMake(c - size.width * 0.18, size.height * 0.2, size.width * 0.36, size.width * 0.36));
        context.fillEllipseInRect(CGRectMake(c - size.width * 0.32, size.height * 0.6, size.width * 0.64, size.height * 0.6));
    };
}

void card(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setStrokeColorWithColor(CGColor::rgb(0.80, 0.75, 0.66, 1));
    context.setLineWidth(1);
    context.strokeRect(CGRectMake(0.5, 0.5, size.width - 1, size.height - 1));
}

Drawing round(CGColor fill)
{
    return [fill](CGContext& context, CGSize size) {
        context.setFillColorWithColor(fill);
        context.fillEllipseInRect(CGRectMake(0, 0, size.width, size.height));
    };
}

void star(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.91, 0.74, 0.36, 1));
    CGFloat cx = size.width / 2, cy = size.height / 2, r = size.width / 2;
    context.beginPath();
    for (int i = 0; i < 10; ++i) {
        CGFloat radius = i % 2 ? r * 0.45 : r;
        CGFloat angle = -M_PI / 2 + i * M_PI / 5;
        if (i == 0)
            context.moveToPoint(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        else
            context.addLineToPoint(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
    }
    context.closePath();
    context.fillPath();
}

void check(CGContext& context, CGSize size)
{
    context.setStrokeColorWithColor(CGColor::rgb(0.62, 0.47, 0.36, 1));
    context.setLineWidth(1.5);
    context.strokeEllipseInRect(CGRectMake(1, 1, size.width - 2, size.height - 2));
}

Drawing tabIcon(bool active)
{
    return [active](CGContext& context, CGSize size) {
        context.setFillColorWithColor(active ? CGColor::rgb(0.91, 0.74, 0.36, 1) : CGColor::rgb(0.65, 0.65, 0.68, 1));
        context.fillEllipseInRect(CGRectMake(size.width / 2 - 5, 4, 10, 10));
        context.fillEllipseInRect(CGRectMake(size.width / 2 - 10, 16, 20, 14));
    };
}

} // namespace

bool writeContactArtwork(const std::string& folder)
{
    return writeBothScales(folder, "bg_avatar", { 20, 20 }, card)
        && writeBothScales(folder, "avatar_yellow", { 39, 39 }, disc(CGColor::rgb(0.95, 0.76, 0.25, 1), CGColor::rgb(1, 1, 1, 1)))
        && writeBothScales(folder, "avatar_blue", { 39, 39 }, disc(CGColor::rgb(0.33, 0.56, 0.82, 1), CGColor::rgb(1, 1, 1, 1)))
        && writeBothScales(folder, "icon_male", { 12, 12 }, round(CGColor::rgb(0.33, 0.56, 0.82, 1)))
        && writeBothScales(folder, "icon_female", { 12, 12 }, round(CGColor::rgb(0.91, 0.45, 0.58, 1)))
        && writeBothScales(folder, "icon_favourite", { 14, 14 }, star) && writeBothScales(folder, "icon_check", { 20, 20 }, check)
        && writeBothScales(folder, "icon_tabbar_contact", { 30, 30 }, tabIcon(false))
        && writeBothScales(folder, "icon_tabbar_contact_active", { 30, 30 }, tabIcon(true));
}
