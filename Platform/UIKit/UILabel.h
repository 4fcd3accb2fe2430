// UILabel: one or more lines of plain or attributed text, drawn through the text layer. The
// label keeps its laid-out text between drawings and measurings; it is laid out again when
// anything the layout was made from (text, font, colours, alignment, lines, width...) differs.
#pragma once

#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/UIKit/UIView.h"

#include <optional>

class UIFont;
class UIColor;

class UILabel : public UIView {
public:
    static std::shared_ptr<UILabel> make(CGRect frame = CGRectZero);

    const std::string& text() const { return _text; }
    void setText(std::string text);
    // The attributed text: what was set, or the plain text with the label's font and colours.
    NSAttributedString attributedText() const;
    void setAttributedText(std::optional<NSAttributedString> text);
    std::shared_ptr<UIFont> font() const { return _font; }
    void setFont(std::shared_ptr<UIFont> font);
    std::shared_ptr<UIColor> textColor() const { return _textColor; }
    void setTextColor(std::shared_ptr<UIColor> color) { _textColor = std::move(color); setNeedsDisplay(); }
    std::shared_ptr<UIColor> highlightedTextColor() const { return _highlightedTextColor; }
    void setHighlightedTextColor(std::shared_ptr<UIColor> color) { _highlightedTextColor = std::move(color); setNeedsDisplay(); }
    bool isHighlighted() const { return _highlighted; }
    void setHighlighted(bool highlighted) { _highlighted = highlighted; setNeedsDisplay(); }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; setNeedsDisplay(); }
    NSTextAlignment textAlignment() const { return _textAlignment; }
    void setTextAlignment(NSTextAlignment alignment) { _textAlignment = alignment; setNeedsDisplay(); }
    long numberOfLines() const { return _numberOfLines; }
    void setNumberOfLines(long lines) { _numberOfLines = lines; setNeedsDisplay(); }
    NSLineBreakMode lineBreakMode() const { return _lineBreakMode; }
    void setLineBreakMode(NSLineBreakMode mode) { _lineBreakMode = mode; setNeedsDisplay(); }
    bool adjustsFontSizeToFitWidth() const { return _adjustsFontSizeToFitWidth; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { _adjustsFontSizeToFitWidth = adjusts; setNeedsDisplay(); }
    CGFloat minimumScaleFactor() const { return _minimumScaleFactor; }
    void setMinimumScaleFactor(CGFloat factor) { _minimumScaleFactor = factor; setNeedsDisplay(); }
    CGFloat minimumFontSize() const { return _minimumScaleFactor * fontSize(); }
    void setMinimumFontSize(CGFloat size) { setMinimumScaleFactor(fontSize() > 0 ? size / fontSize() : 0); }
    std::shared_ptr<UIColor> shadowColor() const { return _shadowColor; }
    void setShadowColor(std::shared_ptr<UIColor> color) { _shadowColor = std::move(color); setNeedsDisplay(); }
    CGSize shadowOffset() const { return _shadowOffset; }
    void setShadowOffset(CGSize offset) { _shadowOffset = offset; setNeedsDisplay(); }
    CGFloat preferredMaxLayoutWidth() const { return _preferredMaxLayoutWidth; }
    void setPreferredMaxLayoutWidth(CGFloat width) { _preferredMaxLayoutWidth = width; }

    // The rectangle the text takes within bounds (the platform's override points).
    virtual CGRect textRectForBounds(CGRect bounds, long numberOfLines) const;
    virtual void drawTextInRect(CGRect rect);
    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;

    // The font size the text is drawn at after shrinking to fit (the font's size otherwise).
    CGFloat fittedFontSize() const;

protected:
    UILabel() = default;
    void initWithFrame(CGRect frame) override;

private:
    CGFloat fontSize() const;
    NSAttributedString drawingText(CGFloat fontScale) const;
    const NSAttributedString& keptDrawingText(CGFloat fontScale) const;
    // The kept layout, emptied first if what it was made from has changed.
    struct KeptText;
    KeptText& keptText() const;


    std::string _text;
    std::optional<NSAttributedString> _attributedText;
    std::shared_ptr<UIFont> _font;
    std::shared_ptr<UIColor> _textColor;
    std::shared_ptr<UIColor> _highlightedTextColor;
    bool _highlighted { false };
    bool _enabled { true };
    NSTextAlignment _textAlignment { NSTextAlignmentLeft };
    long _numberOfLines { 1 };
    NSLineBreakMode _lineBreakMode { NSLineBreakByTruncatingTail };
    bool _adjustsFontSizeToFitWidth { false };
    CGFloat _minimumScaleFactor { 0 };
    std::shared_ptr<UIColor> _shadowColor;
    CGSize _shadowOffset { 0, -1 };
    CGFloat _preferredMaxLayoutWidth { 0 };
    unsigned long _attributedTextGeneration { 0 }; // counts setAttributedText calls
    mutable std::shared_ptr<KeptText> _keptText;
};
