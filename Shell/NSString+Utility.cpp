/*
 * Converts between JSON text and values. Parsing falls back to the input as a text value, so bare
 * abc and quoted "abc" give the same result, while writing reports failure as nullopt.
 */
#include "Shell/NSString+Utility.h"

#include "Platform/Foundation/NSJSONSerialization.h"

Value JSONValue(const std::string& text)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(text, NSJSONReadingAllowFragments);
    return parsed ? std::move(*parsed) : Value(text);
}

std::optional<std::string> JSONString(const Value& value)
{
    auto text = NSJSONSerialization::stringWithJSONObject(value);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}
