/*
 * Wraps one line of a Pango layout: measures it, splits it into runs, maps between string indices
 * and x positions, truncates and draws it. Three kinds of index meet here: bytes in Pango's UTF-8
 * text, UTF-16 units in the layout's string, and indices in the caller's whole string, which are
 * units plus _offset. unitAt and byteAt convert between the first two. Lines come from a layout
 * made for them alone or share one with the other lines of a frame. Truncation does not alter a
 * line but composes a new string and lays that out.
 */
#include "Platform/Graphics/CTLine.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/TextEngine.h"

#include <algorithm>
#include <cairo.h>
#include <pango/pangocairo.h>

using TextEngine::fromPango;

namespace {

// Each of these is a single UTF-16 unit, so the backward scan for trailing blanks can go unit by
// unit without splitting a surrogate pair.
bool isWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x3000 || c == 0x2028 || c == 0x2029 || c == 0xA0; }

}

std::shared_ptr<CTLine> CTLine::createWithAttributedString(const NSAttributedString& string)
{
    TextEngine::LayoutOptions options;
    options.singleParagraph = true;
    auto layout = TextEngine::makeLayout(string, options);
    return makeFromLayout(layout, 0, 0, string.length());
}

// rangeEnd counts in the layout's own units, before offset is added. With offset 5, a line
// starting at unit 10 and rangeEnd 16 gets the range {15, 6}. Returns null when the layout has no
// line at lineIndex.
std::shared_ptr<CTLine> CTLine::makeFromLayout(std::shared_ptr<TextEngine::Layout> layout, int lineIndex, long offset, long rangeEnd)
{
    PangoLayoutLine* pl = pango_layout_get_line_readonly(layout->layout, lineIndex);
    if (!pl)
        return nullptr;
    auto line = std::shared_ptr<CTLine>(new CTLine());
    line->_layout = layout;
    // The line is held by its own reference and its layout by the shared pointer; measuring and
    // drawing need both alive.
    line->_line = pango_layout_line_ref(pl);
    line->_offset = offset;
    long start = layout->unitAt(pl->start_index);
    line->_range = { start + offset, std::max<long>(0, rangeEnd - start) };

    PangoRectangle logical;
    pango_layout_line_get_extents(pl, nullptr, &logical);
    line->_width = fromPango(logical.width);
    // Pango measures y downward from the baseline, so the top is negative: y = -12 and height 16
    // give ascent 12 and descent 4.
    line->_ascent = fromPango(-logical.y);
    line->_descent = fromPango(logical.height + logical.y);

    // Trailing whitespace: from the first trailing blank to the end of the line's glyphs.
    const std::u16string& text = layout->string.utf16();
    // The end of the text that Pango put in the line. The line's range may reach further, over a
    // line break.
    long end = layout->unitAt(pl->start_index + pl->length);
    long wsStart = end;
    // Stops at the line's start, so a line of blanks alone counts wholly as trailing whitespace.
    while (wsStart > start && isWhitespace(text[size_t(wsStart - 1)]))
        --wsStart;
    if (wsStart < end) {
        int x0 = 0, x1 = 0;
        // Measures from the leading edge of the first blank to the trailing edge of the last. In
        // right-to-left text x falls as the index rises, hence the absolute value.
        pango_layout_line_index_to_x(pl, layout->byteAt(wsStart), 0, &x0);
        pango_layout_line_index_to_x(pl, layout->byteAt(end - 1), 1, &x1);
        line->_trailingWhitespace = std::max(0.0, fromPango(std::abs(x1 - x0)));
    }

    // Runs: Pango's items, split further where our attributes change (the text engine starts a
    // new run at every attribute change, Pango only at those that affect shaping).
    double itemX = 0;
    // Pango lists the runs in visual order from left to right, so adding up their widths gives
    // each one's x.
    for (GSList* l = pl->runs; l; l = l->next) {
        auto* item = static_cast<PangoGlyphItem*>(l->data);
        PangoGlyphString* glyphs = item->glyphs;
        PangoRectangle itemLogical;
        pango_glyph_string_extents(glyphs, item->item->analysis.font, nullptr, &itemLogical);
        double ascent = fromPango(-itemLogical.y), descent = fromPango(itemLogical.height + itemLogical.y);
        // An odd bidi level means right to left.
        bool rtl = item->item->analysis.level % 2 == 1;
        int itemStart = item->item->offset, itemEnd = item->item->offset + item->item->length;
        long uStart = layout->unitAt(itemStart), uEnd = layout->unitAt(itemEnd);
        layout->string.enumerateAttributes({ uStart, uEnd - uStart }, [&](const NSAttributes& attrs, CFRange r) {
            int bStart = layout->byteAt(r.location), bEnd = layout->byteAt(r.location + r.length);
            double x = itemX, minX = INFINITY, width = 0;
            long count = 0;
            // Goes through all the item's glyphs for each attribute range, because right-to-left
            // glyphs come in the opposite order to the text. log_clusters counts from the item's
            // start: an item at byte 10 with cluster 3 means byte 13. A ligature across an
            // attribute change counts wholly for the range that holds its first byte.
            for (int g = 0; g < glyphs->num_glyphs; ++g) {
                int cluster = itemStart + glyphs->log_clusters[g];
                double w = fromPango(glyphs->glyphs[g].geometry.width);
                if (cluster >= bStart && cluster < bEnd) {
                    minX = std::min(minX, x);
                    width += w;
                    ++count;
                }
                x += w;
            }
            // A range without glyphs of its own, such as the rest of a ligature, still gets a run;
            // this replaces the infinite minX with the item's start.
            if (count == 0)
                minX = itemX;
            line->_runs.push_back(CTRun::make({ r.location + offset, r.length }, attrs, rtl ? kCTRunStatusRightToLeft : kCTRunStatusNoStatus,
                count, minX, width, ascent, descent));
        });
        itemX += fromPango(itemLogical.width);
    }
    return line;
}

