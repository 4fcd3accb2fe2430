// NSAttributedString: text with attributes over runs of it, as a value (copies are independent;
// NSMutableAttributedString is the same type). Indices, lengths and ranges count UTF-16 units,
// as the platform's strings do; the text is kept in UTF-16 and converted to UTF-8 on request.
//
// Attribute values are numbers and strings (Value), objects (UIFont, UIColor, NSParagraphStyle,
// URLs...) or edge insets. Objects compare by their isEqual where they have one (fonts, colours,
// paragraph styles), otherwise by identity.
#pragma once

#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/UIGeometry.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class Object;
class UIFont;
class UIColor;
class NSParagraphStyle;

using NSAttributeValue = std::variant<Value, std::shared_ptr<Object>, UIEdgeInsets>;
using NSAttributes = std::map<std::string, NSAttributeValue, std::less<>>;

bool NSAttributeValueIsEqual(const NSAttributeValue& a, const NSAttributeValue& b);
bool NSAttributesAreEqual(const NSAttributes& a, const NSAttributes& b);

// The platform's attribute keys (UI kit and text engine).
inline constexpr const char* NSFontAttributeName = "NSFont";
inline constexpr const char* NSForegroundColorAttributeName = "NSColor";
inline constexpr const char* NSBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr const char* NSKernAttributeName = "NSKern";
inline constexpr const char* NSParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* NSUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* NSStrikethroughStyleAttributeName = "NSStrikethrough";
inline constexpr const char* NSLinkAttributeName = "NSLink";
inline constexpr const char* kCTFontAttributeName = "NSFont";
inline constexpr const char* kCTForegroundColorAttributeName = "CTForegroundColor";
inline constexpr const char* kCTForegroundColorFromContextAttributeName = "CTForegroundColorFromContext";
inline constexpr const char* kCTKernAttributeName = "NSKern";
inline constexpr const char* kCTParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* kCTUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* kCTSuperscriptAttributeName = "NSSuperScript";

enum NSUnderlineStyle { NSUnderlineStyleNone = 0, NSUnderlineStyleSingle = 1, NSUnderlineStyleThick = 2, NSUnderlineStyleDouble = 9 };

// Typed reads of one attribute dictionary.
std::shared_ptr<UIFont> NSAttributesFont(const NSAttributes& attributes);
// The foreground colour (text-engine key first, then the UI kit's), or nullptr.
std::shared_ptr<UIColor> NSAttributesForegroundColor(const NSAttributes& attributes);
std::shared_ptr<NSParagraphStyle> NSAttributesParagraphStyle(const NSAttributes& attributes);
std::optional<double> NSAttributesNumber(const NSAttributes& attributes, std::string_view key);
template <typename T>
std::shared_ptr<T> NSAttributesObject(const NSAttributes& attributes, std::string_view key)
{
    auto it = attributes.find(key);
    if (it == attributes.end())
        return nullptr;
    auto* object = std::get_if<std::shared_ptr<Object>>(&it->second);
    return object ? std::dynamic_pointer_cast<T>(*object) : nullptr;
}

class NSAttributedString {
public:
    NSAttributedString() = default;
    explicit NSAttributedString(std::string_view utf8, NSAttributes attributes = {});
    static NSAttributedString fromUTF16(std::u16string text, NSAttributes attributes = {});

    long length() const { return long(_text.size()); }
    const std::u16string& utf16() const { return _text; }
    // The text in UTF-8.
    std::string string() const;

    // The attributes at index and the longest range around it with the same ones.
    const NSAttributes& attributesAtIndex(long index, CFRange* effectiveRange = nullptr) const;
    const NSAttributeValue* attributeAtIndex(std::string_view key, long index, CFRange* effectiveRange = nullptr) const;
    // Calls block for each run (range clipped to `range`) in order.
    void enumerateAttributes(CFRange range, const std::function<void(const NSAttributes&, CFRange)>& block) const;
    // Calls block for each stretch where the key's value (nullptr when absent) stays the same.
    void enumerateAttribute(std::string_view key, CFRange range, const std::function<void(const NSAttributeValue*, CFRange)>& block) const;
    NSAttributedString attributedSubstringFromRange(CFRange range) const;

    // Mutation; ranges outside the string are clipped to it.
    void setAttributes(const NSAttributes& attributes, CFRange range);
    void addAttribute(const std::string& key, NSAttributeValue value, CFRange range);
    void addAttributes(const NSAttributes& attributes, CFRange range);
    void removeAttribute(std::string_view key, CFRange range);
    void replaceCharactersInRange(CFRange range, const NSAttributedString& replacement);
    // Plain text takes the attributes of the first replaced character (or the one before).
    void replaceCharactersInRange(CFRange range, std::string_view utf8);
    void appendAttributedString(const NSAttributedString& other);
    void insertAttributedString(const NSAttributedString& other, long index);
    void deleteCharactersInRange(CFRange range);

    bool isEqualToAttributedString(const NSAttributedString& other) const;
    bool operator==(const NSAttributedString& other) const { return isEqualToAttributedString(other); }

private:
    struct Run {
        long length;
        NSAttributes attributes;
    };
    CFRange clip(CFRange range) const;
    // Makes a run start at index; returns the index of that run.
    size_t splitAt(long index);
    void coalesce();

    std::u16string _text;
    std::vector<Run> _runs;
};

using NSMutableAttributedString = NSAttributedString;

// UTF-8 <-> UTF-16: the platform strings' own conversion (each maximal invalid subpart is one
// U+FFFD), so that ranges found on a plain string fit its attributed form.
inline std::u16string NSStringToUTF16(std::string_view utf8) { return utf16String(utf8); }
inline std::string NSStringFromUTF16(std::u16string_view utf16) { return stringWithCharacters(utf16); }
