/*
 * Turns UI values into plain text, numbers and dictionaries for an archive, and rebuilds them from
 * data that may be damaged. Each encoder has a decoder that reads the same keys, so the two must
 * change together. The decoders pass numbers through a few shared checks before casting them to
 * enums or integers or handing them to a setter. Larger values are built from smaller ones: labels
 * on views, attributed strings on attribute runs, and those on fonts, colours and paragraph
 * styles.
 */
#include "Platform/UIKit/UIKitCoding.h"

#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// Sizes and positions beyond this are no sensible geometry; they read as zero.
constexpr double kLargest = 1e7;

// NaN and the infinities fail as well as values beyond the limit.
bool sane(double v) { return std::isfinite(v) && std::fabs(v) <= kLargest; }

// Accepts integers, reals and booleans. Another kind, such as text or a missing entry, gives the
// fallback, and so does a number that is not sane, so the result is finite as long as the fallback
// is.
double number(const Value& v, double fallback = 0)
{
    if (v.kind() == Value::Kind::Integer || v.kind() == Value::Kind::Real || v.kind() == Value::Kind::Boolean) {
        double d = v.doubleValue();
        return sane(d) ? d : fallback;
    }
    return fallback;
}

// NaN would slip through the comparisons, so callers pass only values already known to be finite.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}

void encodeCGSize(NSCoder& coder, CGSize size, std::string_view key) { coder.encodeObject(NSStringFromCGSize(size), key); }

CGSize decodeCGSizeForKey(NSCoder& coder, std::string_view key)
{
    auto text = coder.decodeStringForKey(key);
    CGSize size = text ? CGSizeFromString(*text) : CGSizeZero;
    // One bad member discards the whole size rather than leaving half of it.
    return sane(size.width) && sane(size.height) ? size : CGSizeZero;
}

void encodeCGRect(NSCoder& coder, CGRect rect, std::string_view key) { coder.encodeObject(NSStringFromCGRect(rect), key); }

CGRect decodeCGRectForKey(NSCoder& coder, std::string_view key)
{
    auto text = coder.decodeStringForKey(key);
    CGRect r = text ? CGRectFromString(*text) : CGRectZero;
    // As with sizes, the rectangle is taken whole or not at all: an x of 5e7 turns all four
    // members to zero.
    return sane(r.origin.x) && sane(r.origin.y) && sane(r.size.width) && sane(r.size.height) ? r : CGRectZero;
}

void encodeUIEdgeInsets(NSCoder& coder, UIEdgeInsets insets, std::string_view key)
{
    coder.encodeObject(NSStringFromUIEdgeInsets(insets), key);
}

UIEdgeInsets UIEdgeInsetsFromString(const std::string& text)
{
    double t, l, b, r;
    char end;
    // The final %c is there to catch trailing text. "{1, 2, 3, 4}" fills four items and passes,
    // "{1, 2, 3, 4}x" fills five and is refused, and "{1, 2, 3}" stops at three.
    if (std::sscanf(text.c_str(), " {%lf ,%lf ,%lf ,%lf }%c", &t, &l, &b, &r, &end) != 4)
        return UIEdgeInsetsZero;
    if (!sane(t) || !sane(l) || !sane(b) || !sane(r))
        return UIEdgeInsetsZero;
    return { t, l, b, r };
}

UIEdgeInsets decodeUIEdgeInsetsForKey(NSCoder& coder, std::string_view key)
{
    auto text = coder.decodeStringForKey(key);
    return text ? UIEdgeInsetsFromString(*text) : UIEdgeInsetsZero;
}

Value UIColorArchiveValue(const std::shared_ptr<UIColor>& color)
{
    if (!color)
        return Value();
    CGFloat w, a;
    // Colours that can be given as a grey level take the short form with two keys; the others are
    // tried as red, green and blue. A colour that offers neither is stored as an empty value.
    if (color->getWhite(&w, &a))
        return Value::makeDictionary({ { "UIWhite", Value(double(w)) }, { "UIAlpha", Value(double(a)) } });
    CGFloat r, g, b;
    if (color->getRed(&r, &g, &b, &a))
        return Value::makeDictionary({ { "UIRed", Value(double(r)) }, { "UIGreen", Value(double(g)) }, { "UIBlue", Value(double(b)) },
            { "UIAlpha", Value(double(a)) } });
    return Value();
}

