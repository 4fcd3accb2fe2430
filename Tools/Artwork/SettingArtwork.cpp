// The settings pages' artwork: the send button of the feedback form and the ribbon that names a
// card of the organisation chart. Plain shapes only, so the output is the same on every machine.
#include "Tools/Artwork/ArtworkFile.h"

#include <string>

namespace {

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

// A warm brown button, lighter at the top, stretched between caps of 18 and 12 points.
void doneButton(CGContext& context, CGSize size)
{
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 6);
    context.saveGState();
    context.clip();
    context.drawLinearGradient(CGGradient::withColors({ CGColor::rgb(0.62, 0.42, 0.27, 1), CGColor::rgb(0.45, 0.28, 0.17, 1) }, {}), { 0, 0 },
        { 0, size.height }, 0);
    context.restoreGState();
    roundedRect(context, CGRectMake(0.5, 0.5, size.width - 1, size.height - 1), 6);
    context.setStrokeColorWithColor(CGColor::rgb(0.30, 0.18, 0.10, 1));
    context.setLineWidth(1);
    context.strokePath();
}

// A red-brown ribbon with a notched tail on the right.
void secondTitle(CGContext& context, CGSize size)
{
    context.beginPath();
    context.moveToPoint(0, 0);
    context.addLineToPoint(size.width, 0);
    context.addLineToPoint(size.width - 8, size.height / 2);
    context.addLineToPoint(size.width, size.height);
    context.addLineToPoint(0, size.height);
    context.closePath();
    context.setFillColorWithColor(CGColor::rgb(0.66, 0.22, 0.18, 1));
    context.fillPath();
    context.setFillColorWithColor(CGColor::rgb(1, 1, 1, 0.18));
    context.fillRect(CGRectMake(0, 0, size.width - 1, 1));
}

} // namespace

bool writeSettingArtwork(const std::string& folder)
{
    return writeBothScales(folder, "button_tabbar_done", { 40, 36 }, doneButton) && writeBothScales(folder, "bg_secondtitle", { 100, 26 }, secondTitle);
}
