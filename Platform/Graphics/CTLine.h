// CTLine: one laid-out line of attributed text, from a frame or made alone from a string. It
// measures itself, maps between string indices and horizontal offsets, lists its runs, draws at
// the context's text position (upright in y-up space, as the platform does) and makes truncated
// copies with any token at the start, middle or end. String indices are UTF-16 units of the
// string the line was made from. Used by one thread at a time.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/CTRun.h"
#include "Platform/Graphics/NSAttributedString.h"

#include <memory>
#include <vector>

class CGContext;
typedef struct _PangoLayoutLine PangoLayoutLine;
namespace TextEngine {
struct Layout;
}

enum CTLineTruncationType { kCTLineTruncationStart = 0, kCTLineTruncationEnd = 1, kCTLineTruncationMiddle = 2 };

class CTLine final : public Object {
public:
    // The whole string on one line (newlines included, not broken at).
    static std::shared_ptr<CTLine> createWithAttributedString(const NSAttributedString& string);
    // Internal: a line of a layout; `offset` is added to the layout's indices.
    static std::shared_ptr<CTLine> makeFromLayout(std::shared_ptr<TextEngine::Layout> layout, int lineIndex, long offset, long rangeEnd);
    ~CTLine() override;

    CFRange stringRange() const { return _range; }
    long glyphCount() const;
    // Width, with ascent and descent (positive) and leading.
    double typographicBounds(CGFloat* ascent, CGFloat* descent, CGFloat* leading) const;
    double trailingWhitespaceWidth() const { return _trailingWhitespace; }
    // Where the line starts to sit flush by flushFactor (0 left, 0.5 centre, 1 right) in flushWidth.
    double penOffsetForFlush(CGFloat flushFactor, double flushWidth) const;
    // The horizontal offset of the caret before the character at index.
    CGFloat offsetForStringIndex(long index, CGFloat* secondaryOffset = nullptr) const;
    // The index of the caret nearest to the position (x from the line's start).
    long stringIndexForPosition(CGPoint position) const;
    const std::vector<std::shared_ptr<CTRun>>& glyphRuns() const { return _runs; }
    // A copy fitting `width` with the token where text was cut; the line itself (a copy) when it
    // fits; nullptr when not even the token fits.
    std::shared_ptr<CTLine> createTruncatedLine(double width, CTLineTruncationType type, const std::shared_ptr<CTLine>& token) const;
    // The attributed text of the line (for tokens and copies).
    NSAttributedString attributedString() const;

    // Draws at the context's text position and text matrix.
    void draw(CGContext& context) const;

private:
    CTLine() = default;
    static std::shared_ptr<CTLine> middleTruncated(const NSAttributedString& text,
        const TextEngine::Layout& layout, const std::vector<long>& cuts, double width,
        const NSAttributedString& tokenString, std::shared_ptr<CTLine> tokenOnly);

    std::shared_ptr<TextEngine::Layout> _layout;
    PangoLayoutLine* _line { nullptr };
    long _offset { 0 };
    CFRange _range;
    double _width { 0 };
    double _ascent { 0 };
    double _descent { 0 };
    double _trailingWhitespace { 0 };
    std::vector<std::shared_ptr<CTRun>> _runs;
};

inline void CTLineDraw(const std::shared_ptr<CTLine>& line, CGContext& context)
{
    if (line)
        line->draw(context);
}
