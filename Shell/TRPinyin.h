// TRPinyin: the letter under which the contacts index files a name.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t TRPinyinTableSize = 0x9FA5 - 0x4E00 + 1;
// One letter per ideograph from U+4E00, generated from ICU (scripts/gen-pinyin-table).
extern const char TRPinyinFirstLetterTable[TRPinyinTableSize + 1];
// The ideographs read otherwise as a family name (曾 is ceng in a word, Zeng as a surname), in
// code point order, with the lower-case initial of that reading; generated beside the table.
struct TRPinyinSurnameLetter {
    char32_t character;
    char letter;
};
extern const TRPinyinSurnameLetter TRPinyinSurnameLetters[];
extern const size_t TRPinyinSurnameLetterCount;

class TRPinyin final {
public:
    // An all-ASCII name: its first character, a to z made capitals. Otherwise, a name that
    // begins with an ideograph from U+4E00 to U+9FA5: the capital initial of its pinyin
    // reading. Anything else, and an empty name, gives '#'.
    static char getFirstLetter(const std::string& name);
    // The same for a person's name, whose first character is the family name: an ideograph
    // with a reading of its own as a surname gives that reading's initial (曾国藩 files under Z).
    static char getSurnameFirstLetter(const std::string& name);
    // The capital initial of the surname reading of an ideograph that has one, else 0.
    static char surnameLetter(char32_t character);
};
