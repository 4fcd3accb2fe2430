/*
 * Turns a PostScript-style name and a size into a font object with a Pango description and
 * ready-measured metrics. The name is split at its first dash: the first part is looked up in the
 * family table, the rest is searched for weight and style words. The constructor then builds the
 * description and takes the metrics from a process-wide cache, which measures through Pango and
 * HarfBuzz on a miss. The system font factories and the resizing method all go through the same
 * name lookup, so its checks apply to them as well.
 */
#include "Platform/Graphics/UIFont.h"

#include "Platform/Graphics/TextEngine.h"

#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// One row of the lookup table. A requested name may match either of the first two columns; the
// second is what the font reports as its family, and the third is what Pango is asked for.
struct FamilyName {
    const char* postScript;
    const char* family;
    const char* pangoFamily;
};

// The families the font set answers to, by the platform's PostScript family names.
const FamilyName kFamilies[] = {
    { "HelveticaNeue", "Helvetica Neue", "Helvetica Neue" },
    { "Helvetica", "Helvetica", "Helvetica" },
    { ".HelveticaNeueInterface", "Helvetica Neue", "Helvetica Neue" },
    { "ArialMT", "Arial", "sans-serif" },
    { "Arial", "Arial", "sans-serif" },
    { "DejaVuSans", "DejaVu Sans", "DejaVu Sans" },
    { "STHeitiSC", "Heiti SC", "WenQuanYi Zen Hei" },
    { "WenQuanYiZenHei", "WenQuanYi Zen Hei", "WenQuanYi Zen Hei" },
    { "Courier", "Courier", "monospace" },
};

// Measured values in points, copied into each font that shares the face and size.
struct Metrics {
    CGFloat ascender { 0 }, descender { 0 }, leading { 0 }, underlineThickness { 0 }, underlinePosition { 0 };
    CGFloat capHeight { 0 }, xHeight { 0 };
};

Metrics measure(const PangoFontDescription* description, CGFloat pointSize)
{
    Metrics m;
    PangoContext* context = TextEngine::context();
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, pango_language_from_string("en"));
    m.ascender = TextEngine::fromPango(pango_font_metrics_get_ascent(metrics));
    // Pango gives the descent as a positive distance, while the font reports it as negative.
    m.descender = -TextEngine::fromPango(pango_font_metrics_get_descent(metrics));
    // Leading is what the line height has beyond ascent plus descent. With ascent 11, descent 3
    // and height 15 it is 1. The clamp keeps it at 0 when Pango reports a smaller height.
    m.leading = std::max(0.0, TextEngine::fromPango(pango_font_metrics_get_height(metrics)) - (m.ascender - m.descender));
    m.underlineThickness = TextEngine::fromPango(pango_font_metrics_get_underline_thickness(metrics));
    m.underlinePosition = TextEngine::fromPango(pango_font_metrics_get_underline_position(metrics));
    pango_font_metrics_unref(metrics);
    if (PangoFont* font = pango_font_map_load_font(pango_context_get_font_map(context), context, description)) {
        hb_font_t* hb = pango_font_get_hb_font(font);
        hb_position_t cap = 0, x = 0;
        int xScale = 0, yScale = 0;
        hb_font_get_scale(hb, &xScale, &yScale);
        // HarfBuzz positions are in units of the font's scale. At 12 points with a scale of 12288,
        // one unit is 1/1024 point, so a cap height of 8960 becomes 8.75 points.
        double unit = yScale != 0 ? pointSize / yScale : 0;
        if (hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap))
            m.capHeight = cap * unit;
        if (hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_X_HEIGHT, &x))
            m.xHeight = x * unit;
        // Loading the font gave this function its own reference; the HarfBuzz font belongs to the
        // Pango font and is not released separately.
        g_object_unref(font);
    }
    // A font that could not be loaded, or has no such entry in its tables, gets an estimate from
    // the ascender: 0.75 of it here and 0.55 for the x-height.
    if (m.capHeight <= 0)
        m.capHeight = m.ascender * 0.75;
    if (m.xHeight <= 0)
        m.xHeight = m.ascender * 0.55;
    return m;
}

