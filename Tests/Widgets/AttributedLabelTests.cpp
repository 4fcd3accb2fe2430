/*
 * Drives TXAttributedLabel in a 320 by 480 window and checks what comes back: delegate calls,
 * attributed text, sizes, archives and pictures. LabelFixture puts the label in the window with a
 * Recorder as its delegate, pointOf turns a text range into a window point, and a tap there ends
 * as a string in the recorder's events. Link detection finishes after setText has returned, so
 * tests pump the driver through waitForLinks before they read detected links, while links added by
 * hand or by attribute are there at once. Enabled checking types must be set before setText, which
 * starts detection with the types then in force.
 */
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAccessibilityElement.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKitCoding.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Widgets/WidgetTestSupport.h"
#include "Widgets/TXAttributedLabel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
// Holds three things to detect, in this order: a web address without a scheme, a phone number and
// a mail address. Tests index links() by that order, so moving or adding one shifts their
// expectations. The literals join into one string with a single newline, after the web sentence.
const std::string kAboutText = "本协会成立于2008年，汇聚各行业的企业家与管理者，定期举办 salon、讲座与参访活动。"
                               "官方网站 www.tarvo.cn 提供活动报名与会员服务。\n"
                               "如有疑问，请致电 13812345678 或发送邮件至 office@tarvo.cn，我们将尽快回复。";

// Keeps one string per delegate call, in call order, so a test can compare a whole tap sequence at
// once. It overrides the URL, phone and general calls only; a link of another kind, such as an
// address, therefore shows up through the general call as "result" and its type number.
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
    // Returns true every time, so each override can record and answer in one expression.
    bool record(std::string event)
    {
        events.push_back(std::move(event));
        return true;
    }
    std::vector<std::string> events;
};

class LabelFixture : public ::testing::Test {
protected:
    // The label covers x 20 to 300 and y 40 to 340 of the window, so its own coordinates differ
    // from window ones by (20, 40). Zero lines means no line limit, which lets the long text wrap.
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
        // Only the first character is measured. A range that wraps has a bounding box spanning
        // both lines, and the middle of that box could fall on text outside the link.
        CGRect r = label->boundingRectForCharacterRange({ range.location, 1 });
        // The bounding rectangle is in a container the size of the bounds; the drawn text starts
        // where the text rectangle puts it.
        CGRect text = label->textRectForBounds(label->bounds(), label->numberOfLines());
        // A null view stands for the window, the space in which the driver taps. Only y is shifted
        // by the text rectangle; x is used as measured.
        return label->convertPointToView({ CGRectGetMidX(r), CGRectGetMidY(r) + text.origin.y }, nullptr);
    }
    // Pumps until at least this many links exist, and gives false once the time limit passes. More
    // links than asked for also satisfy it, so tests that need an exact number check the size
    // afterwards. Links already present make it return without waiting for a new detection.
    bool waitForLinks(size_t count)
    {
        return driver.pumpUntil([&] { return label->links().size() >= count; }, hangGuardSeconds);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the label and the recorder
    // before the driver and its window are taken down.
    UITestDriver driver { { 320, 480 } };
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<TXAttributedLabel> label;
};
}

TEST_F(LabelFixture, DetectedLinksBecomeTappable)
{
    // Both types are needed for three matches: the web and mail addresses count as links, the
    // number as a phone number. They are set first because setText starts the detection.
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
    label->setText(kAboutText);
    // No pumping has happened since setText, so no result can have landed yet. This pins down that
    // detection does not deliver inside setText.
    EXPECT_TRUE(label->links().empty());
    ASSERT_TRUE(waitForLinks(3));
    ASSERT_EQ(label->links().size(), 3u);
    (void)driver.screenshot("label-about");
    auto& web = label->links()[0];
    EXPECT_EQ(web->URL(), "http://www.tarvo.cn");
    ASSERT_TRUE(driver.tapAt(pointOf(web->range())));
    auto& phone = label->links()[1];
    ASSERT_TRUE(driver.tapAt(pointOf(phone->range())));
    // The phone link goes to the phone call with its bare number. The third link, the mail
    // address, is not tapped here, so two events are the complete list.
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "url http://www.tarvo.cn", "phone 13812345678" }));
}

namespace {
// The index counts characters, not UTF-8 bytes: in "会员 member" index 3 is the "m", although the
// bytes before it number seven.
std::shared_ptr<UIFont> fontAt(const NSAttributedString& s, long i) { return NSAttributesFont(s.attributesAtIndex(i)); }
std::shared_ptr<UIColor> colorAt(const NSAttributedString& s, long i) { return NSAttributesForegroundColor(s.attributesAtIndex(i)); }

// Has a call of its own for URL, address, phone, date and transit links, so a tap on one of those
// should not end in the general call. It does not override any date call that takes a time zone;
// the test below relies on that.
class AllLinkKinds : public TXAttributedLabelDelegate {
public:
    bool attributedLabelDidSelectLinkWithURL(TXAttributedLabel*, const std::string& url) override { return add("url " + url); }
    bool attributedLabelDidSelectLinkWithAddress(TXAttributedLabel*, const Value& c) override { return add("address " + c["City"].stringValue()); }
    bool attributedLabelDidSelectLinkWithPhoneNumber(TXAttributedLabel*, const std::string& n) override { return add("phone " + n); }
    // Seconds are cut to a whole number to give a stable string: Date(1000) becomes "date 1000".
    bool attributedLabelDidSelectLinkWithDate(TXAttributedLabel*, Date d) override { return add("date " + std::to_string(long(d.timeIntervalSince1970))); }
    bool attributedLabelDidSelectLinkWithTransitInformation(TXAttributedLabel*, const Value& c) override { return add("transit " + c["Flight"].stringValue()); }
    bool add(std::string e)
    {
        events.push_back(std::move(e));
        return true;
    }
    std::vector<std::string> events;
};
}

