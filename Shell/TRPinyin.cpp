/*
 * Picks an index letter from a name's leading character. Person names try the small surname table
 * first and fall back to the general path, which handles ASCII directly and looks ideographs up in
 * the large table.
 */
#include "Shell/TRPinyin.h"

#include <algorithm>
#include <cctype>

namespace {

// The code point of a name's first character when it is an ideograph of the table's range
// (three UTF-8 bytes cover the whole range), else 0.
char32_t leadingIdeograph(const std::string& name)
{
    auto b = reinterpret_cast<const unsigned char*>(name.data());
    // The size test comes first so that b[1] and b[2] exist. For 曾 the bytes E6 9B BE give 0x6000
    // + 0x6C0 + 0x3E = 0x66FE.
    if (name.size() >= 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
        char32_t c = char32_t((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
        if (c >= 0x4E00 && c <= 0x9FA5)
            return c;
    }
    return 0;
}

} // namespace

char TRPinyin::getFirstLetter(const std::string& name)
{
    if (name.empty())
        return '#';
    bool ascii = true;
    for (unsigned char c : name)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        char c = name[0];
        return c >= '[' ? char(c - 32) : c;
    }
    // The range check in leadingIdeograph keeps this index between 0 and 20901, inside the table.
    if (char32_t c = leadingIdeograph(name))
        return char(std::toupper(static_cast<unsigned char>(TRPinyinFirstLetterTable[c - 0x4E00])));
    return '#';
}

char TRPinyin::surnameLetter(char32_t character)
{
    const TRPinyinSurnameLetter* end = TRPinyinSurnameLetters + TRPinyinSurnameLetterCount;
    // The binary search relies on the table's code point order. It yields the first entry not
    // below the character, which may be a different one, hence the equality test after it.
    auto found = std::lower_bound(TRPinyinSurnameLetters, end, character,
        [](const TRPinyinSurnameLetter& entry, char32_t c) { return entry.character < c; });
    if (found == end || found->character != character)
        return 0;
    return char(std::toupper(static_cast<unsigned char>(found->letter)));
}

char TRPinyin::getSurnameFirstLetter(const std::string& name)
{
    if (char32_t c = leadingIdeograph(name))
        if (char letter = surnameLetter(c))
            return letter;
    return getFirstLetter(name);
}