CTLine::~CTLine()
{
    // Runs before the members are destroyed, so the layout is still held while the line is
    // released.
    if (_line)
        pango_layout_line_unref(_line);
}

long CTLine::glyphCount() const
{
    long count = 0;
    for (auto& run : _runs)
        count += run->glyphCount();
    return count;
}

// Any of the pointers may be null. The width includes trailing whitespace, and leading is always
// 0.
double CTLine::typographicBounds(CGFloat* ascent, CGFloat* descent, CGFloat* leading) const
{
    if (ascent)
        *ascent = _ascent;
    if (descent)
        *descent = _descent;
    if (leading)
        *leading = 0;
    return _width;
}

double CTLine::penOffsetForFlush(CGFloat flushFactor, double flushWidth) const
{
    flushFactor = std::clamp<CGFloat>(flushFactor, 0, 1);
    double used = _width - _trailingWhitespace;
    if (used >= flushWidth)
        return 0;
    return (flushWidth - used) * flushFactor;
}

// An index at or past the end of the line's text, such as that of its line break, gives the full
// width. The secondary offset is the same as the primary one.
CGFloat CTLine::offsetForStringIndex(long index, CGFloat* secondaryOffset) const
{
    long local = std::clamp<long>(index - _offset, 0, _layout->string.length());
    int x = 0;
    long lineEnd = _layout->unitAt(_line->start_index + _line->length);
    if (local >= lineEnd)
        x = TextEngine::toPango(_width - _trailingWhitespace + _trailingWhitespace);
    else
        pango_layout_line_index_to_x(_line, _layout->byteAt(local), 0, &x);
    if (secondaryOffset)
        *secondaryOffset = fromPango(x);
    return fromPango(x);
}

long CTLine::stringIndexForPosition(CGPoint position) const
{
    // Only x counts. Pango gives the byte of the character hit, and a trailing count above zero
    // when x is in its far half: in "abc", the right half of b gives index 1 and trailing 1, so
    // the result is 2 plus _offset.
    int index = 0, trailing = 0;
    pango_layout_line_x_to_index(_line, TextEngine::toPango(position.x), &index, &trailing);
    const char* text = _layout->utf8.c_str();
    const char* p = text + index;
    // Trailing counts graphemes past the character; step over that many code points.
    for (int i = 0; i < trailing && *p; ++i)
        p = g_utf8_next_char(p);
    return _layout->unitAt(int(p - text)) + _offset;
}

NSAttributedString CTLine::attributedString() const
{
    // The layout holds just the text it was made from, so the offset comes off again before the
    // substring is taken.
    return _layout->string.attributedSubstringFromRange({ _range.location - _offset, _range.length });
}

