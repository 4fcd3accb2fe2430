// The contacts tab's artwork: the portrait card, the fixed rows' portraits, the gender icons, the
// favourite mark, the check box and the tab's icons. Plain shapes only.
#include "Tools/Artwork/ArtworkFile.h"
#include "Platform/Graphics/CGPath.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Drawing = ArtworkDrawing;

// A simple portrait: a head and shoulders in the mark colour on a square filled edge to edge. The
// colours are captured by value because the returned drawing runs after this call has ended.
Drawing disc(CGColor fill, CGColor mark)
{
    return [fill, mark](CGContext& context, CGSize size) {
        context.setFillColorWithColor(fill);
        context.fillRect(CGRectMake(0, 0, size.width, size.height));
        context.setFillColorWithColor(mark);
        CGFloat c = size.width / 2;
        // Both extents come from the width, so the head stays a circle. At 39x39 it is about 14
        // across and spans y 7.8 to 21.8.
        context.fillEllipseInRect(CGRectMake(c - size.width * 0.18, size.height * 0.2, size.width * 0.36, size.width * 0.36));
        // Runs past the bottom edge on purpose of shape: at 39x39 the ellipse spans y 23.4 to
        // 46.8, so the picture's edge cuts it and only its upper half shows as shoulders.
        context.fillEllipseInRect(CGRectMake(c - size.width * 0.32, size.height * 0.6, size.width * 0.64, size.height * 0.6));
    };
}

void card(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setStrokeColorWithColor(CGColor::rgb(0.80, 0.75, 0.66, 1));
    context.setLineWidth(1);
    // A stroke lies half on each side of its path, so the half-point inset puts the 1-point line
    // wholly inside the picture; on the edge itself, half of it would be cut off.
    context.strokeRect(CGRectMake(0.5, 0.5, size.width - 1, size.height - 1));
}

// The ellipse touches all four edges, so a square size gives a full circle. The corners are left
// unpainted and stay transparent, as the icons are written without the opaque flag.
Drawing round(CGColor fill)
{
    return [fill](CGContext& context, CGSize size) {
        context.setFillColorWithColor(fill);
        context.fillEllipseInRect(CGRectMake(0, 0, size.width, size.height));
    };
}

// A five-pointed star from ten corners, 36 degrees apart, that alternate between the full radius
// and 0.45 of it. At 14x14 the centre is (7, 7): corner 0 is the top tip at (7, 0), corner 1 the
// notch near (8.9, 4.5).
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
    // The line reaches 0.75 outside its path, so the inset of 1 leaves 0.25 clear at each edge and
    // the ring is not cut.
    context.strokeEllipseInRect(CGRectMake(1, 1, size.width - 2, size.height - 2));
}

// Head and shoulders in gold when active, grey otherwise. Only the horizontal place follows the
// size; the heights are fixed for a picture 30 high, where the shoulders end exactly at the bottom
// (16 + 14).
Drawing tabIcon(bool active)
{
    return [active](CGContext& context, CGSize size) {
        context.setFillColorWithColor(active ? CGColor::rgb(0.91, 0.74, 0.36, 1) : CGColor::rgb(0.65, 0.65, 0.68, 1));
        context.fillEllipseInRect(CGRectMake(size.width / 2 - 5, 4, 10, 10));
        context.fillEllipseInRect(CGRectMake(size.width / 2 - 10, 16, 20, 14));
    };
}

// A rounded badge or tag: a filled pill with a lighter rim.
Drawing pill(CGColor fill, CGColor rim, CGFloat radius)
{
    return [fill, rim, radius](CGContext& context, CGSize size) {
        CGRect box = CGRectMake(0.5, 0.5, size.width - 1, size.height - 1);
        context.setFillColorWithColor(fill);
        context.addPath(CGPath::withRoundedRect(box, radius, radius));
        context.fillPath();
        context.setStrokeColorWithColor(rim);
        context.setLineWidth(1);
        // Filling uses up the context's current path, so the same outline is added again for the
        // rim. The rim goes on last, or the fill would cover its inner half.
        context.addPath(CGPath::withRoundedRect(box, radius, radius));
        context.strokePath();
    };
}

