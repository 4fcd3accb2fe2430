#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAccessibilityElement.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Widgets/WidgetTestSupport.h"
#include "Widgets/TXAttributedLabel.h"

#include <gtest/gtest.h>

namespace {
const std::string kAboutText = "本协会成立于2008年，汇聚各行业的企业家与管理者，定期举办 salon、讲座与参访活动。"
                               "官方网站 www.tarvo.cn 提供活动报名与会员服务。\n"
                               "如有疑问，请致电 13812345678 或发送邮件至 office@tarvo.cn，我们将尽快回复。";

class Recorder : public TXAttributedLabelDelegate {
public:
    bool attributedLabelDidSelectLinkWithURL(TXAttributedLabel*, const std::string& url) override { return record("url " + url); }
    bool attributedLabelDidSelectLinkWithPhoneNumber(TXAttributedLabel*, const std::string& number) override
    {
        return record("phone " + number);
    }
    bool attributedLabelDidSelectLinkWithTextCheckingResult(TXAttributedLabel*, const std::shared_ptr<NSTextCheckingResult>& r) override
    {
        return record("result " + std::to_string(r->resultType()));
    }
    bool record(std::string event)
    {
        events.push_back(std::move(event));
        return true;
    }
    std::vector<std::string> events;
};

class LabelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        label = TXAttributedLabel::make({ { 20, 40 }, { 280, 300 } });
        label->setFont(UIFont::systemFontOfSize(15));
        label->setNumberOfLines(0);
        label->setDelegate(recorder);
        driver.window()->addSubview(label);
    }
    // The window point at the middle of a range's first character.
    CGPoint pointOf(NSRange range)
    {
        CGRect r = label->boundingRectForCharacterRange({ range.location, 1 });
        // The bounding rectangle is in a container the size of the bounds; the drawn text starts
        // where the text rectangle puts it.
        CGRect text = label->textRectForBounds(label->bounds(), label->numberOfLines());
        return label->convertPointToView({ CGRectGetMidX(r), CGRectGetMidY(r) + text.origin.y }, nullptr);
    }
    bool waitForLinks(size_t count)
    {
        return driver.pumpUntil([&] { return label->links().size() >= count; }, 5);
    }

    UITestDriver driver { { 320, 480 } };
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<TXAttributedLabel> label;
};
}

TEST_F(LabelFixture, DetectedLinksBecomeTappable)
{
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
    label->setText(kAboutText);
    EXPECT_TRUE(label->links().empty());
    ASSERT_TRUE(waitForLinks(3));
    ASSERT_EQ(label->links().size(), 3u);
    (void)driver.screenshot("label-about");
    auto& web = label->links()[0];
    EXPECT_EQ(web->URL(), "http://www.tarvo.cn");
    ASSERT_TRUE(driver.tapAt(pointOf(web->range())));
    auto& phone = label->links()[1];
    ASSERT_TRUE(driver.tapAt(pointOf(phone->range())));
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "url http://www.tarvo.cn", "phone 13812345678" }));
}
