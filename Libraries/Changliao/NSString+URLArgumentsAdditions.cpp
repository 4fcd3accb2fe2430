/*
 * Escapes and unescapes URL arguments. The two escaping functions differ in whether URL
 * punctuation is escaped or kept; both decoding functions turn "+" into a space before the percent
 * escapes, so that an encoded plus, "%2B", survives as "+".
 */
#include "Libraries/Changliao/NSString+URLArgumentsAdditions.h"

#include "Platform/Foundation/NSString.h"

std::string cl_stringByEscapingForURLArgument(std::string_view text)
{
    return stringByAddingPercentEscapes(text, "!*'();:@&=+$,/?%#[]");
}

std::string cl_stringByEscapingForURLArgumentOnly(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    // "%" is among the kept characters, so text that is already escaped is not escaped twice.
    static const std::string_view kept = ";/?:@=&$-_.+!*'(),%~";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            // High four bits first: the byte 0xE2 gives 14 and 2, hence "%E2".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> cl_stringByUnescapingFromURLArgument(std::string_view text)
{
    return stringByRemovingPercentEncoding(stringByReplacingOccurrencesOfString(text, "+", " "));
}

std::optional<std::string> cl_stringByEncodeByJsonAndUrlEncode(std::string_view text)
{
    std::string spaced = stringByReplacingOccurrencesOfString(text, "+", " ");
    std::string escaped;
    escaped.reserve(spaced.size());
    for (size_t i = 0; i < spaced.size(); ++i) {
        // The text \x41 becomes "%41" and then "A". A backslash that ends the text, or stands
        // before another character, is copied unchanged.
        if (spaced[i] == '\\' && i + 1 < spaced.size() && (spaced[i + 1] == 'X' || spaced[i + 1] == 'x')) {
            escaped += '%';
            ++i;
        } else {
            escaped += spaced[i];
        }
    }
    return stringByRemovingPercentEncoding(escaped);
}