std::shared_ptr<UIColor> UIColorFromArchiveValue(const Value& value)
{
    if (!value.isDictionary())
        return nullptr;
    // A missing alpha means opaque, and 1.5 is cut to 1.
    double a = clamp01(number(value["UIAlpha"], 1));
    // The grey key decides the form, so it wins if both forms are present.
    if (!value["UIWhite"].isMissing())
        return UIColor::colorWithWhite(clamp01(number(value["UIWhite"])), a);
    // Red marks the other form and must be there; a missing green or blue reads as 0.
    if (value["UIRed"].isMissing())
        return nullptr;
    return UIColor::colorWithRed(clamp01(number(value["UIRed"])), clamp01(number(value["UIGreen"])), clamp01(number(value["UIBlue"])), a);
}

Value UIFontArchiveValue(const std::shared_ptr<UIFont>& font)
{
    if (!font)
        return Value();
    return Value::makeDictionary({ { "UIFontName", Value(font->fontName()) }, { "UIFontPointSize", Value(double(font->pointSize())) } });
}

std::shared_ptr<UIFont> UIFontFromArchiveValue(const Value& value)
{
    if (!value.isDictionary() || !value["UIFontName"].string())
        return nullptr;
    // A missing or unusable size reads as 0 and is then refused by the range test.
    double size = number(value["UIFontPointSize"]);
    // Sizes no screen shows are refused rather than handed to the text engine.
    if (!(size > 0 && size <= 1000))
        return nullptr;
    return UIFont::fontWithName(*value["UIFontName"].string(), size);
}

namespace {
// The enums are stored as integers. paragraphFromArchiveValue() reads these same keys, so a key
// renamed on one side only would quietly read as its default.
Value paragraphArchiveValue(const NSParagraphStyle& s)
{
    return Value::makeDictionary({ { "alignment", Value(int(s.alignment())) }, { "lineBreakMode", Value(int(s.lineBreakMode())) },
        { "lineSpacing", Value(double(s.lineSpacing())) }, { "paragraphSpacing", Value(double(s.paragraphSpacing())) },
        { "paragraphSpacingBefore", Value(double(s.paragraphSpacingBefore())) }, { "headIndent", Value(double(s.headIndent())) },
        { "firstLineHeadIndent", Value(double(s.firstLineHeadIndent())) }, { "tailIndent", Value(double(s.tailIndent())) },
        { "minimumLineHeight", Value(double(s.minimumLineHeight())) }, { "maximumLineHeight", Value(double(s.maximumLineHeight())) },
        { "lineHeightMultiple", Value(double(s.lineHeightMultiple())) } });
}

std::shared_ptr<NSParagraphStyle> paragraphFromArchiveValue(const Value& v)
{
    if (!v.isDictionary())
        return nullptr;
    auto s = NSParagraphStyle::make();
    // number() has limited the value to 1e7 either way, so the cast to int cannot overflow. The
    // range test then comes before the cast to the enum, and a value outside it becomes natural
    // alignment.
    int alignment = int(number(v["alignment"], NSTextAlignmentNatural));
    s->setAlignment(alignment >= 0 && alignment <= NSTextAlignmentNatural ? NSTextAlignment(alignment) : NSTextAlignmentNatural);
    // A missing mode reads as 0, and one out of range falls back to word wrapping.
    int mode = int(number(v["lineBreakMode"]));
    s->setLineBreakMode(mode >= 0 && mode <= NSLineBreakByTruncatingMiddle ? NSLineBreakMode(mode) : NSLineBreakByWordWrapping);
    // Spacing and heights stay within what a screen could show.
    auto length = [&](const char* key) { return std::clamp(number(v[key]), -1000.0, 1000.0); };
    s->setLineSpacing(length("lineSpacing"));
    s->setParagraphSpacing(length("paragraphSpacing"));
    s->setParagraphSpacingBefore(length("paragraphSpacingBefore"));
    s->setHeadIndent(length("headIndent"));
    s->setFirstLineHeadIndent(length("firstLineHeadIndent"));
    s->setTailIndent(length("tailIndent"));
    // Line heights cannot be negative: a stored -20 passes the clamp in length() and becomes 0
    // here. Indents and spacings keep their sign.
    s->setMinimumLineHeight(std::max(0.0, length("minimumLineHeight")));
    s->setMaximumLineHeight(std::max(0.0, length("maximumLineHeight")));
    // A missing multiple reads as 0.
    s->setLineHeightMultiple(std::clamp(number(v["lineHeightMultiple"]), 0.0, 10.0));
    return s;
}
}