// Asking Pango for metrics loads and measures a font, which costs far more than the rest of a
// UIFont; the font set is fixed for the process, so one measurement per face and size serves
// every thread.
Metrics metricsFor(const std::string& pangoFamily, int weight, bool italic, CGFloat pointSize, const PangoFontDescription* description)
{
    using Key = std::tuple<std::string, int, bool, CGFloat>;
    static std::mutex lock;
    static std::map<Key, Metrics> cache;
    Key key { pangoFamily, weight, italic, pointSize };
    {
        // The lock covers only the lookup, so a slow measurement does not hold up other threads.
        std::lock_guard guard(lock);
        if (auto it = cache.find(key); it != cache.end())
            return it->second;
    }
    Metrics m = measure(description, pointSize);
    std::lock_guard guard(lock);
    // Two threads may miss on the same key and both measure. emplace then keeps the first entry,
    // and the second thread returns its own equal result.
    cache.emplace(std::move(key), m);
    return m;
}

}

UIFont::UIFont(std::string fontName, std::string familyName, std::string pangoFamily, int weight, bool italic, CGFloat pointSize)
    : _fontName(std::move(fontName))
    , _familyName(std::move(familyName))
    , _pointSize(pointSize)
    , _bold(weight >= PANGO_WEIGHT_BOLD)
{
    _description = pango_font_description_new();
    pango_font_description_set_family(_description, pangoFamily.c_str());
    pango_font_description_set_weight(_description, PangoWeight(weight));
    pango_font_description_set_style(_description, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // The absolute size is in Pango units, 1024 to the point, and is not scaled by a screen
    // resolution. It is never set below one point, though pointSize() still reports the requested
    // size.
    pango_font_description_set_absolute_size(_description, std::max(1.0, pointSize) * PANGO_SCALE);

    auto metrics = metricsFor(pangoFamily, weight, italic, pointSize, _description);
    _ascender = metrics.ascender;
    _descender = metrics.descender;
    _leading = metrics.leading;
    _underlineThickness = metrics.underlineThickness;
    _underlinePosition = metrics.underlinePosition;
    _capHeight = metrics.capHeight;
    _xHeight = metrics.xHeight;
}

UIFont::~UIFont() { pango_font_description_free(_description); }

// Only the family must be known. Unrecognised words after the dash are ignored, so "Helvetica-Foo"
// gives the regular face.
std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& fontName, CGFloat pointSize)
{
    std::string family = fontName, face;
    if (auto dash = fontName.find('-'); dash != std::string::npos) {
        family = fontName.substr(0, dash);
        face = fontName.substr(dash + 1);
    }
    const FamilyName* known = nullptr;
    for (auto& f : kFamilies)
        if (family == f.postScript || family == f.family)
            known = &f;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes. A
    // NaN would also break the ordering of the metrics cache's keys.
    if (!known || !(pointSize > 0))
        return nullptr;
    int weight = PANGO_WEIGHT_NORMAL;
    bool italic = false;
    // The first match wins, so a name with both "Bold" and "Light" is bold. Slant is tested
    // separately and combines with any weight: "BoldItalic" sets both.
    if (face.find("Bold") != std::string::npos)
        weight = PANGO_WEIGHT_BOLD;
    else if (face.find("Medium") != std::string::npos)
        weight = PANGO_WEIGHT_MEDIUM;
    else if (face.find("Light") != std::string::npos || face.find("Thin") != std::string::npos)
        weight = PANGO_WEIGHT_LIGHT;
    if (face.find("Italic") != std::string::npos || face.find("Oblique") != std::string::npos)
        italic = true;
    return std::shared_ptr<UIFont>(new UIFont(fontName, known->family, known->pangoFamily, weight, italic, pointSize));
}

// Sizes that are not positive fall back to 14, so the fontWithName size check cannot fail here.
std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat pointSize) { return fontWithName("HelveticaNeue", pointSize > 0 ? pointSize : 14); }
std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(CGFloat pointSize)
{
    return fontWithName("HelveticaNeue-Bold", pointSize > 0 ? pointSize : 14);
}
std::shared_ptr<UIFont> UIFont::italicSystemFontOfSize(CGFloat pointSize)
{
    return fontWithName("HelveticaNeue-Italic", pointSize > 0 ? pointSize : 14);
}

// Looks the full name up again, which keeps the weight and slant. Unlike the system font
// factories, it gives nullptr for a size that is not positive.
std::shared_ptr<UIFont> UIFont::fontWithSize(CGFloat pointSize) const { return fontWithName(_fontName, pointSize); }

std::string UIFont::description() const
{
    char buf[160];
    // Only bold is told apart, so medium and light fonts print as "normal". A very long family
    // name is cut to fit the buffer.
    std::snprintf(buf, sizeof buf, "font-family: \"%s\"; font-weight: %s; font-size: %.2fpt", _familyName.c_str(),
        _bold ? "bold" : "normal", _pointSize);
    return buf;
}
