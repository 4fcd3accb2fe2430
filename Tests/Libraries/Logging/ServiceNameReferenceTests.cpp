// Service names compared ignoring case and diacritics, against Python's reading (decomposed, marks
// dropped, full case folding) on seeded names and seeded variants of them: letters changed in
// case, marks added, dropped or composed, unrelated names, and names that are not UTF-8. TARVO_STRING_SEEDS
// sets how many seeds.
#include "Libraries/Logging/NetLogServiceBrowser.h"
#include "Platform/Foundation/NSString.h"
#include "Tests/Platform/Foundation/StringSamples.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace ServiceNameReference {

// Without the variable one seed is run. The lower bound of 1 keeps a value of 0, or text that atoi
// reads as 0, from turning the test into a loop that checks nothing.
unsigned seedCount()
{
    const char* env = std::getenv("TARVO_STRING_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

std::string normalized(const std::string& text, bool composed)
{
    // ICU functions return at once when handed a failed status, so both calls can share this one
    // and a single check at the end covers them. Any failure gives an empty string.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* form = composed ? unorm2_getNFCInstance(&status) : unorm2_getNFDInstance(&status);
    std::u16string units = utf16String(text);
    // Canonical normalization grows UTF-16 text at most fourfold, so the result fits; the extra 4
    // keeps the buffer non-empty for an empty name.
    std::u16string out(units.size() * 4 + 4, u'\0');
    int32_t length = unorm2_normalize(form, reinterpret_cast<const UChar*>(units.data()),
        int32_t(units.size()), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return stringWithCharacters(out);
}

// The name with each character changed in case by chance, marks added or dropped by chance.
std::string variant(const std::string& name, std::mt19937& random)
{
    std::string out;
    // Decomposed first, so that a mark stands as a character of its own and can be dropped below.
    std::u16string units = utf16String(normalized(name, false));
    for (int32_t i = 0, length = int32_t(units.size()); i < length;) {
        UChar32 c;
        // This moves i past a whole surrogate pair, which is why the loop header has no step and
        // why skipping a mark with continue still makes progress.
        U16_NEXT(units.data(), i, length, c);
        // Draws 3 to 5 fall through the switch and keep the character as it is.
        switch (random() % 6) {
        case 0:
            c = u_toupper(c);
            break;
        case 1:
            c = u_tolower(c);
            break;
        case 2:
            if (u_getCombiningClass(c) != 0)
                continue;
            break;
        }
        StringSamples::append(out, c);
        if (random() % 8 == 0)
            StringSamples::append(out, UChar32(0x300 + random() % 0x70));
    }
    // Half of the variants are composed again, so a name also meets its own precomposed spelling.
    return random() % 2 ? normalized(out, true) : out;
}

TEST(ServiceNameReferenceTests, NamesMatchAsPythonFoldsThem)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < 800; ++i) {
            // Malformed names come at i = 9, 19, 29 and so on, where i % 5 is 4 as well. Both
            // names of such a pair are therefore drawn apart, and variant() is not given malformed
            // text.
            bool malformed = i % 10 == 9;
            std::string name = StringSamples::text(random, malformed, 8);
            std::string other
                = i % 5 == 4 ? StringSamples::text(random, malformed, 8) : variant(name, random);
            pairs.emplace_back(name, other);
        }
        // One batch per seed, so Python starts once for 800 pairs. Hex keeps tabs, newlines and
        // broken UTF-8 inside a name from upsetting the line format.
        std::string requests;
        for (const auto& [a, b] : pairs)
            requests += "M\t" + hexBytes(a) + "\t" + hexBytes(b) + "\n";
        auto run = runPythonReference("Tests/Platform/Foundation/StringPythonReference.py", requests);
        ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
        std::istringstream lines(run.output);
        size_t matched = 0;
        for (const auto& [a, b] : pairs) {
            std::string line;
            // Answers are matched to pairs by order alone, so a missing line has to end the test.
            ASSERT_TRUE(std::getline(lines, line));
            bool expected = line == "1";
            matched += expected;
            EXPECT_EQ(NetLogServiceBrowser::namesMatch(a, b), expected)
                << "seed " << seed << ": \"" << a << "\" and \"" << b << "\" (" << hexBytes(a) << ", "
                << hexBytes(b) << ")";
        }
        // 640 of the 800 pairs are variants. Asking for more than 200 matches shows that the
        // comparison was not run on mismatches alone.
        EXPECT_GT(matched, pairs.size() / 4);
    }
}

} // namespace ServiceNameReference
