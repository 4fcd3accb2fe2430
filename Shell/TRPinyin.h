// TRPinyin: the letter under which the contacts index files a name.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t TRPinyinTableSize = 0x9FA5 - 0x4E00 + 1;
// One letter per ideograph from U+4E00, generated from ICU (scripts/gen-pinyin-table).
extern const char TRPinyinFirstLetterTable[TRPinyinTableSize + 1];

class TRPinyin final {
public:
    // An all-ASCII name: its first character, a to z made capitals. Otherwise, a name that
    // begins with an ideograph from U+4E00 to U+9FA5: the capital initial of its pinyin
    // reading. Anything else, and an empty name, gives '#'.
    static char getFirstLetter(const std::string& name);
};