// Finds the longest text that fits with the token in place of what is cut. Returns null when not
// even the token fits. Without a token the text is just cut.
std::shared_ptr<CTLine> CTLine::createTruncatedLine(double width, CTLineTruncationType type, const std::shared_ptr<CTLine>& token) const
{
    NSAttributedString tokenString = token ? token->attributedString() : NSAttributedString();
    if (_width <= width) {
        // The copy has a layout of its own, and its indices start at 0 instead of at _offset.
        auto copy = createWithAttributedString(attributedString());
        return copy;
    }
    // Cut points: caret positions of the line's text, so clusters and surrogate pairs stay whole.
    NSAttributedString text = attributedString();
    auto layout = TextEngine::makeLayout(text, { -1, true });
    int attrCount = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout->layout, &attrCount);
    std::vector<long> cuts;
    const char* base = layout->utf8.c_str();
    const char* p = base;
    // Pango gives one entry for each code point and one for the end of the text, so p moves by
    // code points and stays at the terminator.
    for (int i = 0; i < attrCount; ++i) {
        if (attrs[i].is_cursor_position)
            cuts.push_back(layout->unitAt(int(p - base)));
        if (*p)
            p = g_utf8_next_char(p);
    }
    // With both ends among the cuts, the n pieces between them cover the whole text.
    if (cuts.empty() || cuts.front() != 0)
        cuts.insert(cuts.begin(), 0);
    if (cuts.back() != text.length())
        cuts.push_back(text.length());
    long n = long(cuts.size()) - 1;

    // keep is the number of pieces that stay. Truncating at the end with keep 3 takes the text up
    // to cuts[3], the token, and an empty tail from cuts[n]; truncating at the start takes the
    // token and the last 3 pieces.
    auto candidate = [&](long keep) {
        NSAttributedString s;
        long left = type == kCTLineTruncationEnd ? keep : type == kCTLineTruncationMiddle ? (keep + 1) / 2 : 0;
        long right = keep - left;
        s.appendAttributedString(text.attributedSubstringFromRange({ 0, cuts[size_t(left)] }));
        s.appendAttributedString(tokenString);
        long from = cuts[size_t(n - right)];
        s.appendAttributedString(text.attributedSubstringFromRange({ from, text.length() - from }));
        return createWithAttributedString(s);
    };
    // The small allowance keeps rounding from rejecting a line exactly as wide as the limit.
    auto fits = [&](const std::shared_ptr<CTLine>& line) { return line->typographicBounds(nullptr, nullptr, nullptr) <= width + 1e-9; };

    auto best = candidate(0);
    if (!fits(best))
        return nullptr;
    if (type == kCTLineTruncationMiddle)
        return middleTruncated(text, *layout, cuts, width, tokenString, best);
    // Binary search that takes the width to grow with keep. keep = n is left out because the whole
    // text is already known to be too wide. best is the line for lo after each pass, and rounding
    // mid up lets the loop end when lo and hi are neighbours.
    long lo = 0, hi = n - 1;
    while (lo < hi) {
        long mid = (lo + hi + 1) / 2;
        auto line = candidate(mid);
        if (fits(line)) {
            lo = mid;
            best = line;
        } else {
            hi = mid - 1;
        }
    }
    if (lo > 0 && best->attributedString().length() == 0)
        best = candidate(lo);
    return best;
}

