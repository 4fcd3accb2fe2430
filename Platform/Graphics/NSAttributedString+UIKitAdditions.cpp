/*
 * Measures attributed strings and draws them line by line from a framesetter's layout. The drawing
 * functions all end in drawLines, which takes its lines from linesAsDrawn and their positions from
 * the frame. Truncation happens only on that path, after layout, by swapping the last line for a
 * shortened one; measuring uses the framesetter's size alone. Rectangles are standardized before
 * drawing, and a frame is laid out at the zero origin, so the target rectangle supplies the
 * position.
 */
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"

#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>

namespace {

// Replaces a zero or negative width or height in boundingRectWithSize, so that side does not limit
// the layout.
constexpr double kUnlimited = 1e7;

// The last line of a frame that could not show all its text: the rest of the line's paragraph,
// cut to the width by the line break mode, and ending in the ellipsis when later paragraphs are
// left out too.
std::shared_ptr<CTLine> truncatedLastLine(
    const NSAttributedString& string, const CTLine& line, CFRange all, NSLineBreakMode mode, double width)
{
    // The rest begins where the line begins, not where it ends, so text that wrapped out of view
    // can fill the line up to the cut.
    CFRange r = line.stringRange();
    long end = all.location + all.length;
    const std::u16string& text = string.utf16();
    long paragraphEnd = r.location;
    // The separator stays out of the rest. For "ab\ncd" and a line starting at 0, paragraphEnd is
    // 2 and end is 5, so later paragraphs remain.
    while (paragraphEnd < end && text[size_t(paragraphEnd)] != u'\n' && text[size_t(paragraphEnd)] != u'\r'
        && text[size_t(paragraphEnd)] != 0x2029)
        ++paragraphEnd;
    bool laterParagraphs = paragraphEnd < end;
    NSAttributedString rest = string.attributedSubstringFromRange({ r.location, paragraphEnd - r.location });
    // The ellipsis takes the attributes at the line's start. The clamp keeps the index on the last
    // character when the line starts at the very end.
    auto attrs = string.attributesAtIndex(std::min(r.location, std::max<long>(0, end - 1)));
    NSAttributedString ellipsis("\u2026", attrs);
    auto token = CTLine::createWithAttributedString(ellipsis);
    CTLineTruncationType type = mode == NSLineBreakByTruncatingHead ? kCTLineTruncationStart
        : mode == NSLineBreakByTruncatingMiddle                     ? kCTLineTruncationMiddle
                                                                    : kCTLineTruncationEnd;
    // The line break mode is ignored here: text that goes on in later paragraphs is cut at the end
    // even for head or middle truncation.
    if (laterParagraphs) {
        // The paragraph ends in the ellipsis: whole if it fits so, else cut at its end to make room.
        NSAttributedString marked = rest;
        marked.appendAttributedString(ellipsis);
        auto full = CTLine::createWithAttributedString(marked);
        // The small tolerance keeps rounding noise from cutting a line that fits exactly.
        if (full->typographicBounds(nullptr, nullptr, nullptr) <= width + 1e-9)
            return full;
        return full->createTruncatedLine(width, kCTLineTruncationEnd, token);
    }
    // nullptr when not even the ellipsis fits: the line is drawn as it was set.
    return CTLine::createWithAttributedString(rest)->createTruncatedLine(width, type, token);
}

// Draws the frame's lines in the context's user space, whichever way its y axis points.
void drawLines(const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context)
{
    // Only the last line can be replaced, so the count still matches the frame's origins and index
    // i fits both. A truncated line starts at the origin of the line it replaces.
    auto lines = linesAsDrawn(string, frame, rect.size.width);
    auto& origins = frame->lineOrigins();
    CGFloat frameHeight = frame->rect().size.height;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        // Line origins are measured up from the frame's bottom. In a frame 100 high, an origin y
        // of 80 gives a baseline 20 below the top.
        CGFloat baselineFromTop = frameHeight - origins[i].y;
        context.saveGState();
        if (context.isFlipped()) {
            context.translateCTM(rect.origin.x + origins[i].x, rect.origin.y + baselineFromTop);
            // Turns the glyphs upright again where y points down. The save and restore around each
            // line keep these transforms from piling up.
            context.scaleCTM(1, -1);
        } else {
            context.translateCTM(rect.origin.x + origins[i].x, rect.origin.y + rect.size.height - baselineFromTop);
        }
        context.setTextMatrix(CGAffineTransformIdentity);
        context.setTextPosition(0, 0);
        line->draw(context);
        context.restoreGState();
    }
}

}