Value NSAttributesArchiveValue(const NSAttributes& attributes)
{
    ValueDictionary out;
    // Each attribute is wrapped as a kind and a value, because the stored payload alone would not
    // tell the decoder which type to rebuild.
    for (auto& [key, value] : attributes) {
        Value encoded;
        if (auto* plain = std::get_if<Value>(&value)) {
            encoded = Value::makeDictionary({ { "kind", Value("value") }, { "value", *plain } });
        } else if (auto* insets = std::get_if<UIEdgeInsets>(&value)) {
            encoded = Value::makeDictionary({ { "kind", Value("insets") }, { "value", Value(NSStringFromUIEdgeInsets(*insets)) } });
        } else if (auto* object = std::get_if<std::shared_ptr<Object>>(&value)) {
            // Fonts, colours and paragraph styles share one alternative of the variant, so only
            // the dynamic type tells them apart. An object of another type leaves `encoded` unset.
            if (auto font = std::dynamic_pointer_cast<UIFont>(*object))
                encoded = Value::makeDictionary({ { "kind", Value("font") }, { "value", UIFontArchiveValue(font) } });
            else if (auto color = std::dynamic_pointer_cast<UIColor>(*object))
                encoded = Value::makeDictionary({ { "kind", Value("color") }, { "value", UIColorArchiveValue(color) } });
            else if (auto style = std::dynamic_pointer_cast<NSParagraphStyle>(*object))
                encoded = Value::makeDictionary({ { "kind", Value("paragraph") }, { "value", paragraphArchiveValue(*style) } });
        }
        // Skips attributes that matched no kind, and those whose kind was known but whose payload
        // came out missing.
        if (!encoded.isMissing() && !encoded["value"].isMissing())
            out.emplace(key, std::move(encoded));
    }
    return Value(std::move(out));
}

NSAttributes NSAttributesFromArchiveValue(const Value& value)
{
    NSAttributes attributes;
    auto* dictionary = value.dictionary();
    if (!dictionary)
        return attributes;
    for (auto& [key, entry] : *dictionary) {
        auto* kind = entry["kind"].string();
        const Value& payload = entry["value"];
        // A damaged entry costs only itself; the loop goes on with the others. An unknown kind
        // likewise matches no branch below and adds nothing.
        if (!kind || payload.isMissing())
            continue;
        if (*kind == "value") {
            attributes[key] = payload;
        } else if (*kind == "insets" && payload.string()) {
            attributes[key] = UIEdgeInsetsFromString(*payload.string());
        } else if (*kind == "font") {
            if (auto font = UIFontFromArchiveValue(payload))
                attributes[key] = std::static_pointer_cast<Object>(font);
        } else if (*kind == "color") {
            if (auto color = UIColorFromArchiveValue(payload))
                attributes[key] = std::static_pointer_cast<Object>(color);
        } else if (*kind == "paragraph") {
            if (auto style = paragraphFromArchiveValue(payload))
                attributes[key] = std::static_pointer_cast<Object>(style);
        }
    }
    return attributes;
}

Value NSAttributedStringArchiveValue(const NSAttributedString& string)
{
    ValueArray runs;
    // Each run is stored with its place in the text, so the decoder can apply the runs one at a
    // time to the bare string.
    string.enumerateAttributes({ 0, string.length() }, [&](const NSAttributes& attributes, CFRange range) {
        runs.push_back(Value::makeDictionary({ { "location", Value(long(range.location)) }, { "length", Value(long(range.length)) },
            { "attributes", NSAttributesArchiveValue(attributes) } }));
    });
    return Value::makeDictionary({ { "NSString", Value(string.string()) }, { "NSAttributeRuns", Value(std::move(runs)) } });
}

std::optional<NSAttributedString> NSAttributedStringFromArchiveValue(const Value& value)
{
    // The text is required. Without runs the result is still valid, just plain.
    if (!value.isDictionary() || !value["NSString"].string())
        return std::nullopt;
    NSAttributedString string(*value["NSString"].string());
    if (auto* runs = value["NSAttributeRuns"].array()) {
        for (auto& run : *runs) {
            // The fallback of -1 makes a missing or unusable number fail the test below.
            double location = number(run["location"], -1), length = number(run["length"], -1);
            // Runs outside the text are dropped; the string clips the rest.
            if (location < 0 || length <= 0 || location >= double(string.length()))
                continue;
            // The length is capped at the whole text's length before the cast. In a text of length
            // 10, a run at 3 with length 50 is passed on as 3 and 10, and the string cuts it at
            // its end.
            string.setAttributes(NSAttributesFromArchiveValue(run["attributes"]), { long(location), long(std::min(length, double(string.length()))) });
        }
    }
    return string;
}