TEST_F(LabelFixture, InheritsTheLabelsAttributes)
{
    // These come before each text is set, since the expectations below look for them in the
    // attributes that setting the text produces.
    label->setTextColor(UIColor::darkGrayColor());
    label->setKern(1.5);
    label->setLineSpacing(4);
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setFirstLineIndent(10);

    // Both ways of setting text must end in the same attributes, so one list of expectations
    // serves both cases. The functions capture the fixture by reference and run inside the loop.
    struct Case {
        const char* name;
        std::function<void()> set;
    } cases[] = {
        { "plain text", [&] { label->setText(std::string("会员 member")); } },
        { "attributed text through inheritance",
            [&] {
                // Brings its own bold 30-point font and green colour. Inheriting replaces both,
                // which is why the checks below expect the label's 15-point font and dark grey for
                // this case too.
                NSAttributedString own("会员 member",
                    { { kCTFontAttributeName, std::shared_ptr<Object>(UIFont::boldSystemFontOfSize(30)) },
                        { kCTForegroundColorAttributeName, std::shared_ptr<Object>(UIColor::greenColor()) } });
                // A null block means there is no further change after the inheriting.
                label->setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(own, nullptr);
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        auto& text = *label->attributedText();
        EXPECT_TRUE(fontAt(text, 3)->isEqual(*UIFont::systemFontOfSize(15)));
        EXPECT_EQ(colorAt(text, 3)->CGColor(), UIColor::darkGrayColor()->CGColor());
        EXPECT_EQ(NSAttributesNumber(text.attributesAtIndex(0), kCTKernAttributeName), 1.5);
        auto style = NSAttributesParagraphStyle(text.attributesAtIndex(0));
        ASSERT_TRUE(style);
        EXPECT_EQ(style->alignment(), NSTextAlignmentCenter);
        EXPECT_EQ(style->lineSpacing(), 4);
        EXPECT_EQ(style->firstLineHeadIndent(), 10);
        // The label has one indent setting, and it is expected in both places: with 10, the first
        // line and the wrapped lines start at the same x.
        EXPECT_EQ(style->headIndent(), 10);
        EXPECT_EQ(style->lineBreakMode(), NSLineBreakByWordWrapping);
        EXPECT_NEAR(style->minimumLineHeight(), UIFont::systemFontOfSize(15)->lineHeight(), 1e-9);
        EXPECT_EQ(label->text(), "会员 member");
    }
    // A block may rework the inherited text.
    label->setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(std::string("abc"), [](NSMutableAttributedString& s) {
        // Marks the first character only. The block hands back the text to use, so its returned
        // value is what the label must show.
        s.addAttribute(kTXStrikeOutAttributeName, Value(true), { 0, 1 });
        return s;
    });
    // The boolean true reads back as the number 1.
    EXPECT_EQ(NSAttributesNumber(label->attributedText()->attributesAtIndex(0), kTXStrikeOutAttributeName), 1);
}

TEST_F(LabelFixture, QuickTextChangesNeverGetTheOldTextsMatches)
{
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink);
    // The second text follows without pumping, so the first text's detection can still be under
    // way. Its match has a range counted in the first text and would mark wrong characters in the
    // second.
    label->setText(std::string("第一段 www.first.cn 文字"));
    label->setText(std::string("第二段文字较长 second.com"));
    ASSERT_TRUE(waitForLinks(1));
    // Let every detection still in flight land.
    driver.pumpUntil([] { return false; }, 0.3);
    ASSERT_EQ(label->links().size(), 1u);
    EXPECT_EQ(label->links()[0]->URL(), "http://second.com");

    // Nil text clears text and links and starts no detection.
    label->setText(std::nullopt);
    // Text, links and the active link must all be gone straight after the call, before any
    // pumping; the pump that follows shows that nothing turns up later either.
    EXPECT_FALSE(label->attributedText());
    EXPECT_TRUE(label->links().empty());
    EXPECT_FALSE(label->activeLink());
    driver.pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(label->links().empty());

    // New types wait for the next setText.
    label->setText(std::string("电话 13812345678"));
    label->setEnabledTextCheckingTypes(NSTextCheckingTypePhoneNumber);
    driver.pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(label->links().empty());
    // The same string again must still start a detection. A shortcut that skips equal text would
    // leave the new types without effect and let the wait below run out.
    label->setText(std::string("电话 13812345678"));
    ASSERT_TRUE(waitForLinks(1));
    EXPECT_EQ(label->links()[0]->phoneNumber(), "13812345678");
}

TEST_F(LabelFixture, EveryLinkKindReachesItsDelegateCall)
{
    auto kinds = std::make_shared<AllLinkKinds>();
    label->setDelegate(kinds);
    // One line in a 30-point-high label keeps all six words in a single row, so every tap point
    // has the same height.
    label->setNumberOfLines(1);
    label->setFrame({ { 20, 40 }, { 280, 30 } });
    label->setText(std::string("aaaa bbbb cccc dddd eeee ffff"));
    // Six words of four letters, each followed by one space except the last, so the ranges start
    // at multiples of five.
    NSRange ranges[] = { { 0, 4 }, { 5, 4 }, { 10, 4 }, { 15, 4 }, { 20, 4 }, { 25, 4 } };
    label->addLinkToURL("http://a.cn", ranges[0]);
    label->addLinkToAddress(Value::makeDictionary({ { "City", Value("北京") } }), ranges[1]);
    label->addLinkToPhoneNumber("010-62751234", ranges[2]);
    // A date with a time zone, for a delegate that has only the date call.
    label->addLinkToDate(Date(1000), NSTimeZone::timeZoneWithName("Asia/Shanghai"), 60, ranges[3]);
    label->addLinkToTransitInformation(Value::makeDictionary({ { "Flight", Value("CA981") } }), ranges[4]);
    label->addLinkToDate(Date(2000), ranges[5]);
    for (auto& r : ranges)
        ASSERT_TRUE(driver.tapAt(pointOf(r)));
    // One event for each tap, in tap order. A link reported through two calls would lengthen the
    // list and fail here.
    EXPECT_EQ(kinds->events, (std::vector<std::string> { "url http://a.cn", "address 北京", "phone 010-62751234", "date 1000",
                                 "transit CA981", "date 2000" }));
    // A delegate without the kind's call hears the general one.
    label->setDelegate(recorder);
    // The links stay when the delegate changes; only the receiver is different. Recorder has no
    // address call, so the general one gets the result, and 16 is NSTextCheckingTypeAddress.
    ASSERT_TRUE(driver.tapAt(pointOf(ranges[1])));
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "result 16" }));
}

