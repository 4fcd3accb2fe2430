/*
 * Lays out, measures and draws a label's text. Drawing and measuring go through keptText(), which
 * throws away the derived results once a source value differs. From there the path is to fit the
 * font size, build the attributed text at that scale, measure its rectangle and make the frame to
 * draw. drawRect centres the measured rectangle vertically and hands it to drawTextInRect.
 */
#include "Platform/UIKit/UILabel.h"

#include "Platform/Graphics/CTFrame.h"
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"

#include <cmath>
#include <thread>
#include <vector>

// A layout is made from these values; while they stay the same, what was made from them serves.
// They are compared by value, so no setter can leave a stale layout behind.
struct UILabel::KeptText {
    // keptText() fills these members by position, so a new one needs the same place in both lists.
    // Font and colours compare as pointers: another object with equal contents also starts a new
    // layout.
    struct Source {
        std::string text;
        unsigned long attributedTextGeneration { 0 };
        std::shared_ptr<UIFont> font;
        std::shared_ptr<UIColor> textColor;
        std::shared_ptr<UIColor> highlightedTextColor;
        bool highlighted { false };
        bool enabled { true };
        NSTextAlignment textAlignment { NSTextAlignmentLeft };
        long numberOfLines { 1 };
        NSLineBreakMode lineBreakMode { NSLineBreakByTruncatingTail };
        bool adjustsFontSizeToFitWidth { false };
        CGFloat minimumScaleFactor { 0 };
        CGFloat width { 0 }; // the bounds' width, which the fitted font size reads
        std::thread::id thread; // layouts belong to the text engine of the thread that made them
        bool operator==(const Source&) const = default;
    };
    Source source;

    // What was made from it.
    std::optional<CGFloat> fittedFontSize;
    // The scale drawingText was built for; one text is kept at a time.
    CGFloat drawingScale { 0 };
    std::optional<NSAttributedString> drawingText;
    struct TextRect {
        CGRect bounds;
        long lines;
        CGRect rect;
    };
    std::vector<TextRect> textRects; // the last few asked for (drawing and measuring alternate)
    // The frame can be reused only while both this scale and frameSize match the drawing asked
    // for.
    CGFloat frameScale { 0 };
    CGSize frameSize { 0, 0 };
    std::shared_ptr<CTFrame> frame;
};

// A changed source replaces the whole object, so a reference taken earlier must not be used once a
// property of the label has changed. While the source is the same, repeated calls return the same
// object, which lets callers hold it across nested calls.
UILabel::KeptText& UILabel::keptText() const
{
    KeptText::Source now { _text, _attributedTextGeneration, _font, _textColor, _highlightedTextColor, _highlighted, _enabled,
        _textAlignment, _numberOfLines, _lineBreakMode, _adjustsFontSizeToFitWidth, _minimumScaleFactor, bounds().size.width,
        std::this_thread::get_id() };
    if (!_keptText || !(_keptText->source == now)) {
        _keptText = std::make_shared<KeptText>();
        _keptText->source = std::move(now);
    }
    return *_keptText;
}

std::shared_ptr<UILabel> UILabel::make(CGRect frame)
{
    auto label = std::shared_ptr<UILabel>(new UILabel());
    label->initWithFrame(frame);
    return label;
}

void UILabel::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    _font = UIFont::systemFontOfSize(17);
    _textColor = UIColor::blackColor();
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void UILabel::setText(std::string text)
{
    _text = std::move(text);
    _attributedText.reset();
    setNeedsDisplay();
}

void UILabel::setAttributedText(std::optional<NSAttributedString> text)
{
    _attributedText = std::move(text);
    // The same characters with other attributes leave _text equal, so this count is what tells the
    // kept layout apart from the new one.
    ++_attributedTextGeneration;
    _text = _attributedText ? _attributedText->string() : "";
    setNeedsDisplay();
}

void UILabel::setFont(std::shared_ptr<UIFont> font)
{
    // Null falls back to the default font, because drawingText uses _font without a check when it
    // scales.
    _font = font ? std::move(font) : UIFont::systemFontOfSize(17);
    setNeedsDisplay();
}