// The profile's gender marks: a ring with the sign's stroke.
Drawing genderMark(bool female)
{
    return [female](CGContext& context, CGSize size) {
        CGColor colour = female ? CGColor::rgb(0.91, 0.45, 0.58, 1) : CGColor::rgb(0.33, 0.56, 0.82, 1);
        context.setStrokeColorWithColor(colour);
        context.setLineWidth(1.6);
        CGFloat r = size.width * 0.26;
        // The ring is moved off centre to make room for the sign: upwards for the stem and
        // crossbar below it, down and to the left for the arrow. At 16x16 the radius is 4.16 and
        // the centres are (8, 6.08) and (6.72, 9.28).
        CGFloat cx = female ? size.width / 2 : size.width * 0.42, cy = female ? size.height * 0.38 : size.height * 0.58;
        context.strokeEllipseInRect(CGRectMake(cx - r, cy - r, 2 * r, 2 * r));
        context.beginPath();
        if (female) {
            context.moveToPoint(cx, cy + r);
            context.addLineToPoint(cx, size.height - 1);
            context.moveToPoint(cx - r * 0.8, size.height * 0.82);
            context.addLineToPoint(cx + r * 0.8, size.height * 0.82);
        } else {
            // 0.7 is close to the sine and cosine of 45 degrees, so the shaft starts on the ring's
            // upper right. At 16x16 it runs from about (9.6, 6.4) to (14.5, 1.5).
            context.moveToPoint(cx + r * 0.7, cy - r * 0.7);
            context.addLineToPoint(size.width - 1.5, 1.5);
            // A new subpath for the arrowhead, whose corner is the shaft's end. The single stroke
            // below draws shaft and head together.
            context.moveToPoint(size.width * 0.62, 1.5);
            context.addLineToPoint(size.width - 1.5, 1.5);
            context.addLineToPoint(size.width - 1.5, size.height * 0.38);
        }
        context.strokePath();
    };
}

// Both states share the box and its rim, so they line up when one replaces the other; the selected
// one has a brown fill and a white tick on top.
Drawing checkBox(bool selected)
{
    return [selected](CGContext& context, CGSize size) {
        CGRect box = CGRectMake(1, 1, size.width - 2, size.height - 2);
        context.setFillColorWithColor(selected ? CGColor::rgb(0.62, 0.47, 0.36, 1) : CGColor::rgb(1, 1, 1, 1));
        context.addPath(CGPath::withRoundedRect(box, 3, 3));
        context.fillPath();
        context.setStrokeColorWithColor(CGColor::rgb(0.62, 0.47, 0.36, 1));
        context.setLineWidth(1.2);
        context.addPath(CGPath::withRoundedRect(box, 3, 3));
        context.strokePath();
        if (!selected)
            return;
        context.setStrokeColorWithColor(CGColor::rgb(1, 1, 1, 1));
        context.setLineWidth(2);
        context.beginPath();
        // The tick's three points are fractions of the size: at 18x18 about (4.5, 9.4), (7.7,
        // 12.6) and (13.7, 5.4), inside the box that spans 1 to 17.
        context.moveToPoint(size.width * 0.25, size.height * 0.52);
        context.addLineToPoint(size.width * 0.43, size.height * 0.7);
        context.addLineToPoint(size.width * 0.76, size.height * 0.3);
        context.strokePath();
    };
}

