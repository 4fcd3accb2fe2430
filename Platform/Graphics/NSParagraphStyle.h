// NSParagraphStyle: paragraph settings of attributed text. One class serves the mutable and the
// immutable kinds; treat a style as immutable once it is in an attributed string.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>

// makeLayout acts on the justified value alone. Left, center, right and natural all leave the
// Pango layout left-aligned.
enum NSTextAlignment { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2, NSTextAlignmentJustified = 3, NSTextAlignmentNatural = 4 };

// makeLayout treats these in three groups. Clipping sets no wrap width, so a paragraph stays on
// one line; char wrapping may break between any characters; word wrapping and the three truncating
// modes break at words, and inside a word that is wider than the line.
enum NSLineBreakMode {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping,
    NSLineBreakByClipping,
    NSLineBreakByTruncatingHead,
    NSLineBreakByTruncatingTail,
    NSLineBreakByTruncatingMiddle,
};

// The constructors are private, so a style is made through make() or copy() and is held by
// shared_ptr from the start, as NSAttributeValue needs. A new setting has to be added to isEqual
// and to the copy constructor as well as to the fields.
class NSParagraphStyle final : public Object {
public:
    // Gives a fresh object on each call, not a shared one, so changing the result affects no other
    // holder.
    static std::shared_ptr<NSParagraphStyle> defaultParagraphStyle() { return make(); }
    static std::shared_ptr<NSParagraphStyle> make() { return std::shared_ptr<NSParagraphStyle>(new NSParagraphStyle()); }
    // The way to vary a style that is already in an attributed string: change the copy and set it
    // on the range, since strings that share the pointer would all see a change made in place.
    std::shared_ptr<NSParagraphStyle> copy() const { return std::shared_ptr<NSParagraphStyle>(new NSParagraphStyle(*this)); }

    NSTextAlignment alignment() const { return _alignment; }
    void setAlignment(NSTextAlignment v) { _alignment = v; }
    NSLineBreakMode lineBreakMode() const { return _lineBreakMode; }
    void setLineBreakMode(NSLineBreakMode v) { _lineBreakMode = v; }
    CGFloat lineSpacing() const { return _lineSpacing; }
    void setLineSpacing(CGFloat v) { _lineSpacing = v; }
    CGFloat paragraphSpacing() const { return _paragraphSpacing; }
    void setParagraphSpacing(CGFloat v) { _paragraphSpacing = v; }
    CGFloat paragraphSpacingBefore() const { return _paragraphSpacingBefore; }
    void setParagraphSpacingBefore(CGFloat v) { _paragraphSpacingBefore = v; }
    CGFloat headIndent() const { return _headIndent; }
    void setHeadIndent(CGFloat v) { _headIndent = v; }
    CGFloat firstLineHeadIndent() const { return _firstLineHeadIndent; }
    void setFirstLineHeadIndent(CGFloat v) { _firstLineHeadIndent = v; }
    CGFloat tailIndent() const { return _tailIndent; }
    void setTailIndent(CGFloat v) { _tailIndent = v; }
    CGFloat minimumLineHeight() const { return _minimumLineHeight; }
    void setMinimumLineHeight(CGFloat v) { _minimumLineHeight = v; }
    CGFloat maximumLineHeight() const { return _maximumLineHeight; }
    void setMaximumLineHeight(CGFloat v) { _maximumLineHeight = v; }
    CGFloat lineHeightMultiple() const { return _lineHeightMultiple; }
    void setLineHeightMultiple(CGFloat v) { _lineHeightMultiple = v; }

    // Compares the numbers exactly, with no tolerance: a line spacing of 1.0 and one of 1.0000001
    // are different styles.
    bool isEqual(const NSParagraphStyle& o) const
    {
        return _alignment == o._alignment && _lineBreakMode == o._lineBreakMode && _lineSpacing == o._lineSpacing
            && _paragraphSpacing == o._paragraphSpacing && _paragraphSpacingBefore == o._paragraphSpacingBefore
            && _headIndent == o._headIndent && _firstLineHeadIndent == o._firstLineHeadIndent && _tailIndent == o._tailIndent
            && _minimumLineHeight == o._minimumLineHeight && _maximumLineHeight == o._maximumLineHeight
            && _lineHeightMultiple == o._lineHeightMultiple;
    }

private:
    NSParagraphStyle() = default;
    // Starts the Object base afresh instead of copying it. A field left out of this list would
    // silently take its default value in copies.
    NSParagraphStyle(const NSParagraphStyle& o)
        : Object()
        , _alignment(o._alignment)
        , _lineBreakMode(o._lineBreakMode)
        , _lineSpacing(o._lineSpacing)
        , _paragraphSpacing(o._paragraphSpacing)
        , _paragraphSpacingBefore(o._paragraphSpacingBefore)
        , _headIndent(o._headIndent)
        , _firstLineHeadIndent(o._firstLineHeadIndent)
        , _tailIndent(o._tailIndent)
        , _minimumLineHeight(o._minimumLineHeight)
        , _maximumLineHeight(o._maximumLineHeight)
        , _lineHeightMultiple(o._lineHeightMultiple)
    {
    }

    NSTextAlignment _alignment { NSTextAlignmentNatural };
    NSLineBreakMode _lineBreakMode { NSLineBreakByWordWrapping };
    CGFloat _lineSpacing { 0 };
    CGFloat _paragraphSpacing { 0 };
    CGFloat _paragraphSpacingBefore { 0 };
    CGFloat _headIndent { 0 };
    // Measured from the same edge as headIndent, not added to it: with a headIndent of 10 and 20
    // here, makeLayout gives the first line an extra indent of 10.
    CGFloat _firstLineHeadIndent { 0 };
    CGFloat _tailIndent { 0 };
    CGFloat _minimumLineHeight { 0 };
    CGFloat _maximumLineHeight { 0 };
    CGFloat _lineHeightMultiple { 0 };
};

using NSMutableParagraphStyle = NSParagraphStyle;