TEST_F(LabelFixture, LinkAttributesOfEveryKindBecomeLinks)
{
    // A run tagged with a number or an object is a link as much as one tagged with URL text; a
    // nil tag makes none.
    auto tag = UIColor::redColor();
    // Each word has two characters and a space after it, so the tags start at 0, 3, 6 and 9.
    NSMutableAttributedString text(std::string("网站 编号 对象 空白"), {});
    text.addAttribute(NSLinkAttributeName, Value("http://www.tarvo.cn"), { 0, 2 });
    text.addAttribute(NSLinkAttributeName, Value(42), { 3, 2 });
    text.addAttribute(NSLinkAttributeName, std::shared_ptr<Object>(tag), { 6, 2 });
    text.addAttribute(NSLinkAttributeName, Value::null(), { 9, 2 });
    label->setNumberOfLines(1);
    label->setText(text);
    // No checking types are enabled and nothing was pumped: links from attributes are made during
    // setText itself. Four tags give three links because the null one is passed over.
    ASSERT_EQ(label->links().size(), 3u);
    EXPECT_EQ(label->links()[0]->URL(), "http://www.tarvo.cn");
    // Values that are not strings become URL text: the number 42 turns into "42", and the object
    // below into its description.
    EXPECT_EQ(label->links()[1]->URL(), "42");
    EXPECT_EQ(label->links()[2]->URL(), tag->description());
    EXPECT_EQ(label->links()[1]->range().location, 3u);
    ASSERT_TRUE(driver.tapAt(pointOf(label->links()[1]->range())));
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "url 42" }));
}

TEST_F(LabelFixture, OverlapsPressedStylingAndDimming)
{
    label->setText(std::string("overlapping links here"));
    // The first link covers characters 0 to 10 and the second 5 to 14, so they share 5 to 10.
    // Index 7 lies in both and must give the link added last; index 2 is in the first alone and 20
    // in neither.
    label->addLinkToURL("http://first.cn", { 0, 11 });
    label->addLinkToURL("http://second.cn", { 5, 10 });
    EXPECT_EQ(label->linkAtCharacterIndex(7)->URL(), "http://second.cn");
    EXPECT_EQ(label->linkAtCharacterIndex(2)->URL(), "http://first.cn");
    EXPECT_FALSE(label->linkAtCharacterIndex(20));

    // Pressing shows the active style; lifting restores the text.
    auto before = *label->attributedText();
    // The active link is set directly, without a touch, so the pressed state lasts until the test
    // clears it.
    label->setActiveLink(label->links()[1]);
    EXPECT_EQ(colorAt(*label->attributedText(), 7)->CGColor(), UIColor::redColor()->CGColor());
    // While a link is active the label keeps the unpressed text here, and clearing the active link
    // must both restore it and empty this slot.
    ASSERT_TRUE(label->inactiveAttributedText());
    label->setActiveLink(nullptr);
    EXPECT_EQ(*label->attributedText(), before);
    EXPECT_FALSE(label->inactiveAttributedText());
    // With no active attributes nothing changes.
    label->setActiveLinkAttributes({});
    label->setActiveLink(label->links()[0]);
    EXPECT_EQ(*label->attributedText(), before);
    label->setActiveLink(nullptr);

    // A dimmed tint greys the links; back to normal restores them.
    label->setTintAdjustmentMode(UIViewTintAdjustmentModeDimmed);
    // Called by hand after each mode change, because the link colours are redone in this call.
    label->tintColorDidChange();
    EXPECT_EQ(colorAt(*label->attributedText(), 2)->CGColor(), UIColor::grayColor()->CGColor());
    // Dimming takes the underline away as well as the colour.
    EXPECT_EQ(NSAttributesNumber(label->attributedText()->attributesAtIndex(2), kCTUnderlineStyleAttributeName), 0);
    label->setTintAdjustmentMode(UIViewTintAdjustmentModeNormal);
    label->tintColorDidChange();
    EXPECT_EQ(colorAt(*label->attributedText(), 2)->CGColor(), UIColor::blueColor()->CGColor());
}