void camera(CGContext& context, CGSize size)
{
    context.setFillColorWithColor(CGColor::rgb(0.93, 0.89, 0.82, 1));
    context.fillRect(CGRectMake(0, 0, size.width, size.height));
    context.setFillColorWithColor(CGColor::rgb(0.62, 0.47, 0.36, 1));
    CGFloat w = size.width, h = size.height;
    context.addPath(CGPath::withRoundedRect(CGRectMake(w * 0.2, h * 0.34, w * 0.6, h * 0.4), 4, 4));
    context.fillPath();
    // The hump overlaps the body so that no gap shows: at 70x70 it spans y 18.9 to 25.9 and the
    // body starts at 23.8.
    context.fillRect(CGRectMake(w * 0.38, h * 0.27, w * 0.24, h * 0.1));
    // The lens is painted in the background's colour, so it looks like a hole and must come after
    // the body.
    context.setFillColorWithColor(CGColor::rgb(0.93, 0.89, 0.82, 1));
    context.fillEllipseInRect(CGRectMake(w * 0.39, h * 0.4, w * 0.22, w * 0.22));
}

void input(CGContext& context, CGSize size)
{
    // pill returns a drawing, which is run at once on this context, so this function can itself be
    // passed as a drawing.
    pill(CGColor::rgb(1, 1, 1, 1), CGColor::rgb(0.80, 0.75, 0.66, 1), 5)(context, size);
}

} // namespace

bool writeContactArtwork(const std::string& folder)
{
    // Writes in order and stops at the first failure: later pictures are not attempted, and those
    // already written stay in the folder.
    return writeBothScales(folder, "bg_avatar", { 20, 20 }, card)
        && writeBothScales(folder, "avatar_yellow", { 39, 39 }, disc(CGColor::rgb(0.95, 0.76, 0.25, 1), CGColor::rgb(1, 1, 1, 1)))
        && writeBothScales(folder, "avatar_blue", { 39, 39 }, disc(CGColor::rgb(0.33, 0.56, 0.82, 1), CGColor::rgb(1, 1, 1, 1)))
        && writeBothScales(folder, "icon_male", { 12, 12 }, round(CGColor::rgb(0.33, 0.56, 0.82, 1)))
        && writeBothScales(folder, "icon_female", { 12, 12 }, round(CGColor::rgb(0.91, 0.45, 0.58, 1)))
        && writeBothScales(folder, "icon_favourite", { 14, 14 }, star) && writeBothScales(folder, "icon_check", { 20, 20 }, check)
        && writeBothScales(folder, "icon_tabbar_contact", { 30, 30 }, tabIcon(false))
        && writeBothScales(folder, "icon_tabbar_contact_active", { 30, 30 }, tabIcon(true))
        && writeBothScales(folder, "icon_personal_male", { 16, 16 }, genderMark(false))
        && writeBothScales(folder, "icon_personal_female", { 16, 16 }, genderMark(true))
        && writeBothScales(folder, "bg_personal_title", { 10, 10 }, pill(CGColor::rgb(0.80, 0.55, 0.25, 1), CGColor::rgb(0.70, 0.45, 0.2, 1), 3))
        && writeBothScales(folder, "bg_personal_group", { 10, 10 }, pill(CGColor::rgb(0.33, 0.56, 0.82, 1), CGColor::rgb(0.25, 0.45, 0.7, 1), 3))
        && writeBothScales(folder, "bg_hobbies_tag", { 40, 22 }, pill(CGColor::rgb(0.98, 0.93, 0.84, 1), CGColor::rgb(0.80, 0.62, 0.42, 1), 9))
        && writeBothScales(folder, "bg_hobbies_input", { 16, 16 }, input)
        && writeBothScales(folder, "bg_tabbar_avatar", { 20, 20 }, pill(CGColor::rgb(1, 1, 1, 1), CGColor::rgb(0.80, 0.62, 0.42, 1), 4))
        && writeBothScales(folder, "button_checkbox", { 18, 18 }, checkBox(false))
        && writeBothScales(folder, "button_checkbox_selected", { 18, 18 }, checkBox(true))
        && writeBothScales(folder, "button_avatar_camera", { 70, 70 }, camera);
}
