/*
 * Checks that the regex functions give the same answers when eight threads use them at once. A
 * seeded workload writes the results of its splits, matches, replacements and ranges into one
 * text. Each seed first runs alone to give the expected text, then three times on its own thread,
 * and the text of the last round must equal it.
 */
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// One pass over a mix of operations, expressions and subjects (more of each than the cache
// holds), as text, so runs can be compared.
std::string workload(int seed)
{
    std::string out;
    for (int i = 0; i < 60; ++i) {
        // 7 and 60 share no factor, so the 60 rounds visit each n from 0 to 59 once and the seed
        // only shifts the order: seed 3 starts 3, 10, 17.
        int n = (i * 7 + seed) % 60;
        std::string subject = "id" + std::to_string(n) + " name" + std::string(size_t(n % 5) * 700, 'x') + ",v=" + std::to_string(n * 3);
        std::string regex = "v=(\\d+)|id(" + std::to_string(n % 20) + ")";
        const auto pieces = componentsSeparatedByRegex(subject, ",");
        for (const auto& piece : *pieces)
            out += piece.substr(0, 8) + "|";
        const auto matches = componentsMatchedByRegex(subject, regex);
        for (const auto& match : *matches)
            out += match + "|";
        out += *stringByReplacingOccurrencesOfRegex(subject.substr(0, 12), "\\d", "<$0>") + "|";
        auto range = rangeOfRegex(subject, "name(x*)", 1);
        out += std::to_string(range.location) + ":" + std::to_string(range.length) + "|";
        enumerateStringsMatchedByRegex(subject, "\\d+", [&](long, const std::string* strings, const NSRange*, bool*) {
            out += strings[0] + ";";
        });
        std::string mutableText = subject.substr(0, 10);
        replaceOccurrencesOfRegex(mutableText, "[a-z]", "_");
        out += mutableText + "\n";
    }
    return out;
}

TEST(RegexThreads, EightThreadsGetWhatOneThreadGets)
{
    std::vector<std::string> expected;
    for (int seed = 0; seed < 8; ++seed)
        expected.push_back(workload(seed));
    // The threads must not start from strings cached by the single-threaded runs.
    clearStringCache();

    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (int seed = 0; seed < 8; ++seed)
        threads.emplace_back([&, seed] {
            std::string all;
            for (int round = 0; round < 3; ++round)
                all = workload(seed);
            // Each thread writes only its own slot of a vector already sized, so no lock is
            // needed.
            results[size_t(seed)] = all;
        });
    for (auto& thread : threads)
        thread.join();
    for (int seed = 0; seed < 8; ++seed)
        EXPECT_EQ(results[size_t(seed)], expected[size_t(seed)]) << "thread " << seed;
}

} // namespace
