/*
 * Checks the regex cache from outside: string functions are called, then the cache's counters tell
 * whether an expression was compiled or a subject converted again. Compiled expressions live in
 * sets of four ways, while converted subjects are kept apart and found by content. The cache is
 * shared by the whole process, so the fixture clears it before each test. Clearing does not set
 * the counters back, so tests take a value first and compare differences.
 */
#include "Libraries/Regex/NSString+RegexAdditions.h"
#include "Libraries/Regex/RXLowMemoryWarningObserver.h"
#include "Libraries/Regex/RXRegexCore.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

class RegexCache : public ::testing::Test {
protected:
    void SetUp() override { clearStringCache(); }
    static uint64_t compiles() { return rx_cacheStatistics().compiles; }
    static uint64_t conversions() { return rx_cacheStatistics().conversions; }
};

// Five distinct expressions that fall in one cache set.
std::vector<std::string> expressionsInOneSet()
{
    std::vector<std::string> found;
    // The set of "e0" is the target, so "e0" is itself the first one found. The loop has no upper
    // limit and ends with the fifth hit, relying on the index to put enough of the names into that
    // set.
    unsigned set = rx_cacheSetIndex("e0", 0);
    for (int i = 0; found.size() < 5; ++i) {
        std::string regex = "e" + std::to_string(i);
        if (rx_cacheSetIndex(regex, 0) == set)
            found.push_back(regex);
    }
    return found;
}

TEST_F(RegexCache, FifthExpressionInASetEvictsTheLeastRecentlyUsedWay)
{
    const auto regexes = expressionsInOneSet();
    const uint64_t start = compiles();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(isMatchedByRegex("subject", regexes[size_t(i)]));
    EXPECT_EQ(compiles() - start, 4u);
    // Use the first again so that the second becomes the least recently used.
    isMatchedByRegex("subject", regexes[0]);
    EXPECT_EQ(compiles() - start, 4u);

    isMatchedByRegex("subject", regexes[4]);
    EXPECT_EQ(compiles() - start, 5u);
    // The other four ways are still found without compiling...
    for (size_t i : { 0u, 2u, 3u, 4u })
        isMatchedByRegex("subject", regexes[i]);
    EXPECT_EQ(compiles() - start, 5u);
    // ...and the evicted one compiles again.
    isMatchedByRegex("subject", regexes[1]);
    EXPECT_EQ(compiles() - start, 6u);
}

TEST_F(RegexCache, RepeatsUseTheFastPathsWithoutRecompilingOrReconverting)
{
    const std::string subject = "repeat 123";
    // This call pays for the compile and the conversion, so the counters read next start from a
    // warm cache.
    isMatchedByRegex(subject, "\\d+");
    const auto before = rx_cacheStatistics();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rangeOfRegex(subject, "\\d+"), NSMakeRange(7, 3));
    const auto after = rx_cacheStatistics();
    EXPECT_EQ(after.compiles, before.compiles);
    EXPECT_EQ(after.conversions, before.conversions);
    EXPECT_EQ(after.textHandOvers, before.textHandOvers);
    // The same expression comes ten times in a row, so each call is answered by the check against
    // the last one used.
    EXPECT_EQ(after.lastExpressionHits - before.lastExpressionHits, 10u);
}

TEST_F(RegexCache, EqualContentInAnotherStringReusesTheConversion)
{
    std::string first = "same content 42";
    // The copy has its own buffer, so only a comparison of content can find the conversion made
    // for the first string.
    std::string second = first;
    EXPECT_EQ(rangeOfRegex(first, "\\d+"), NSMakeRange(13, 2));
    const uint64_t before = conversions();
    EXPECT_EQ(rangeOfRegex(second, "\\d+"), NSMakeRange(13, 2));
    EXPECT_EQ(conversions(), before);
}

// The subject cache is keyed on content: an edit that keeps the string's address and length
// (in the middle of a long string, where a partial hash would not look) is seen.
TEST_F(RegexCache, AnEditInPlaceIsNeverAnsweredFromTheOldConversion)
{
    for (size_t size : { size_t(100), size_t(5000) }) {
        SCOPED_TRACE(size);
        std::string text(size, 'a');
        EXPECT_EQ(rangeOfRegex(text, "b"), NSMakeRange(NSNotFound, 0));
        text[size / 2] = 'b';
        EXPECT_EQ(rangeOfRegex(text, "b"), NSMakeRange(size / 2, 1));
        // Moving the "b" one place on keeps address, length and the letters used, so only the
        // position tells the two texts apart. At size 100 it goes from 50 to 51.
        text[size / 2] = 'a';
        text[size / 2 + 1] = 'b';
        EXPECT_EQ(componentsMatchedByRegex(text, "b"), RXStringArray { "b" });
        EXPECT_EQ(rangeOfRegex(text, "b"), NSMakeRange(size / 2 + 1, 1));
    }
}

