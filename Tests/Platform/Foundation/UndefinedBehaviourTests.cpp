// The sanitized tree stops at undefined behaviour that would otherwise run on silently, and the
// report names the line: whether the check ends in the runtime's message or in a trap reported with
// its stack.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#if defined(__SANITIZE_ADDRESS__)

namespace {

// Volatile, so that the compiler cannot see the values and fold the fault away.
volatile int gLarge = INT_MAX;
volatile int gWide = 40;
volatile double gHuge = 1e30;
volatile int gFour = 4;

struct Record {
    int numbers[4];
    int after;
};

// Each fault on a line of its own, which the report must name.
constexpr int kSumLine = __LINE__ + 1;
__attribute__((noinline)) int overflowingSum() { return gLarge + 1; }
constexpr int kShiftLine = __LINE__ + 1;
__attribute__((noinline)) int overWideShift() { return 1 << gWide; }
constexpr int kRealLine = __LINE__ + 1;
__attribute__((noinline)) int hugeRealToInteger() { return static_cast<int>(gHuge); }
constexpr int kIndexLine = __LINE__ + 1;
__attribute__((noinline)) int indexIntoTheNextField(Record& record) { return record.numbers[gFour]; }

} // namespace

TEST(UndefinedBehaviour, EachKindStopsTheProgramAtItsLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Record record { { 1, 2, 3, 4 }, 5 };
    auto at = [](int line) { return "UndefinedBehaviourTests\\.cpp:" + std::to_string(line) + "([^0-9]|$)"; };
    EXPECT_DEATH(overflowingSum(), at(kSumLine)) << "signed overflow";
    EXPECT_DEATH(overWideShift(), at(kShiftLine)) << "a shift wider than the type";
    EXPECT_DEATH(hugeRealToInteger(), at(kRealLine)) << "a real out of the integer's range";
    // Inside the record: no guard of the address sanitizer lies between the two fields.
    EXPECT_DEATH(indexIntoTheNextField(record), at(kIndexLine)) << "an index past a field's array";
}

#endif
