// URL-argument escaping of texts (UTF-8 bytes in every escape).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Escapes what may not stand in a URL and also each of "!*'();:@&=+$,/?%#[]".
std::string cl_stringByEscapingForURLArgument(std::string_view text);
// Escapes what may not stand in a URL, leaving each of ";/?:@=&$-_.+!*'(),%" as it is.
std::string cl_stringByEscapingForURLArgumentOnly(std::string_view text);
// "+" becomes a space, then percent escapes are decoded; nullopt (nil) for a malformed escape or
// bytes that are not UTF-8, as the platform's decoding gives.
std::optional<std::string> cl_stringByUnescapingFromURLArgument(std::string_view text);
// "+" becomes a space, every "\X" or "\x" becomes "%", then percent escapes are decoded as above.
std::optional<std::string> cl_stringByEncodeByJsonAndUrlEncode(std::string_view text);