TEST_F(LabelFixture, TextSetWhileAFingerIsOnALinkStays)
{
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink);
    label->setText(std::string("旧的文字 old.com"));
    ASSERT_TRUE(waitForLinks(1));
    // Stands for the finger. From here the label holds the old text as the one to restore, and the
    // new text set next must replace that too, or clearing the active link would bring the old
    // text back.
    label->setActiveLink(label->links()[0]);
    label->setText(std::string("新的文字 new.com 更多"));
    ASSERT_TRUE(waitForLinks(1));
    // The finger lifts: the new text stays and keeps the detected link's styling.
    label->setActiveLink(nullptr);
    EXPECT_EQ(label->attributedText()->string(), "新的文字 new.com 更多");
    // In the new text the detected address starts at index 5, after four characters and a space,
    // so index 6 is inside it.
    EXPECT_EQ(colorAt(*label->attributedText(), 6)->CGColor(), UIColor::blueColor()->CGColor());

    // A link detected while a finger rests on another keeps its styling once the finger lifts.
    label->setText(std::string("first.com 和 second.com"));
    // Added before any pumping, so no detected link is there yet and the manual one is links()[0].
    // The wait for three then counts it together with the two detected addresses.
    label->addLinkToURL("http://manual.cn", { 0, 2 });
    label->setActiveLink(label->links()[0]);
    ASSERT_TRUE(waitForLinks(3));
    label->setActiveLink(nullptr);
    // The second address covers 12 to 21, so 15 is inside it. Blue here shows that its styling
    // also reached the text kept for restoring, not just the pressed text on display.
    EXPECT_EQ(colorAt(*label->attributedText(), 15)->CGColor(), UIColor::blueColor()->CGColor());
}

TEST_F(LabelFixture, MeasuringAndVerticalAlignment)
{
    // Eight repeats of 17 characters, far wider than 280 points at this font size, so one line
    // overflows and the other limits must wrap.
    std::string longText;
    for (int i = 0; i < 8; ++i)
        longText += "一二三四五六七八九十 words ";
    label->setNumberOfLines(1);
    label->setText(longText);
    CGSize one = label->sizeThatFits({ 280, 1000 });
    // With one line the measured width is that of the whole text and is not held to the 280
    // offered. With more lines it has to stay within it.
    EXPECT_GT(one.width, 280);
    label->setNumberOfLines(3);
    // The text is set again after each change of the line limit, so every measurement is of text
    // built under the limit being tested.
    label->setText(longText);
    CGSize three = label->sizeThatFits({ 280, 1000 });
    EXPECT_LE(three.width, 280);
    label->setNumberOfLines(0);
    label->setText(longText);
    CGSize all = label->sizeThatFits({ 280, 1000 });
    EXPECT_GT(all.height, three.height);
    // The order is top, left, bottom, right. Height grows by 5 + 7 = 12 exactly; the 14 points at
    // the sides must not push the text onto a further line.
    label->setTextInsets({ 5, 6, 7, 8 });
    CGSize inset = label->sizeThatFits({ 280, 1000 });
    EXPECT_EQ(inset.height, all.height + 12);
    label->setTextInsets(UIEdgeInsetsZero);

    // A short text in a tall label: centred, top, bottom.
    label->setText(std::string("短"));
    CGRect b = label->bounds();
    CGFloat textHeight = label->sizeThatFits({ 280, 1000 }).height;
    // Alignment 0 is centre, 1 top and 2 bottom. A text 21 points high in the 300-point label
    // would start at floor(139.5) = 139, at 0 and at 279; only the centred position is rounded
    // down.
    struct Case {
        long alignment;
        CGFloat y;
    } cases[] = { { 0, std::floor((b.size.height - textHeight) / 2) }, { 1, 0 }, { 2, b.size.height - textHeight } };
    for (auto& c : cases) {
        label->setVerticalAlignment(c.alignment);
        EXPECT_EQ(label->textRectForBounds(b, 0).origin.y, c.y) << c.alignment;
    }
}