std::vector<std::shared_ptr<CTLine>> linesAsDrawn(
    const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, double width)
{
    // This is a copy of the list, so replacing its last line leaves the frame unchanged for
    // further drawing.
    auto lines = frame->lines();
    // The first character's paragraph style decides the mode for the whole string; without one,
    // lines wrap by word and nothing is truncated.
    auto style = string.length() > 0 ? NSAttributesParagraphStyle(string.attributesAtIndex(0)) : nullptr;
    NSLineBreakMode mode = style ? style->lineBreakMode() : NSLineBreakByWordWrapping;
    bool truncating = mode == NSLineBreakByTruncatingTail || mode == NSLineBreakByTruncatingHead
        || mode == NSLineBreakByTruncatingMiddle;
    CFRange visible = frame->visibleStringRange();
    bool textRemains
        = visible.location + visible.length < frame->stringRange().location + frame->stringRange().length;
    if (truncating && textRemains && !lines.empty()) {
        if (auto truncated = truncatedLastLine(string, *lines.back(), frame->stringRange(), mode, width))
            lines.back() = truncated;
    }
    return lines;
}

CGSize size(const NSAttributedString& string)
{
    auto framesetter = CTFramesetter::createWithAttributedString(string);
    return framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, { -1, -1 }, nullptr);
}

CGRect boundingRectWithSize(const NSAttributedString& string, CGSize s, unsigned options)
{
    auto framesetter = CTFramesetter::createWithAttributedString(string);
    if (!(options & NSStringDrawingUsesLineFragmentOrigin)) {
        CGSize one = framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, { -1, -1 }, nullptr);
        return CGRectMake(0, 0, one.width, one.height);
    }
    // Asking for { 200, 0 } wraps at 200 and lets the height grow up to kUnlimited.
    CGSize fit = framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, { s.width > 0 ? s.width : kUnlimited, s.height > 0 ? s.height : kUnlimited }, nullptr);
    return CGRectMake(0, 0, fit.width, fit.height);
}

// Takes the size as given, so a caller with a possibly negative rectangle must standardize it
// first, as drawInRect does.
std::shared_ptr<CTFrame> frameForDrawingInSize(const NSAttributedString& string, CGSize size)
{
    auto framesetter = CTFramesetter::createWithAttributedString(string);
    return framesetter->createFrame({ 0, 0 }, CGRectMake(0, 0, size.width, size.height));
}

void drawFrameInRect(const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context)
{
    drawLines(string, frame, CGRectStandardize(rect), context);
}

void drawInRect(const NSAttributedString& string, CGRect rect, CGContext& context)
{
    // Must come before the layout, which uses the size: { 10, 0, -50, 20 } becomes { -40, 0, 50,
    // 20 }.
    rect = CGRectStandardize(rect);
    drawLines(string, frameForDrawingInSize(string, rect.size), rect, context);
}

void drawInRect(const NSAttributedString& string, CGRect rect)
{
    // Without a current context nothing is drawn.
    if (auto context = UIGraphicsGetCurrentContext())
        drawInRect(string, rect, *context);
}

void drawAtPoint(const NSAttributedString& string, CGPoint point)
{
    CGSize s = size(string);
    // The slack keeps the layout from wrapping or dropping the text just measured: a width of 40.2
    // becomes 42.
    drawInRect(string, CGRectMake(point.x, point.y, std::ceil(s.width) + 1, std::ceil(s.height) + 1));
}
