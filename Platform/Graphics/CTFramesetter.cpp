/*
 * Turns attributed text into positioned lines, or into the size those lines take. Both public
 * routes clamp the range with resolve() and run layoutFrame(), so measuring and framing break and
 * space lines alike. Pango breaks the lines; the loop here applies the paragraph style's heights
 * and spacing, stops at the frame's height and turns y-down offsets into y-up origins.
 */
#include "Platform/Graphics/CTFramesetter.h"

#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/TextEngine.h"

#include <pango/pango.h>

namespace {

// lines and origins grow together, one origin for each line, as CTFrame::draw expects.
struct FrameLayout {
    std::vector<std::shared_ptr<CTLine>> lines;
    std::vector<CGPoint> origins;
    CFRange visible { 0, 0 };
    double usedHeight { 0 };
    double usedWidth { 0 };
};

// In a string of 10, {8, 5} becomes {8, 2} and {4, 0} becomes {4, 6}.
CFRange resolve(const NSAttributedString& s, CFRange range)
{
    long start = std::clamp<long>(range.location, 0, s.length());
    long length = range.length <= 0 ? s.length() - start : std::min(range.length, s.length() - start);
    return { start, length };
}

// Expects a resolved range. A negative width or height means no limit in that direction.
FrameLayout layoutFrame(const NSAttributedString& string, CFRange range, double width, double height)
{
    FrameLayout result;
    result.visible = { range.location, 0 };
    NSAttributedString text = string.attributedSubstringFromRange(range);
    if (text.length() == 0)
        return result;
    auto style = NSAttributesParagraphStyle(text.attributesAtIndex(0));
    TextEngine::LayoutOptions options;
    options.width = width;
    auto layout = TextEngine::makeLayout(text, options);

    // The share of a line's free space that goes to its left. Other alignments stay at 0 and keep
    // the x that Pango gives.
    double flush = 0;
    NSTextAlignment alignment = style ? style->alignment() : NSTextAlignmentNatural;
    if (alignment == NSTextAlignmentCenter)
        flush = 0.5;
    else if (alignment == NSTextAlignmentRight)
        flush = 1;
    double headIndent = style ? style->headIndent() : 0;
    double lineSpacing = style ? style->lineSpacing() : 0;
    double paragraphSpacing = style ? style->paragraphSpacing() : 0;
    double paragraphSpacingBefore = style ? style->paragraphSpacingBefore() : 0;
    double minHeight = style ? style->minimumLineHeight() : 0;
    double maxHeight = style ? style->maximumLineHeight() : 0;
    double multiple = style ? style->lineHeightMultiple() : 0;

    int count = pango_layout_get_line_count(layout->layout);
    // Pango opens an empty line after a final line break; the text ends on the line before it.
    if (count > 1 && pango_layout_get_line_readonly(layout->layout, count - 1)->length == 0)
        --count;
    // The iterator must advance once for each i, and only after the extents are read, since they
    // belong to its current line.
    PangoLayoutIter* iter = pango_layout_get_iter(layout->layout);
    double top = 0;
    for (int i = 0; i < count; ++i) {
        PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(iter);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        pango_layout_iter_next_line(iter);
        // Ending a line's range where the next begins puts the line break, which Pango leaves out
        // of its line length, in the line before it.
        long nextStart = i + 1 < count ? layout->unitAt(pango_layout_get_line_readonly(layout->layout, i + 1)->start_index) : text.length();
        auto line = CTLine::makeFromLayout(layout, i, range.location, nextStart);
        if (!line)
            break;
        CGFloat ascent, descent, leading;
        double lineWidth = line->typographicBounds(&ascent, &descent, &leading);
        // Both paragraph spacings go between paragraphs, not above the first line.
        if (i > 0 && pl->is_paragraph_start)
            top += paragraphSpacing + paragraphSpacingBefore;
        // The maximum is applied last and wins: 20 with a multiple of 1.5 is 30, and a maximum of
        // 24 makes it 24.
        double h = ascent + descent + leading;
        if (multiple > 0)
            h *= multiple;
        if (minHeight > 0)
            h = std::max(h, minHeight);
        if (maxHeight > 0)
            h = std::min(h, maxHeight);
        // A line is in the frame only when it fits whole (the first always gets a chance).
        if (height >= 0 && top + h > height + 1e-6)
            break;
        // Extra height goes above the text. Ascent 12, descent 4 and a minimum of 20 put the first
        // baseline 16 down, at y = 84 in a frame 100 high.
        double baseline = top + h - descent;
        // Trailing blanks are left out, so they don't shift centred or right-aligned text. With
        // width 200, indent 20 and 80 used, centring gives x = 20 + 100 · 0.5 = 70.
        double used = lineWidth - line->trailingWhitespaceWidth();
        double x = headIndent + TextEngine::fromPango(logical.x);
        if (width >= 0 && flush > 0)
            x += std::max(0.0, (width - headIndent - TextEngine::fromPango(logical.x) - used) * flush);
        result.lines.push_back(line);
        result.origins.push_back({ x, height >= 0 ? height - baseline : -baseline });
        result.usedWidth = std::max(result.usedWidth, headIndent + TextEngine::fromPango(logical.x) + used);
        // Taken before the line spacing is added, so the last line's spacing is not counted: two
        // lines of 20 with spacing 5 need 45.
        result.usedHeight = top + h;
        top += h + lineSpacing;
    }
    pango_layout_iter_free(iter);
    // Line ranges already count from the start of the whole string: for range {5, 20} and a last
    // line {15, 6}, {5, 16} is visible.
    if (!result.lines.empty()) {
        CFRange last = result.lines.back()->stringRange();
        result.visible = { range.location, last.location + last.length - range.location };
    }
    return result;
}

}

std::shared_ptr<CTFramesetter> CTFramesetter::createWithAttributedString(const NSAttributedString& string)
{
    auto f = std::shared_ptr<CTFramesetter>(new CTFramesetter());
    f->_string = string;
    return f;
}

std::shared_ptr<CTFrame> CTFramesetter::createFrame(CFRange range, const CGPath& path) const
{
    // An empty path's bounding box is the null rectangle, which can't serve as a frame, so zero is
    // used.
    CGRect box = path.isEmpty() ? CGRectZero : path.boundingBox();
    return createFrame(range, box);
}

std::shared_ptr<CTFrame> CTFramesetter::createFrame(CFRange range, CGRect rect) const
{
    range = resolve(_string, range);
    // A negative size would otherwise read as unlimited in layoutFrame().
    rect = CGRectStandardize(rect);
    FrameLayout layout = layoutFrame(_string, range, rect.size.width, rect.size.height);
    return CTFrame::make(range, layout.visible, rect, std::move(layout.lines), std::move(layout.origins));
}

CGSize CTFramesetter::suggestFrameSizeWithConstraints(CFRange range, CGSize constraints, CFRange* fitRange) const
{
    range = resolve(_string, range);
    // Here zero also means no limit, unlike in createFrame, where a height of zero is a real
    // limit.
    double width = constraints.width > 0 ? constraints.width : -1;
    double height = constraints.height > 0 ? constraints.height : -1;
    FrameLayout layout = layoutFrame(_string, range, width, height);
    if (fitRange)
        *fitRange = layout.visible;
    return { layout.usedWidth, layout.usedHeight };
}