TEST_F(LabelFixture, CharactersOnlyUnderTheText)
{
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentRight);
    // Top alignment makes the text start at y 0, so the bounding rectangles can serve as label
    // coordinates without the shift that pointOf adds.
    label->setVerticalAlignment(TXAttributedLabelVerticalAlignmentTop);
    label->setLineSpacing(12);
    // The first line has characters 0 to 2, the newline is 3, and the second line has 4 to 6.
    label->setText(std::string("右对齐\n第二行"));
    CGRect first = label->boundingRectForCharacterRange({ 0, 3 });
    // Inside the first line's box, right-aligned.
    long hit = label->characterIndexAtPoint({ 275, CGRectGetMidY(first) });
    EXPECT_GE(hit, 0);
    // NSNotFound is a very large number, so the upper limit also rejects a miss. Index 3, the
    // newline, is allowed because the point is near the line's end.
    EXPECT_LE(hit, 3);
    // Left of the right-aligned text, and between the two lines.
    EXPECT_EQ(label->characterIndexAtPoint({ 10, CGRectGetMidY(first) }), long(NSNotFound));
    CGRect second = label->boundingRectForCharacterRange({ 4, 3 });
    // The spacing must leave a gap of more than 4 points; otherwise the midpoint tested next would
    // not be clearly outside both lines.
    ASSERT_GT(CGRectGetMinY(second) - CGRectGetMaxY(first), 4);
    EXPECT_EQ(label->characterIndexAtPoint({ 275, (CGRectGetMaxY(first) + CGRectGetMinY(second)) / 2 }), long(NSNotFound));
    EXPECT_EQ(label->characterIndexAtPoint({ -5, 5 }), long(NSNotFound));
}

TEST_F(LabelFixture, NearlyTransparentLabelsClaimNoTouch)
{
    label->setText(std::string("link here"));
    label->addLinkToURL("http://a.cn", { 0, 4 });
    // pointOf answers in window coordinates while hitTest expects the label's own, so the point is
    // converted back.
    CGPoint p = label->convertPointFromView(pointOf({ 0, 4 }), nullptr);
    EXPECT_EQ(label->hitTest(p, nullptr), label);
    // Below 0.01, the opacity under which UIKit leaves a view out of hit testing. It is set back
    // to 1 afterwards so that the next check depends on the interaction flag alone.
    label->setAlpha(0.005);
    EXPECT_NE(label->hitTest(p, nullptr), label);
    label->setAlpha(1);
    // Away from a link the label takes no touch itself... but it is still the deepest view.
    label->setUserInteractionEnabled(false);
    EXPECT_NE(label->hitTest(p, nullptr), label);
}

TEST_F(LabelFixture, ShrinkingToFitLeavesTheLabelsTextAlone)
{
    // At 100 points wide and one line, the text is too long for the label, so drawing has to
    // shrink it.
    label->setFrame({ { 20, 40 }, { 100, 30 } });
    label->setNumberOfLines(1);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.5);
    label->setText(std::string("a rather long line of text that must shrink"));
    label->addLinkToURL("http://a.cn", { 2, 6 });
    // Copied before measuring and drawing. If the shrunken font were left in the label's own text,
    // the comparison after the snapshot would differ.
    auto before = *label->attributedText();
    CGSize size = label->sizeThatFits({ 100, 30 });
    auto link = label->linkAtCharacterIndex(3);
    (void)label->snapshotImage(1);
    EXPECT_EQ(*label->attributedText(), before);
    // After the draw no rebuild of the layout may be pending, and measuring again must give the
    // earlier size, so the scaled text has left nothing behind.
    EXPECT_FALSE(label->needsFramesetter());
    EXPECT_EQ(label->sizeThatFits({ 100, 30 }), size);
    // Compares pointers: it has to be the same link object, not an equal one made anew.
    EXPECT_EQ(label->linkAtCharacterIndex(3), link);
}

TEST_F(LabelFixture, CopyAndAccessibility)
{
    label->setText(std::string("访问 www.tarvo.cn 或致电 13812345678"));
    label->addLinkToURL("http://www.tarvo.cn", { 3, 12 });
    label->addLinkToPhoneNumber("13812345678", { 20, 11 });
    EXPECT_TRUE(label->canPerformAction("copy:", nullptr));
    EXPECT_FALSE(label->canPerformAction("paste:", nullptr));
    label->copy(nullptr);
    EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), label->text());

    // The label acts as a container: its elements are the two links in order and then the whole
    // text, three in all.
    EXPECT_FALSE(label->isAccessibilityElement());
    ASSERT_EQ(label->accessibilityElementCount(), 3);
    auto web = std::dynamic_pointer_cast<UIAccessibilityElement>(label->accessibilityElementAtIndex(0));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->accessibilityLabel(), "www.tarvo.cn");
    EXPECT_EQ(web->accessibilityValue(), "http://www.tarvo.cn");
    EXPECT_TRUE(web->accessibilityTraits() & UIAccessibilityTraitLink);
    // The link's box in window space, laid out from the label's top left.
    CGRect frame = web->accessibilityFrame();
    // The label spans x 20 to 300 in the window. The words before the link push its box right of
    // 20, and the line must end before 300.
    EXPECT_GT(frame.origin.x, 20);
    EXPECT_LT(CGRectGetMaxX(frame), 300);
    EXPECT_NEAR(frame.origin.y, 40, 5) << NSStringFromCGRect(frame);
    auto phone = std::dynamic_pointer_cast<UIAccessibilityElement>(label->accessibilityElementAtIndex(1));
    // A URL link has its URL as its value, but a phone link's value is empty because its label
    // already reads the number.
    EXPECT_EQ(phone->accessibilityValue(), "");
    EXPECT_EQ(label->indexOfAccessibilityElement(phone.get()), 1);
    // The driver must find the very same object, so asking twice may not create fresh elements
    // while the links are unchanged.
    EXPECT_EQ(driver.accessibilityElementWithLabel("13812345678"), phone);
    EXPECT_EQ(std::dynamic_pointer_cast<UIAccessibilityElement>(label->accessibilityElementAtIndex(2))->accessibilityLabel(), label->text());
    // New links make new elements.
    label->addLinkToURL("http://x.cn", { 0, 2 });
    // Three links and the whole text. A list of elements kept from before the call would still say
    // three.
    EXPECT_EQ(label->accessibilityElementCount(), 4);
}

