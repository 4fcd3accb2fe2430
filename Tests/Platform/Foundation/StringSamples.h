// Seeded texts for the string checks: pieces of the scripts and characters that trouble string
// code (astral characters, combining marks, every kind of space and line break, cased letters
// whose mappings change length, CJK), and, when asked, malformed UTF-8. Only characters assigned
// in Unicode 13 or before, so that every reference reads them with the same tables.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

namespace StringSamples {

inline void append(std::string& out, UChar32 c)
{
    uint8_t bytes[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(reinterpret_cast<const char*>(bytes), size_t(n));
}

// One character of a seeded class (or a run of bytes that is not UTF-8).
inline void appendPiece(std::string& out, std::mt19937& random, bool malformed)
{
    static const UChar32 spaces[] = { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
        0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B, 0x2028, 0x2029,
        0x202F, 0x205F, 0x3000, 0xFEFF, 0x180E };
    static const UChar32 special[] = { 0xDF, 0x130, 0x131, 0x149, 0x1F0, 0x390, 0x3A3, 0x3C2, 0x3C3, 0x587,
        0x1E9E, 0x1F80, 0x1FB3, 0xFB00, 0xFB03, 0x1C4, 0x1C5, 0x1C6, 0x212A, 0x2126, 0xFFFD, 0x1F44D, 0x1F3FD,
        0x200D, 0xFE0F, 0x1F1E8, 0x1F1F3, 0x10400, 0x10428, 0x1E900, 0x1E922, 0x104B0, 0x104D8 };
    static const std::pair<UChar32, UChar32> ranges[] = {
        { 0x21, 0x7E }, // ASCII
        { 0xC0, 0x24F }, // Latin with case
        { 0x370, 0x3FF }, // Greek
        { 0x400, 0x52F }, // Cyrillic
        { 0x531, 0x58A }, // Armenian
        { 0x300, 0x36F }, // combining marks
        { 0x1AB0, 0x1AC0 }, { 0x20D0, 0x20F0 },
        { 0x1E00, 0x1FFF }, // Latin and Greek extended (precomposed, title case)
        { 0x4E00, 0x9FFF }, // CJK
        { 0x3040, 0x30FF }, // kana
        { 0xFF01, 0xFF5E }, // full width (with case)
        { 0xAC00, 0xD7A3 }, // Hangul
        { 0x10400, 0x1044F }, // Deseret: astral, with case
        { 0x1D400, 0x1D7FF }, // mathematical letters: astral, no case
        { 0x1F300, 0x1F64F }, // emoji
        { 0x20000, 0x2A6DF }, // CJK extension B
    };
    std::uniform_int_distribution<int> kind(0, 19);
    int k = kind(random);
    if (malformed && k == 0) {
        static const char* broken[] = { "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE4\xB8", "\xE4",
            "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x9F\x98", "\xF0\x9F", "\xF4\x90\x80\x80", "\xF5\x80",
            "\xFE", "\xFF", "\xE0\x80\xAF", "\xF8\x88\x80\x80\x80" };
        out += broken[random() % (sizeof broken / sizeof *broken)];
        return;
    }
    UChar32 c;
    for (;;) {
        if (k <= 4) {
            c = spaces[random() % (sizeof spaces / sizeof *spaces)];
        } else if (k <= 7) {
            c = special[random() % (sizeof special / sizeof *special)];
        } else {
            auto [low, high] = ranges[random() % (sizeof ranges / sizeof *ranges)];
            c = low + UChar32(random() % uint32_t(high - low + 1));
        }
        UVersionInfo age;
        u_charAge(c, age);
        if (u_charType(c) != U_UNASSIGNED && u_charType(c) != U_SURROGATE && age[0] <= 13)
            break;
    }
    append(out, c);
}

inline std::string text(std::mt19937& random, bool malformed, size_t longest = 14)
{
    std::string out;
    size_t count = std::uniform_int_distribution<size_t>(0, longest)(random);
    for (size_t i = 0; i < count; ++i)
        appendPiece(out, random, malformed);
    return out;
}

} // namespace StringSamples