std::shared_ptr<CTLine> CTLine::middleTruncated(const NSAttributedString& text,
    const TextEngine::Layout& layout, const std::vector<long>& cuts, double width,
    const NSAttributedString& tokenString, std::shared_ptr<CTLine> tokenOnly)
{
    // Pango's own middle cut of the text at the width picks the gap: it grows the gap from the
    // middle one piece at a time on the side whose new edge stays nearer, so the two sides keep
    // equal widths rather than equal counts (wide and narrow characters mixed).
    long n = long(cuts.size()) - 1;
    // The gap runs from cuts[start] to cuts[end], both indices into cuts rather than string
    // positions.
    long start = -1, end = -1;
    {
        // A separate layout, because setting width and ellipsis changes it, while the one passed
        // in must stay whole for measuring.
        auto cut = TextEngine::makeLayout(text, { -1, true });
        pango_layout_set_width(cut->layout, TextEngine::toPango(width));
        pango_layout_set_ellipsize(cut->layout, PANGO_ELLIPSIZE_MIDDLE);
        PangoLayoutLine* line = pango_layout_get_line_readonly(cut->layout, 0);
        for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            if (!(run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS))
                continue;
            // The ellipsis item's offset and length cover the text it replaces.
            long from = cut->unitAt(run->item->offset),
                 to = cut->unitAt(run->item->offset + run->item->length);
            // Widens the gap outward to whole pieces. With cuts 0, 1, 3, 4 and a gap from 2 to 3,
            // start is 1 and end is 2, so units 1 to 3 go.
            start = long(std::upper_bound(cuts.begin(), cuts.end(), from) - cuts.begin()) - 1;
            end = long(std::lower_bound(cuts.begin(), cuts.end(), to) - cuts.begin());
        }
    }
    PangoLayoutLine* whole = pango_layout_get_line_readonly(layout.layout, 0);
    auto x = [&](long i) {
        int position = 0;
        pango_layout_line_index_to_x(whole, layout.byteAt(cuts[size_t(i)]), 0, &position);
        return position;
    };
    if (start < 0) {
        // Pango found nothing to cut: start from the piece under the middle.
        int half = x(n) / 2;
        // With five pieces of width 10, half is 25 and the walk stops at start 2, end 3: the
        // middle piece.
        start = 0;
        while (start < n - 1 && x(start + 1) <= half)
            ++start;
        end = start + 1;
    }
    start = std::clamp<long>(start, 0, n);
    end = std::clamp<long>(end, start, n);
    auto compose = [&] {
        NSAttributedString s = text.attributedSubstringFromRange({ 0, cuts[size_t(start)] });
        s.appendAttributedString(tokenString);
        long from = cuts[size_t(end)];
        s.appendAttributedString(text.attributedSubstringFromRange({ from, text.length() - from }));
        return createWithAttributedString(s);
    };
    // A token wider than Pango's ellipsis may not fit the gap Pango left: the gap grows the same
    // way until it does.
    int middle = (x(start) + x(end)) / 2;
    // Each pass that does not fit drops one more piece, so the loop ends at the latest when
    // nothing but the token is left, and the caller has checked that this fits.
    while (true) {
        auto made = compose();
        if (made->typographicBounds(nullptr, nullptr, nullptr) <= width + 1e-9)
            return made;
        if (start == 0 && end == n)
            return tokenOnly;
        // When one side is used up the other gives way. Otherwise the piece whose outer edge is
        // nearer to the middle goes, and on a tie the right one.
        if (end == n || (start > 0 && middle - x(start - 1) < x(end + 1) - middle))
            --start;
        else
            ++end;
    }
}

void CTLine::draw(CGContext& context) const
{
    CGPoint position = context.getTextPosition();
    CGAffineTransform tm = context.getTextMatrix();
    CGColor fill = context.fillColor();
    PangoLayoutLine* line = _line;
    // Everything the line draws (glyph inks, decorations) and its line box, in the context's
    // user space: the drawing below maps Pango's y-down space by a flip, the text matrix and
    // the text position.
    PangoRectangle ink, logical;
    // Extents are relative to the line's left end on the baseline, in Pango units. Passing both as
    // the first argument of pango_extents_to_pixels rounds them outward, so no edge is cut off.
    pango_layout_line_get_extents(line, &ink, &logical);
    pango_extents_to_pixels(&ink, nullptr);
    pango_extents_to_pixels(&logical, nullptr);
    // Ink can reach past the line box, as slanted glyphs do, and the box can reach past the ink,
    // so both are needed.
    CGRect inkRect = CGRectUnion(CGRectMake(ink.x, ink.y, ink.width, ink.height), CGRectMake(logical.x, logical.y, logical.width, logical.height));
    // Must match the cairo calls below, which apply to points in reverse order: flip, text matrix,
    // position. With an identity matrix and position (10, 20), the point (0, -12) at the top of
    // the line lands on (10, 32).
    CGAffineTransform toUser = CGAffineTransformConcat(
        CGAffineTransformConcat(CGAffineTransformMakeScale(1, -1), tm), CGAffineTransformMakeTranslation(position.x, position.y));
    context.render([&](cairo_t* cr, double alpha) {
        cairo_save(cr);
        cairo_translate(cr, position.x, position.y);
        cairo_matrix_t m;
        cairo_matrix_init(&m, tm.a, tm.b, tm.c, tm.d, tm.tx, tm.ty);
        cairo_transform(cr, &m);
        // Glyphs are upright in y-up text space.
        cairo_scale(cr, 1, -1);
        context.applyColor(cr, fill, alpha);
        // Pango puts the left end of the baseline at cairo's current point.
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout_line(cr, line);
        cairo_restore(cr);
    }, CGRectApplyAffineTransform(inkRect, toUser));
    // Leaves the text position at the end of the line, so that a line drawn next follows on.
    context.setTextPosition(position.x + _width, position.y);
}
