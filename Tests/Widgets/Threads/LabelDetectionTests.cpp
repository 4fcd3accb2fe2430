#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Tests/Support/HangGuard.h"
#include "Widgets/TXAttributedLabel.h"

#include <gtest/gtest.h>

namespace {
std::string textWithLinks(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "第" + std::to_string(i) + "条 www.site" + std::to_string(i) + ".cn 电话 1381234" + std::to_string(1000 + i) + "，";
    return text;
}
}

// Quick successive texts, type changes in between, and labels released while their matches are
// still being found: only the last text's own links ever land, and nothing touches a freed label.
TEST(TXAttributedLabelDetection, QuickChangesTypeChangesAndReleaseWhileMatching)
{
    UITestDriver driver({ 320, 480 });
    auto label = TXAttributedLabel::make({ { 0, 0 }, { 320, 400 } });
    label->setNumberOfLines(0);
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
    for (int round = 0; round < 20; ++round) {
        label->setText(textWithLinks(10 + round));
        label->setEnabledTextCheckingTypes(round % 2 ? NSTextCheckingTypeLink : NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
        // A label that goes away at once, with its detection still running.
        auto passing = TXAttributedLabel::make({ { 0, 0 }, { 100, 100 } });
        passing->setEnabledTextCheckingTypes(NSTextCheckingTypeLink);
        passing->setText(textWithLinks(30));
    }
    std::string last = textWithLinks(3);
    label->setText(last);
    // The last text was set with links only (round 19 is odd).
    ASSERT_TRUE(driver.pumpUntil([&] { return label->links().size() >= 3; }, hangGuardSeconds));
    driver.pumpUntil([] { return false; }, 0.5);
    ASSERT_EQ(label->links().size(), 3u);
    for (auto& link : label->links()) {
        EXPECT_EQ(link->resultType(), NSTextCheckingTypeLink);
        EXPECT_LE(link->range().location + link->range().length, size_t(label->attributedText()->length()));
    }
}
