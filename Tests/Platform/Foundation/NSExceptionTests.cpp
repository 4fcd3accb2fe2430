/*
 * Checks that an NSException records the call stack when it is made and keeps it through throwing
 * and copying. A recursive function throws from a known depth, so the tests know which frames must
 * appear.
 */
#include "Platform/Foundation/NSException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Outside any anonymous namespace and never inlined, so the stack can name it.
[[gnu::noinline]] void throwFromDeepInsideTheModel(int depth)
{
    // A depth of 2 leaves three frames of this function on the stack, for depths 2, 1 and 0.
    if (depth > 0) {
        throwFromDeepInsideTheModel(depth - 1);
        asm volatile(""); // no tail call: every level keeps its frame
        return;
    }
    throw NSException(NSInternalInconsistencyException, "the model broke");
}

namespace {

bool anyLineNames(const std::vector<std::string>& lines, const std::string& text)
{
    // True if at least one line contains the text; false for no lines.
    return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.find(text) != std::string::npos; });
}

TEST(NSException, KeepsTheStackOfWhereItWasMadeNotWhereItIsCaught)
{
    try {
        throwFromDeepInsideTheModel(2);
        FAIL() << "nothing thrown";
    } catch (const NSException& exception) {
        EXPECT_EQ(exception.description(), "the model broke");
        EXPECT_STREQ(exception.what(), "NSInternalInconsistencyException: the model broke");
        auto symbols = exception.callStackSymbols();
        ASSERT_GE(symbols.size(), 3u);
        // Innermost first: the throwing function, then the levels that called it.
        EXPECT_NE(symbols[0].find("throwFromDeepInsideTheModel(int)"), std::string::npos) << symbols[0];
        EXPECT_EQ(std::count_if(symbols.begin(), symbols.end(),
                      [](auto& line) { return line.find("throwFromDeepInsideTheModel") != std::string::npos; }),
            3);
        // rfind from position 0 can match only at the start, so this tests that the line begins
        // with its frame number.
        EXPECT_EQ(symbols[0].rfind("0   ", 0), 0u) << symbols[0];
        EXPECT_EQ(symbols.size(), exception.callStackReturnAddresses().size());
    }
}

TEST(NSException, ACopyKeepsTheSameStack)
{
    try {
        throwFromDeepInsideTheModel(0);
    } catch (const NSException& exception) {
        NSException copy = exception;
        // Comparing addresses shows that copying does not record a new stack.
        EXPECT_EQ(copy.callStackReturnAddresses(), exception.callStackReturnAddresses());
        EXPECT_TRUE(anyLineNames(copy.callStackSymbols(), "throwFromDeepInsideTheModel"));
    }
}

} // namespace
