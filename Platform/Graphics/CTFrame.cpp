/*
 * Holds laid-out lines with one origin for each line, and draws them by placing the context's text
 * position before every line.
 */
#include "Platform/Graphics/CTFrame.h"

#include "Platform/Graphics/CGContext.h"

std::shared_ptr<CTFrame> CTFrame::make(CFRange stringRange, CFRange visibleRange, CGRect rect, std::vector<std::shared_ptr<CTLine>> lines,
    std::vector<CGPoint> origins)
{
    auto frame = std::shared_ptr<CTFrame>(new CTFrame());
    frame->_stringRange = stringRange;
    frame->_visibleRange = visibleRange;
    frame->_rect = rect;
    frame->_lines = std::move(lines);
    frame->_origins = std::move(origins);
    return frame;
}

// Writes from origins[0] on, whatever the range's start, so the buffer needs room for the clamped
// range. With 5 origins, {3, 10} writes two.
void CTFrame::getLineOrigins(CFRange range, CGPoint* origins) const
{
    long count = long(_origins.size());
    long start = std::clamp<long>(range.location, 0, count);
    long end = range.length == 0 ? count : std::clamp<long>(range.location + range.length, start, count);
    for (long i = start; i < end; ++i)
        origins[i - start] = _origins[size_t(i)];
}

void CTFrame::draw(CGContext& context) const
{
    // Each line's draw moves the text position on, so the caller's is put back at the end.
    CGPoint saved = context.getTextPosition();
    for (size_t i = 0; i < _lines.size(); ++i) {
        context.setTextPosition(_rect.origin.x + _origins[i].x, _rect.origin.y + _origins[i].y);
        _lines[i]->draw(context);
    }
    context.setTextPosition(saved.x, saved.y);
}
