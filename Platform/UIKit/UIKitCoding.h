// Keyed coding of the UI kit's values: geometry in its text forms ("{w, h}"), colours, fonts,
// paragraph styles, attributed strings (text plus attribute runs) and the base properties of views
// and labels, for classes that archive themselves (NSCoding). Decoding never throws: anything
// absent, of the wrong kind or out of range reads as absent (nil, zero), and attribute runs are
// kept inside their text. Any thread for the pure conversions; views on the main thread.
#pragma once

#include "Platform/Foundation/NSCoder.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/UIGeometry.h"

#include <memory>
#include <optional>
#include <string_view>

class UIColor;
class UIFont;
class UIView;
class UILabel;

void encodeCGSize(NSCoder& coder, CGSize size, std::string_view key);
CGSize decodeCGSizeForKey(NSCoder& coder, std::string_view key);
void encodeCGRect(NSCoder& coder, CGRect rect, std::string_view key);
CGRect decodeCGRectForKey(NSCoder& coder, std::string_view key);
void encodeUIEdgeInsets(NSCoder& coder, UIEdgeInsets insets, std::string_view key);
UIEdgeInsets decodeUIEdgeInsetsForKey(NSCoder& coder, std::string_view key);
// "{top, left, bottom, right}"; zero for text not in the form.
UIEdgeInsets UIEdgeInsetsFromString(const std::string& text);

Value UIColorArchiveValue(const std::shared_ptr<UIColor>& color);
std::shared_ptr<UIColor> UIColorFromArchiveValue(const Value& value);
Value UIFontArchiveValue(const std::shared_ptr<UIFont>& font);
std::shared_ptr<UIFont> UIFontFromArchiveValue(const Value& value);
// Attribute values that are plain values, fonts, colours, paragraph styles or edge insets; other
// objects are left out.
Value NSAttributesArchiveValue(const NSAttributes& attributes);
NSAttributes NSAttributesFromArchiveValue(const Value& value);
Value NSAttributedStringArchiveValue(const NSAttributedString& string);
std::optional<NSAttributedString> NSAttributedStringFromArchiveValue(const Value& value);

// Frame, background colour, alpha, hidden, tag, user interaction.
void encodeViewProperties(const UIView& view, NSCoder& coder);
void decodeViewProperties(UIView& view, NSCoder& coder);
// The view's properties plus text, font, text colour, alignment, line count and break mode.
void encodeLabelProperties(const UILabel& label, NSCoder& coder);
void decodeLabelProperties(UILabel& label, NSCoder& coder);