CGFloat UILabel::fontSize() const { return _font ? _font->pointSize() : 17; }

// Scale 1 is the font as set, so shrinking to fit does not show in the text handed out.
NSAttributedString UILabel::attributedText() const { return drawingText(1); }

NSAttributedString UILabel::drawingText(CGFloat fontScale) const
{
    auto style = NSParagraphStyle::make();
    style->setAlignment(_textAlignment);
    style->setLineBreakMode(_lineBreakMode);
    // Only the label's own font is scaled; a run of attributed text that brings its own font keeps
    // its size.
    auto font = fontScale == 1 ? _font : _font->fontWithSize(_font->pointSize() * fontScale);
    // The highlighted colour needs both the flag and a colour that is set; the grey of a disabled
    // label then overrides either choice.
    auto color = _highlighted && _highlightedTextColor ? _highlightedTextColor : _textColor;
    if (!_enabled)
        color = UIColor::colorWithWhite(0.56, 1);
    if (!_attributedText) {
        NSAttributes attributes;
        attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(font);
        attributes[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(color);
        attributes[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
        return NSAttributedString(_text, attributes);
    }
    // Attributed text keeps its own runs; the label fills in what a run leaves out.
    NSAttributedString result = *_attributedText;
    CFRange all = CFRangeMake(0, result.length());
    // Runs are read from the label's own copy: filling them in splits the result's runs.
    _attributedText->enumerateAttributes(all, [&](const NSAttributes& attributes, CFRange range) {
        NSAttributes extra;
        if (!NSAttributesFont(attributes))
            extra[NSFontAttributeName] = std::static_pointer_cast<Object>(font);
        if (!NSAttributesForegroundColor(attributes))
            extra[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(color);
        if (!NSAttributesParagraphStyle(attributes))
            extra[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
        if (!extra.empty())
            result.addAttributes(extra, range);
    });
    return result;
}

// The height of the first `lines` lines of the text wrapped to `width` (0: no limit).
static CGFloat linesHeight(const NSAttributedString& text, CGFloat width, long lines)
{
    constexpr CGFloat kUnlimited = 1e5;
    if (lines <= 0)
        return kUnlimited;
    auto frame = CTFramesetter::createWithAttributedString(text)->createFrame(
        { 0, 0 }, CGRectMake(0, 0, width, kUnlimited));
    // When the text has no more lines than allowed there is nothing to cut, so no cap is needed.
    if (long(frame->lines().size()) <= lines)
        return kUnlimited;
    CGFloat descent = 0;
    frame->lines()[size_t(lines - 1)]->typographicBounds(nullptr, &descent, nullptr);
    // Line origins are measured upwards from the bottom of the frame, so the frame's height minus
    // the origin is the distance from the top, and the descent reaches the line's lower edge. With
    // an origin of 99960 and a descent of 4 this gives 100000 - 99960 + 4 + 0.5 = 44.5.
    return kUnlimited - frame->lineOrigins()[size_t(lines - 1)].y + descent + 0.5;
}

CGFloat UILabel::fittedFontSize() const
{
    if (!_adjustsFontSizeToFitWidth || _numberOfLines != 1 || _text.empty())
        return fontSize();
    auto& kept = keptText();
    if (kept.fittedFontSize)
        return *kept.fittedFontSize;
    CGFloat width = bounds().size.width;
    CGFloat minimum = _minimumScaleFactor > 0 ? _minimumScaleFactor : 0.5;
    // The smallest size is stored first and stays when no step below fits.
    kept.fittedFontSize = fontSize() * minimum;
    // Steps down by a twentieth of the font's size. A 20-point font whose text first fits at scale
    // 0.9 is tried at 20, 19 and 18 points and keeps 18. Each trial builds its own text and leaves
    // the kept one alone.
    for (CGFloat scale = 1; scale >= minimum; scale -= 0.05) {
        if (size(drawingText(scale)).width <= width) {
            kept.fittedFontSize = fontSize() * scale;
            break;
        }
    }
    return *kept.fittedFontSize;
}

// The reference points into the kept object: it ends with a call for another scale or with a
// changed source.
const NSAttributedString& UILabel::keptDrawingText(CGFloat fontScale) const
{
    auto& kept = keptText();
    if (!kept.drawingText || kept.drawingScale != fontScale) {
        kept.drawingText = drawingText(fontScale);
        kept.drawingScale = fontScale;
    }
    return *kept.drawingText;
}

CGRect UILabel::textRectForBounds(CGRect bounds, long numberOfLines) const
{
    // Dividing the fitted size by the font's size gives the scale; the check avoids dividing by
    // zero.
    CGFloat scale = fontSize() > 0 ? fittedFontSize() / fontSize() : 1;
    auto& kept = keptText();
    for (auto& entry : kept.textRects)
        if (CGRectEqualToRect(entry.bounds, bounds) && entry.lines == numberOfLines)
            return entry.rect;
    const NSAttributedString& text = keptDrawingText(scale);
    // The line limit becomes a height limit here, because the measuring call takes only a size.
    CGSize limit { bounds.size.width, std::min(bounds.size.height, linesHeight(text, bounds.size.width, numberOfLines)) };
    CGRect used = boundingRectWithSize(text, limit, NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingTruncatesLastVisibleLine);
    // Rounding up keeps fractional glyph widths inside the rectangle, and the minimum keeps the
    // rounding from passing the limits.
    CGSize size { std::min(std::ceil(used.size.width), bounds.size.width), std::min(std::ceil(used.size.height), limit.height) };
    CGRect rect = CGRectMake(bounds.origin.x, bounds.origin.y, size.width, size.height);
    // At most four results are kept; a fifth pushes out the oldest.
    if (kept.textRects.size() >= 4)
        kept.textRects.erase(kept.textRects.begin());
    kept.textRects.push_back({ bounds, numberOfLines, rect });
    return rect;
}

void UILabel::drawTextInRect(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _text.empty())
        return;
    CGFloat scale = fontSize() > 0 ? fittedFontSize() / fontSize() : 1;
    const NSAttributedString& text = keptDrawingText(scale);
    rect = CGRectStandardize(rect);
    auto& kept = keptText();
    // The position is not part of the test, so a rectangle of the same size elsewhere reuses the
    // frame.
    if (!kept.frame || kept.frameScale != scale || !CGSizeEqualToSize(kept.frameSize, rect.size)) {
        kept.frame = frameForDrawingInSize(text, rect.size);
        kept.frameScale = scale;
        kept.frameSize = rect.size;
    }
    // The shadow affects only drawing and not layout, which is why it is absent from the compared
    // source values. Saving the state keeps it from reaching later drawing.
    if (_shadowColor) {
        context->saveGState();
        context->setShadowWithColor(_shadowOffset, 0, _shadowColor->CGColor());
    }
    drawFrameInRect(text, kept.frame, rect, *context);
    if (_shadowColor)
        context->restoreGState();
}

void UILabel::drawRect(CGRect)
{
    // The text sits vertically centred in the bounds, across the whole width.
    CGRect b = bounds();
    CGRect used = textRectForBounds(b, _numberOfLines);
    // Rounded down to a whole point: text 21 high in bounds 44 high starts at floor(11.5) = 11.
    CGRect rect = CGRectMake(b.origin.x, b.origin.y + std::floor((b.size.height - used.size.height) / 2), b.size.width, used.size.height);
    drawTextInRect(rect);
}

CGSize UILabel::sizeThatFits(CGSize size) const
{
    if (_text.empty())
        return CGSizeZero;
    // A one-line label, or a call without a width, is measured as good as unlimited; text wraps
    // only when a positive width is given. A font shrunk to fit still follows the current bounds,
    // not this width.
    CGFloat width = size.width > 0 && _numberOfLines != 1 ? size.width : 1e5;
    CGRect r = textRectForBounds(CGRectMake(0, 0, width, 1e5), _numberOfLines);
    return { std::ceil(r.size.width), std::ceil(r.size.height) };
}

CGSize UILabel::intrinsicContentSize() const
{
    // Zero means no preferred width, and sizeThatFits then measures without wrapping to one.
    CGFloat width = _preferredMaxLayoutWidth > 0 ? _preferredMaxLayoutWidth : 0;
    return sizeThatFits({ width, 0 });
}