TEST_F(LabelFixture, AGoneDelegateHearsNothing)
{
    label->setText(std::string("link"));
    label->addLinkToURL("http://a.cn", { 0, 4 });
    // The fixture gives up its recorder while the label stays in the window. The tap on the link
    // must still be delivered and end normally with no delegate to tell.
    recorder.reset();
    EXPECT_TRUE(driver.tapAt(pointOf({ 0, 4 })));
}

namespace {
// Archives a label and decodes it into a new one. A failure at either step is recorded and gives
// null, as does an object of another type, so callers check the result before using it. EXPECT is
// used because ASSERT macros need a function that returns void.
std::shared_ptr<TXAttributedLabel> roundTrip(const std::shared_ptr<TXAttributedLabel>& label)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(label));
    EXPECT_TRUE(data.ok());
    if (!data.ok())
        return nullptr;
    auto back = NSKeyedUnarchiver::unarchivedObjectOfClass("TXAttributedLabel", data.value());
    EXPECT_TRUE(back.ok());
    return back.ok() ? std::dynamic_pointer_cast<TXAttributedLabel>(back.value()) : nullptr;
}

// An archive as an interface file holds it: base label properties and detection, plain text.
class PlainTextArchive : public Object, public NSCoding {
public:
    static std::shared_ptr<PlainTextArchive> make() { return std::shared_ptr<PlainTextArchive>(new PlainTextArchive()); }
    // The archive carries this class name, so decoding builds a TXAttributedLabel from what is
    // written here and never makes an object of this type.
    std::string className() const override { return "TXAttributedLabel"; }
    void encodeWithCoder(NSCoder& coder) const override
    {
        // A plain UILabel serves only as the source of the base properties. It has no attributed
        // text of the derived class to pass on, so the decoded label must build that from the
        // plain text.
        auto label = UILabel::make({ { 10, 20 }, { 300, 200 } });
        label->setText(kAboutText);
        label->setFont(UIFont::systemFontOfSize(14));
        label->setNumberOfLines(0);
        encodeLabelProperties(*label, coder);
        coder.encodeInt64(int64_t(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber), "enabledTextCheckingTypes");
    }
    // Refuses decoding, since this type exists only to be written.
    bool initWithCoder(NSCoder&) override { return false; }

private:
    PlainTextArchive() = default;
};
}

TEST_F(LabelFixture, ArchiveRoundTripRestoresEveryProperty)
{
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink);
    // The two shadow radii differ, as do the four insets further down, so keys swapped between
    // writing and reading would show.
    label->setShadowRadius(2);
    label->setHighlightedShadowRadius(3);
    label->setHighlightedShadowOffset({ 1, 2 });
    label->setHighlightedShadowColor(UIColor::redColor());
    label->setKern(0.5);
    label->setFirstLineIndent(12);
    label->setLineSpacing(3);
    label->setLineHeightMultiple(1.2);
    label->setTextInsets({ 1, 2, 3, 4 });
    label->setVerticalAlignment(TXAttributedLabelVerticalAlignmentBottom);
    label->setTruncationTokenString("…更多");
    label->setText(std::string("会员手册 www.tarvo.cn"));
    // Archived before any pumping, so the address in the text has not been detected yet and this
    // phone link is the only one. That is why exactly one link is expected back.
    label->addLinkToPhoneNumber("13812345678", { 0, 2 });

    auto back = roundTrip(label);
    ASSERT_TRUE(back);
    // Recording references also records this archive as a seed of the label archive fuzzer.
    if (std::getenv("TARVO_RECORD_REFERENCES")) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(label));
        // A path that ends in a slash loses just that slash at the first parent_path, so the
        // number of calls depends on how the helper ends the path for an empty name.
        std::filesystem::path seed = std::filesystem::path(widgetReferencePath("")).parent_path().parent_path().parent_path() / "Fuzz/corpus/LabelArchiveFuzz/label.archive";
        // Binary mode keeps the archive bytes as they are; text mode may change line endings on
        // some platforms.
        std::ofstream(seed, std::ios::binary).write(reinterpret_cast<const char*>(data.value().bytes()), std::streamsize(data.value().length()));
    }
    EXPECT_EQ(back->enabledTextCheckingTypes(), NSTextCheckingTypeLink);
    // Enabled types alone are not enough: the decoded label must also have its detector ready for
    // the next text.
    EXPECT_TRUE(back->dataDetector());
    EXPECT_EQ(back->shadowRadius(), 2);
    EXPECT_EQ(back->highlightedShadowRadius(), 3);
    EXPECT_EQ(back->highlightedShadowOffset(), CGSizeMake(1, 2));
    EXPECT_EQ(back->highlightedShadowColor()->CGColor(), UIColor::redColor()->CGColor());
    EXPECT_EQ(back->kern(), 0.5);
    EXPECT_EQ(back->firstLineIndent(), 12);
    EXPECT_EQ(back->lineSpacing(), 3);
    EXPECT_NEAR(back->lineHeightMultiple(), 1.2, 1e-9);
    EXPECT_EQ(back->textInsets(), (UIEdgeInsets { 1, 2, 3, 4 }));
    EXPECT_EQ(back->verticalAlignment(), TXAttributedLabelVerticalAlignmentBottom);
    EXPECT_EQ(back->truncationTokenString(), "…更多");
    ASSERT_TRUE(back->attributedText());
    EXPECT_EQ(*back->attributedText(), *label->attributedText());
    ASSERT_EQ(back->links().size(), 1u);
    // Decoding creates new link objects, so they are compared by value and not by pointer.
    EXPECT_TRUE(back->links()[0]->isEqual(*label->links()[0]));
    EXPECT_TRUE(NSAttributesAreEqual(back->linkAttributes(), label->linkAttributes()));
    EXPECT_TRUE(NSAttributesAreEqual(back->activeLinkAttributes(), label->activeLinkAttributes()));
    EXPECT_EQ(back->frame(), label->frame());
    EXPECT_TRUE(back->font()->isEqual(*label->font()));
    EXPECT_EQ(back->numberOfLines(), 0);
}