// Each string is freed at the end of its round, and the allocator may give the next one the same
// address. The "y" moves each time, so an answer kept by address would report the previous
// position.
TEST_F(RegexCache, AFreedStringsAddressReusedByOtherContentIsNotMistaken)
{
    for (int i = 0; i < 50; ++i) {
        auto text = std::make_unique<std::string>(40, 'x');
        (*text)[size_t(i % 40)] = 'y';
        EXPECT_EQ(rangeOfRegex(*text, "y"), NSMakeRange(size_t(i % 40), 1));
    }
}

TEST_F(RegexCache, FlushingAStringDropsItsConversions)
{
    const std::string text = "flush me 7";
    isMatchedByRegex(text, "\\d");
    isMatchedByRegex(text, "m");
    const uint64_t before = conversions();
    flushCachedRegexData(std::string(text)); // another string with the same content
    EXPECT_TRUE(isMatchedByRegex(text, "\\d"));
    // Both expressions shared one conversion. After the flush the first call makes it anew and the
    // second finds it, so the difference stays at 1.
    EXPECT_EQ(conversions() - before, 1u);
    EXPECT_TRUE(isMatchedByRegex(text, "m"));
    EXPECT_EQ(conversions() - before, 1u);
}

TEST_F(RegexCache, ClearingEmptiesEverything)
{
    isMatchedByRegex("abc", "b");
    const uint64_t before = compiles();
    clearStringCache();
    EXPECT_TRUE(isMatchedByRegex("abc", "b"));
    EXPECT_EQ(compiles() - before, 1u);
}

TEST_F(RegexCache, LowMemoryWarningWhileTheLockIsHeldIsHandledLater)
{
    isMatchedByRegex("abc", "b");
    const uint64_t flushes = rx_flushCount();
    // The test holds the lock itself, so the warning finds the cache busy and has to return
    // without flushing. The unlock must come before the wait below, as the postponed flush needs
    // the lock.
    rx_debugLockCache();
    RXLowMemoryWarningObserver::lowMemoryWarning();
    EXPECT_EQ(rx_flushCount(), flushes); // busy: nothing flushed yet
    rx_debugUnlockCache();
    EXPECT_TRUE(rx_waitForFlushCount(flushes + 1, hangGuard));
    const uint64_t before = compiles();
    isMatchedByRegex("abc", "b");
    EXPECT_EQ(compiles() - before, 1u);

    RXLowMemoryWarningObserver::lowMemoryWarning();
    EXPECT_EQ(rx_flushCount(), flushes + 2); // free: flushed at once
}

TEST_F(RegexCache, TheApplicationsMemoryWarningFlushesTheCache)
{
    isMatchedByRegex("abc", "b");
    const uint64_t flushes = rx_flushCount();
    // Posting delivers to observers before it returns, so the flush can be checked on the next
    // line without waiting.
    NSNotificationCenter::defaultCenter()->postNotificationName(RXLowMemoryWarningObserver::notificationName);
    EXPECT_EQ(rx_flushCount(), flushes + 1);
    const uint64_t before = compiles();
    isMatchedByRegex("abc", "b");
    EXPECT_EQ(compiles() - before, 1u);
}

TEST_F(RegexCache, ManySubjectsAndExpressionsStayCorrect)
{
    // More subjects than conversion buffers and more expressions than ways: results must
    // not depend on what the cache still holds.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 70; ++i) {
            // The subjects grow from no dots to 69 x 40 = 2760, so short and long texts take turns
            // in the buffers. Group 1 holds the item's number, so an answer from another subject
            // or expression would show as a wrong number. The later rounds come back to entries
            // that may have been evicted since.
            std::string subject = "item" + std::to_string(i) + std::string(size_t(i * 40), '.') + "end";
            std::string regex = "item(" + std::to_string(i) + ")\\.*end";
            EXPECT_EQ(stringByMatching(subject, regex, 1), std::to_string(i));
        }
    }
}

} // namespace
