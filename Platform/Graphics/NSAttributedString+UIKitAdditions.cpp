#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"

#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>

namespace {

constexpr double kUnlimited = 1e7;

// Draws the frame's lines in the context's user space, whichever way its y axis points.
void drawLines(const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context)
{
    auto& lines = frame->lines();
    auto& origins = frame->lineOrigins();
    auto style = string.length() > 0 ? NSAttributesParagraphStyle(string.attributesAtIndex(0)) : nullptr;
    NSLineBreakMode mode = style ? style->lineBreakMode() : NSLineBreakByWordWrapping;
    bool truncating = mode == NSLineBreakByTruncatingTail || mode == NSLineBreakByTruncatingHead || mode == NSLineBreakByTruncatingMiddle;
    CFRange visible = frame->visibleStringRange();
    bool textRemains = visible.location + visible.length < frame->stringRange().location + frame->stringRange().length;
    CGFloat frameHeight = frame->rect().size.height;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto line = lines[i];
        if (truncating && textRemains && i + 1 == lines.size()) {
            // The remaining text goes into the last line, which ends in the ellipsis.
            CFRange r = line->stringRange();
            long end = frame->stringRange().location + frame->stringRange().length;
            NSAttributedString rest = string.attributedSubstringFromRange({ r.location, end - r.location });
            auto attrs = rest.length() > 0 ? rest.attributesAtIndex(0) : NSAttributes();
            auto token = CTLine::createWithAttributedString(NSAttributedString("\u2026", attrs));
            auto full = CTLine::createWithAttributedString(rest);
            if (auto truncated = full->createTruncatedLine(rect.size.width, kCTLineTruncationEnd, token))
                line = truncated;
        }
        CGFloat baselineFromTop = frameHeight - origins[i].y;
        context.saveGState();
        if (context.isFlipped()) {
            context.translateCTM(rect.origin.x + origins[i].x, rect.origin.y + baselineFromTop);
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
    CGSize fit = framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, { s.width > 0 ? s.width : kUnlimited, s.height > 0 ? s.height : kUnlimited }, nullptr);
    return CGRectMake(0, 0, fit.width, fit.height);
}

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
    rect = CGRectStandardize(rect);
    drawLines(string, frameForDrawingInSize(string, rect.size), rect, context);
}

void drawInRect(const NSAttributedString& string, CGRect rect)
{
    if (auto context = UIGraphicsGetCurrentContext())
        drawInRect(string, rect, *context);
}

void drawAtPoint(const NSAttributedString& string, CGPoint point)
{
    CGSize s = size(string);
    drawInRect(string, CGRectMake(point.x, point.y, std::ceil(s.width) + 1, std::ceil(s.height) + 1));
}