TEST_F(LabelFixture, AnInterfaceFileLabelWithPlainTextInheritsAndDetects)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(PlainTextArchive::make()));
    ASSERT_TRUE(data.ok());
    // The factory keeps its own copy of the data value and decodes it on each load, so every load
    // gives a new label. A failed decode puts null in the list, which the check after loading
    // catches.
    UINib::registerNib("TXAttributedLabelTestFile", [bytes = data.value()](const std::shared_ptr<Object>&) {
        auto label = NSKeyedUnarchiver::unarchivedObjectOfClass("TXAttributedLabel", bytes);
        return UINibObjects { label.ok() ? label.value() : nullptr };
    });
    auto loaded = UINib::lastObject<TXAttributedLabel>(UINib::loadNibNamed("TXAttributedLabelTestFile", nullptr));
    ASSERT_TRUE(loaded);
    driver.window()->addSubview(loaded);
    ASSERT_TRUE(loaded->attributedText());
    EXPECT_EQ(loaded->attributedText()->string(), kAboutText);
    // The 14-point font comes from the archive, which shows that the plain text took over the
    // decoded label's attributes.
    EXPECT_TRUE(NSAttributesFont(loaded->attributedText()->attributesAtIndex(0))->isEqual(*UIFont::systemFontOfSize(14)));
    // No setText is called here: the detection that yields these three links was started by
    // decoding the archive.
    ASSERT_TRUE(driver.pumpUntil([&] { return loaded->links().size() == 3; }, hangGuardSeconds));
    // The mail address comes third, and its URL gets a "mailto:" prefix that is not in the text.
    EXPECT_EQ(loaded->links()[2]->URL(), "mailto:office@tarvo.cn");
}

namespace {
// Puts the content on a white card with a 10-point margin on each side: a 260 by 30 label gives a
// 280 by 50 card. The content is moved to (10, 10) and taken into the card, so its former position
// is lost. The margin leaves room for backgrounds that reach past the text.
std::shared_ptr<UIView> whiteCard(const std::shared_ptr<UIView>& content)
{
    auto card = UIView::make({ { 0, 0 }, { content->frame().size.width + 20, content->frame().size.height + 20 } });
    card->setBackgroundColor(UIColor::whiteColor());
    content->setFrame({ { 10, 10 }, content->frame().size });
    card->addSubview(content);
    return card;
}
}