void encodeViewProperties(const UIView& view, NSCoder& coder)
{
    encodeCGRect(coder, view.frame(), "UIFrame");
    coder.encodeObject(UIColorArchiveValue(view.backgroundColor()), "UIBackgroundColor");
    // A colour's own UIAlpha sits inside the colour's dictionary, so the same key at this level
    // does not clash with it.
    coder.encodeDouble(view.alpha(), "UIAlpha");
    coder.encodeBool(view.isHidden(), "UIHidden");
    coder.encodeInteger(view.tag(), "UITag");
    // Stored inverted, so that an archive without the key, which reads as false, gives a view that
    // takes touches.
    coder.encodeBool(!view.isUserInteractionEnabled(), "UIUserInteractionDisabled");
}

void decodeViewProperties(UIView& view, NSCoder& coder)
{
    // Without this test an archive that has no frame would shrink the view to the zero rectangle.
    // A frame that is present but malformed does read as zero.
    if (coder.containsValueForKey("UIFrame"))
        view.setFrame(decodeCGRectForKey(coder, "UIFrame"));
    if (auto color = UIColorFromArchiveValue(coder.decodeObjectForKey("UIBackgroundColor")))
        view.setBackgroundColor(color);
    // An absent alpha would read as 0 and make the view invisible, so the view's own value is left
    // alone. NaN or infinity becomes 1.
    if (coder.containsValueForKey("UIAlpha")) {
        double alpha = coder.decodeDoubleForKey("UIAlpha");
        view.setAlpha(std::isfinite(alpha) ? clamp01(alpha) : 1);
    }
    // These three are set without a presence test: absent keys give a visible view with tag 0 that
    // takes touches, whatever the view had before.
    view.setHidden(coder.decodeBoolForKey("UIHidden"));
    view.setTag(long(coder.decodeIntegerForKey("UITag")));
    view.setUserInteractionEnabled(!coder.decodeBoolForKey("UIUserInteractionDisabled"));
}

void encodeLabelProperties(const UILabel& label, NSCoder& coder)
{
    // The view's keys and the label's go into the same coder, so their names must stay distinct.
    encodeViewProperties(label, coder);
    coder.encodeObject(label.text(), "UIText");
    coder.encodeObject(UIFontArchiveValue(label.font()), "UIFont");
    coder.encodeObject(UIColorArchiveValue(label.textColor()), "UITextColor");
    coder.encodeInteger(label.textAlignment(), "UITextAlignment");
    coder.encodeInteger(label.numberOfLines(), "UINumberOfLines");
    coder.encodeInteger(label.lineBreakMode(), "UILineBreakMode");
}

void decodeLabelProperties(UILabel& label, NSCoder& coder)
{
    decodeViewProperties(label, coder);
    // Text, font and colour replace the label's own only when they decode; otherwise the label
    // keeps what it has.
    if (auto text = coder.decodeStringForKey("UIText"))
        label.setText(*text);
    if (auto font = UIFontFromArchiveValue(coder.decodeObjectForKey("UIFont")))
        label.setFont(font);
    if (auto color = UIColorFromArchiveValue(coder.decodeObjectForKey("UITextColor")))
        label.setTextColor(color);
    // An absent key reads as 0, which is in range and is set. A value out of range leaves the
    // label's alignment unchanged.
    int64_t alignment = coder.decodeIntegerForKey("UITextAlignment");
    if (alignment >= 0 && alignment <= NSTextAlignmentNatural)
        label.setTextAlignment(NSTextAlignment(alignment));
    if (coder.containsValueForKey("UINumberOfLines")) {
        int64_t lines = coder.decodeIntegerForKey("UINumberOfLines");
        // Zero means no limit on lines, and a count outside 0 to 10000 is read as that.
        label.setNumberOfLines(lines >= 0 && lines <= 10000 ? long(lines) : 0);
    }
    if (coder.containsValueForKey("UILineBreakMode")) {
        int64_t mode = coder.decodeIntegerForKey("UILineBreakMode");
        // Tested while still a 64-bit integer, before the cast to the enum. A mode out of range
        // leaves the label's own in place.
        if (mode >= 0 && mode <= NSLineBreakByTruncatingMiddle)
            label.setLineBreakMode(NSLineBreakMode(mode));
    }
}
