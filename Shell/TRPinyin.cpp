#include "Shell/TRPinyin.h"

#include <cctype>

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
    // The first character's code point (three UTF-8 bytes covers the whole table's range).
    auto b = reinterpret_cast<const unsigned char*>(name.data());
    if (name.size() >= 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
        char32_t c = char32_t((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
        if (c >= 0x4E00 && c <= 0x9FA5)
            return char(std::toupper(static_cast<unsigned char>(TRPinyinFirstLetterTable[c - 0x4E00])));
    }
    return '#';
}
