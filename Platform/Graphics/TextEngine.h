// Internal to the drawing layer: the Pango side of text. One font map per thread (Pango's font
// maps are not thread-safe), all reading the checked-in fontconfig set; layouts are measured in
// points with hinting off, so sizes do not depend on the device scale.
#pragma once

#include "Platform/Graphics/NSAttributedString.h"

#include <pango/pango.h>

#include <memory>
#include <string>
#include <vector>

namespace TextEngine {

PangoContext* context();

// A laid-out attributed string with the maps between UTF-16 indices and UTF-8 bytes.
struct Layout {
    NSAttributedString string;
    std::string utf8;
    std::vector<int> byteOfUnit; // size length + 1
    std::vector<long> unitOfByte; // size bytes + 1
    PangoLayout* layout { nullptr };

    ~Layout();
    long unitAt(int byte) const { return unitOfByte[size_t(std::clamp<long>(byte, 0, long(utf8.size())))]; }
    int byteAt(long unit) const { return byteOfUnit[size_t(std::clamp<long>(unit, 0, string.length()))]; }
};

struct LayoutOptions {
    double width { -1 }; // points; negative: no wrapping
    bool singleParagraph { false };
};

// Builds the layout with the string's attributes (fonts, colours, kern, underline,
// strike-through, superscript) and the paragraph style of its first character.
std::shared_ptr<Layout> makeLayout(const NSAttributedString& string, const LayoutOptions& options);

inline double fromPango(int units) { return double(units) / PANGO_SCALE; }
inline int toPango(double points) { return int(std::lround(points * PANGO_SCALE)); }

// The default font of attributed text without a font attribute: Helvetica 12, as the platform's.
std::shared_ptr<UIFont> defaultFont();

}
