// UTF-8 <-> UTF-16 for the regex library. The system's strings are UTF-8; ICU and every
// position the operations take or give count UTF-16 units. All three functions decode
// the same way, and as the platform's strings do, so lengths, offsets and conversions agree:
// each maximal invalid subpart counts as one U+FFFD, a code point above U+FFFF as two units.
#pragma once

#include "Platform/Foundation/NSRange.h"

#include <unicode/utypes.h>

#include <cstddef>
#include <string>
#include <string_view>

// Length of the text in UTF-16 units.
size_t rx_utf16Length(std::string_view text);
// Writes the UTF-16 form of the text to out (room for rx_utf16Length units); returns the count.
size_t rx_utf8ToUTF16(std::string_view text, UChar* out);
// Appends UTF-16 units as UTF-8 to out; an unpaired surrogate becomes U+FFFD.
void rx_appendUTF8(std::string& out, const UChar* units, size_t count);
// The byte offset in text of UTF-16 index `index` (the end of the text when beyond it). An
// index inside a surrogate pair gives the start of that character.
size_t rx_utf8OffsetForUTF16Index(std::string_view text, size_t index);
// The range widened so that neither edge falls inside a surrogate pair (the whole character
// is taken). A range that reaches past the text is returned unchanged.
NSRange rx_wholeCharacterRange(std::string_view text, NSRange range);