TEST_F(LabelFixture, ReferencePicturesOfBackgroundsStrikesAndTruncation)
{
    // Run backgrounds: a filled, a stroked and a padded rounded box.
    auto backgrounds = TXAttributedLabel::make({ { 0, 0 }, { 260, 30 } });
    backgrounds->setFont(UIFont::systemFontOfSize(15));
    backgrounds->setText(std::string("标签 tag 与 stroke 和 pad"));
    // The plain text is set first and read back, so the copy already has the label's font and
    // paragraph style. The box attributes are added on top and the result is set again.
    auto text = *backgrounds->attributedText();
    text.addAttribute(kTXBackgroundFillColorAttributeName, std::shared_ptr<Object>(UIColor::colorWithRed(1, 0.85, 0.6, 1)), { 3, 3 });
    text.addAttribute(kTXBackgroundCornerRadiusAttributeName, Value(4), { 3, 3 });
    text.addAttribute(kTXBackgroundStrokeColorAttributeName, std::shared_ptr<Object>(UIColor::blueColor()), { 9, 6 });
    text.addAttribute(kTXBackgroundLineWidthAttributeName, Value(1), { 9, 6 });
    text.addAttribute(kTXBackgroundFillColorAttributeName, std::shared_ptr<Object>(UIColor::colorWithRed(0.7, 0.9, 0.7, 1)), { 18, 3 });
    // Padding widens the filled box by 2 points above and below and by 4 at the sides, beyond the
    // characters themselves.
    text.addAttribute(kTXBackgroundFillPaddingAttributeName, UIEdgeInsets { 2, 4, 2, 4 }, { 18, 3 });
    backgrounds->setText(text);

    // Strike-outs, one on superscript and one on subscript text.
    auto strikes = TXAttributedLabel::make({ { 0, 0 }, { 260, 30 } });
    strikes->setFont(UIFont::systemFontOfSize(15));
    strikes->setText(std::string("原价 ¥199 x2 现价"));
    auto struck = *strikes->attributedText();
    struck.addAttribute(kTXStrikeOutAttributeName, Value(true), { 3, 4 });
    // One strike over two characters whose baselines differ: the "x" is raised and the "2" lowered
    // by the next two attributes.
    struck.addAttribute(kTXStrikeOutAttributeName, Value(true), { 8, 2 });
    struck.addAttribute(kCTSuperscriptAttributeName, Value(1), { 8, 1 });
    struck.addAttribute(kCTSuperscriptAttributeName, Value(-1), { 9, 1 });
    struck.addAttribute(kCTForegroundColorAttributeName, std::shared_ptr<Object>(UIColor::redColor()), { 3, 4 });
    strikes->setText(struck);

    // A matching picture gives an empty string, so on a difference the failure message shows what
    // was returned.
    struct Case {
        const char* file;
        std::shared_ptr<TXAttributedLabel> label;
    } cases[] = { { "label-backgrounds.png", backgrounds }, { "label-strikes.png", strikes } };
    for (auto& c : cases)
        EXPECT_EQ(driver.compareWithReference(widgetReferencePath(c.file), whiteCard(c.label), 2), "") << c.file;

    // Truncation: the default token, a custom one, and a last line ending in a newline.
    struct Truncation {
        const char* file;
        std::optional<std::string> token;
        std::string text;
        NSLineBreakMode mode;
    } truncations[] = {
        { "label-truncation-default.png", std::nullopt, "第一行文字比较长需要换行显示出来，第二行也还有很多很多的内容要显示，第三行不会出现", NSLineBreakByTruncatingTail },
        { "label-truncation-custom.png", std::string("…更多"), "第一行文字比较长需要换行显示出来，第二行也还有很多很多的内容要显示，第三行不会出现", NSLineBreakByTruncatingHead },
        { "label-truncation-newline.png", std::nullopt, "第一行\n第二行\n第三行", NSLineBreakByTruncatingTail },
    };
    for (auto& t : truncations) {
        // Hides the fixture's label inside the loop; each picture gets a label of its own, with
        // its settings complete before the text is set.
        auto label = TXAttributedLabel::make({ { 0, 0 }, { 200, 44 } });
        label->setFont(UIFont::systemFontOfSize(15));
        label->setNumberOfLines(2);
        label->setLineBreakMode(t.mode);
        label->setTruncationTokenString(t.token);
        label->setText(t.text);
        EXPECT_EQ(driver.compareWithReference(widgetReferencePath(t.file), whiteCard(label), 2), "") << t.file;
    }
}

namespace {
// The height of the rows holding ink (dark pixels) in a label's picture.
int inkHeight(const std::shared_ptr<TXAttributedLabel>& label)
{
    auto image = label->snapshotImage(1);
    auto bitmap = image->CGImage();
    int first = -1, last = -1;
    for (size_t y = 0; y < bitmap->height(); ++y)
        for (size_t x = 0; x < bitmap->width(); ++x) {
            RGBA8 p = bitmap->pixelAt(x, y);
            // Only opacity and red are looked at, which is enough for dark text on a white
            // background. Pale edge pixels do not count, so the height comes out slightly below
            // that of the drawn shapes.
            if (p.a > 128 && p.r < 100) {
                if (first < 0)
                    first = int(y);
                last = int(y);
                // One dark pixel settles the row, so the rest of it is skipped.
                break;
            }
        }
    return first < 0 ? 0 : last - first + 1;
}
}

TEST_F(LabelFixture, ShrinkingStopsAtTheMinimumScaleFactor)
{
    // 84 characters of 20 points make a line of about 1680 points. To fit 200 it needs a scale of
    // 200 / 1680, about 0.12, far below the first two minimums.
    std::string longLine;
    for (int i = 0; i < 12; ++i)
        longLine += "一行很长的文字";
    std::vector<int> heights;
    // From 20 points the floors are 18 and 12, and 0 sets none. In the first two cases the text
    // stays too wide and is cut, so the font height shows where the shrinking stopped.
    for (CGFloat minimum : { 0.9, 0.6, 0.0 }) {
        auto shrinking = TXAttributedLabel::make({ { 0, 0 }, { 200, 40 } });
        shrinking->setBackgroundColor(UIColor::whiteColor());
        shrinking->setFont(UIFont::systemFontOfSize(20));
        shrinking->setNumberOfLines(1);
        shrinking->setAdjustsFontSizeToFitWidth(true);
        shrinking->setMinimumScaleFactor(minimum);
        shrinking->setText(longLine);
        heights.push_back(inkHeight(shrinking));
    }
    // 20 points at least 0.9 of its size, 0.6, then as small as the width needs (about 0.12).
    EXPECT_GE(heights[0], 16) << heights[0];
    EXPECT_LT(heights[1], heights[0]);
    EXPECT_GE(heights[1], 10) << heights[1];
    EXPECT_LT(heights[2], heights[1]);
}
