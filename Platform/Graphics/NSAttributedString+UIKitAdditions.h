// The UI kit's drawing and measuring of attributed strings, on the current context's user space
// (y down in image contexts). Rectangles hold lines that fit whole; with a truncating line break
// mode the last line that fits ends in "…" when text remains.
#pragma once

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/NSAttributedString.h"

#include <memory>
#include <vector>

class CTFrame;
class CTLine;

enum NSStringDrawingOptions : unsigned {
    NSStringDrawingTruncatesLastVisibleLine = 1 << 5,
    NSStringDrawingUsesLineFragmentOrigin = 1 << 0,
    NSStringDrawingUsesFontLeading = 1 << 1,
};

// One line's size (no wrapping).
CGSize size(const NSAttributedString& string);
// Without NSStringDrawingUsesLineFragmentOrigin the text is measured on one line, as the
// platform does; sizes are not rounded.
CGRect boundingRectWithSize(const NSAttributedString& string, CGSize size, unsigned options);
void drawAtPoint(const NSAttributedString& string, CGPoint point);
void drawInRect(const NSAttributedString& string, CGRect rect);
// The same on a given context, which may be flipped (y down) or not.
void drawInRect(const NSAttributedString& string, CGRect rect, CGContext& context);
// drawInRect in two steps, so a caller that draws the same string in rectangles of one size can
// lay it out once: the frame for a rectangle of `size`, then that frame drawn at `rect` (of the
// same size).
std::shared_ptr<CTFrame> frameForDrawingInSize(const NSAttributedString& string, CGSize size);
void drawFrameInRect(const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context);
// The frame's lines as they are drawn in a rectangle `width` wide: the last one truncated by the
// string's line break mode when the frame could not hold all the text.
std::vector<std::shared_ptr<CTLine>> linesAsDrawn(const NSAttributedString& string, const std::shared_ptr<CTFrame>& frame, double width);
