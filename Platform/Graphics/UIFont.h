// UIFont: a font by PostScript-style name and point size. Names map onto the checked-in font
// set (Resources/Fonts/fonts.conf): "Helvetica", "HelveticaNeue" and the system font are DejaVu
// Sans with WenQuanYi Zen Hei for Chinese; a "-Bold", "-Italic", "-Light" or "-Medium" suffix
// picks the weight and style. Metrics are those of the font that draws Latin text. Immutable.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;

class UIFont final : public Object {
public:
    // nullptr for a family the font set does not know (the platform answers nil).
    static std::shared_ptr<UIFont> fontWithName(const std::string& fontName, CGFloat pointSize);
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat pointSize);
    static std::shared_ptr<UIFont> boldSystemFontOfSize(CGFloat pointSize);
    static std::shared_ptr<UIFont> italicSystemFontOfSize(CGFloat pointSize);
    static CGFloat systemFontSize() { return 14; }
    static CGFloat labelFontSize() { return 17; }
    ~UIFont() override;

    std::shared_ptr<UIFont> fontWithSize(CGFloat pointSize) const;

    const std::string& fontName() const { return _fontName; }
    const std::string& familyName() const { return _familyName; }
    CGFloat pointSize() const { return _pointSize; }
    bool isBold() const { return _bold; }
    // Vertical metrics in points; descender is negative, as on the platform.
    CGFloat ascender() const { return _ascender; }
    CGFloat descender() const { return _descender; }
    CGFloat leading() const { return _leading; }
    CGFloat lineHeight() const { return _ascender - _descender + _leading; }
    CGFloat capHeight() const { return _capHeight; }
    CGFloat xHeight() const { return _xHeight; }
    CGFloat underlineThickness() const { return _underlineThickness; }
    CGFloat underlinePosition() const { return _underlinePosition; }

    bool isEqual(const UIFont& other) const { return _fontName == other._fontName && _pointSize == other._pointSize; }
    std::string description() const override;

    // The Pango description (owned by the font).
    const PangoFontDescription* pangoDescription() const { return _description; }

private:
    UIFont(std::string fontName, std::string familyName, std::string pangoFamily, int weight, bool italic, CGFloat pointSize);

    std::string _fontName;
    std::string _familyName;
    CGFloat _pointSize { 0 };
    bool _bold { false };
    PangoFontDescription* _description { nullptr };
    CGFloat _ascender { 0 };
    CGFloat _descender { 0 };
    CGFloat _leading { 0 };
    CGFloat _capHeight { 0 };
    CGFloat _xHeight { 0 };
    CGFloat _underlineThickness { 0 };
    CGFloat _underlinePosition { 0 };
};
