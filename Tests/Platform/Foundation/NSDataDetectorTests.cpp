/*
 * Runs NSDataDetector over mixed Chinese and Latin text and round-trips NSTextCheckingResult
 * values through the keyed archiver. The detect helper flattens each match to its type, matched
 * text and payload, so the table test can compare them in order. Ranges are counted in UTF-16
 * units, not UTF-8 bytes, which is why the whole text is measured with utf16Length. The other
 * tests pin down exact ranges and clipping, and share one detector between threads.
 */
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
struct Expected {
    NSTextCheckingType type;
    std::string text;
    std::string payload; // URL or phone number
};

std::vector<Expected> detect(const std::string& text, NSTextCheckingType types)
{
    auto detector = NSDataDetector::dataDetectorWithTypes(types);
    EXPECT_TRUE(detector.ok());
    std::vector<Expected> found;
    // The length must be in UTF-16 units: "手机13812345678" has 13 of them but 17 bytes in UTF-8.
    for (auto& r : detector.value()->matchesInString(text, 0, { 0, utf16Length(text) })) {
        // The result's range is in UTF-16 units too, so std::string::substr, which counts bytes,
        // would cut Chinese text in the wrong place.
        std::string piece = substringWithRange(text, r->range());
        found.push_back({ r->resultType(), piece, r->URL() ? *r->URL() : r->phoneNumber().value_or("") });
    }
    return found;
}
}

TEST(NSDataDetector, FindsLinksAndPhoneNumbers)
{
    constexpr auto both = NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber;
    struct Case {
        std::string text;
        std::vector<Expected> expected;
    } cases[] = {
        { "详见https://www.tarvo.cn/about?id=3。", { { NSTextCheckingTypeLink, "https://www.tarvo.cn/about?id=3", "https://www.tarvo.cn/about?id=3" } } },
        { "官网 www.tarvo.cn，欢迎", { { NSTextCheckingTypeLink, "www.tarvo.cn", "http://www.tarvo.cn" } } },
        { "访问tarvo.com.cn/news.", { { NSTextCheckingTypeLink, "tarvo.com.cn/news", "http://tarvo.com.cn/news" } } },
        { "邮件 office@tarvo.cn 联系", { { NSTextCheckingTypeLink, "office@tarvo.cn", "mailto:office@tarvo.cn" } } },
        { "手机13812345678", { { NSTextCheckingTypePhoneNumber, "13812345678", "13812345678" } } },
        { "电话 138 1234 5678 或 138-1234-5678", { { NSTextCheckingTypePhoneNumber, "138 1234 5678", "138 1234 5678" },
                                                   { NSTextCheckingTypePhoneNumber, "138-1234-5678", "138-1234-5678" } } },
        { "+86 13812345678", { { NSTextCheckingTypePhoneNumber, "+86 13812345678", "+86 13812345678" } } },
        { "总机010-62751234，传真(021)6123-4567", { { NSTextCheckingTypePhoneNumber, "010-62751234", "010-62751234" },
                                                    { NSTextCheckingTypePhoneNumber, "(021)6123-4567", "(021)6123-4567" } } },
        // Too long, too short, or part of a longer number: no phone number.
        { "编号 138123456789 和 1381234567", {} },
        { "e.g. 3.14 and file.txt", {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto found = detect(c.text, both);
        // Stops the test on a wrong count, since the loop below uses one index for both vectors.
        ASSERT_EQ(found.size(), c.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].type, c.expected[i].type);
            EXPECT_EQ(found[i].text, c.expected[i].text);
            EXPECT_EQ(found[i].payload, c.expected[i].payload);
        }
    }
    // Only the asked types come back.
    auto links = detect("www.tarvo.cn 13812345678", NSTextCheckingTypeLink);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].type, NSTextCheckingTypeLink);
    // The text holds a link and a phone number but no date, so a detector for dates finds nothing
    // in it.
    EXPECT_TRUE(detect("www.tarvo.cn 13812345678", NSTextCheckingTypeDate).empty());
    // A mask of zero names no type, and making the detector fails instead of giving one that never
    // matches.
    EXPECT_FALSE(NSDataDetector::dataDetectorWithTypes(0).ok());
}

TEST(NSDataDetector, RangesCountUTF16AndStayInsideTheSearchedRange)
{
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink).value();
    // An emoji (two UTF-16 units) before the link.
    std::string text = "😀 www.a.com www.b.com";
    auto all = detector->matchesInString(text, 0, { 0, utf16Length(text) });
    ASSERT_EQ(all.size(), 2u);
    // The emoji fills units 0 and 1 and the space unit 2, so the link starts at 3 and its nine
    // characters end before 12. Counted in UTF-8 bytes it would start at 5.
    EXPECT_EQ(all[0]->range(), NSMakeRange(3, 9));
    // A range covering only the second link, and one past the end (clipped).
    auto second = detector->matchesInString(text, 0, { 13, 100 });
    // The text is 22 units long, so the range from 13 to 113 is cut to 13 to 22. The match is
    // still placed from the start of the text, not from the start of the searched range.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->range(), NSMakeRange(13, 9));
    EXPECT_TRUE(detector->matchesInString(text, 0, { 500, 3 }).empty());
}

TEST(NSDataDetector, OneDetectorServesManyThreads)
{
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber).value();
    std::string text = "联系 13812345678 或访问 www.tarvo.cn";
    std::vector<std::thread> threads;
    // Atomic because four threads add to it; the total is read only after all of them are joined.
    std::atomic<int> good { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (detector->matchesInString(text, 0, { 0, utf16Length(text) }).size() == 2)
                    ++good;
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads of 50 searches each, and a search counts only if it found both the number and
    // the link.
    EXPECT_EQ(good.load(), 200);
}

TEST(NSTextCheckingResult, MadeByHandAndArchived)
{
    auto zone = NSTimeZone::timeZoneWithName("Asia/Shanghai");
    // One result from each of five factories, so the archive has to carry a URL, a phone number, a
    // date with zone and duration, and two dictionaries.
    std::vector<std::shared_ptr<NSTextCheckingResult>> results {
        NSTextCheckingResult::linkCheckingResultWithRange({ 1, 4 }, "http://a.cn"),
        NSTextCheckingResult::phoneNumberCheckingResultWithRange({ 2, 11 }, "13812345678"),
        NSTextCheckingResult::dateCheckingResultWithRange({ 0, 5 }, Date(1.6e9), zone, 3600),
        NSTextCheckingResult::addressCheckingResultWithRange({ 3, 2 }, Value::makeDictionary({ { "City", Value("北京") } })),
        NSTextCheckingResult::transitInformationCheckingResultWithRange({ 4, 3 }, Value::makeDictionary({ { "Flight", Value("CA981") } })),
    };
    EXPECT_EQ(results[3]->addressComponents()["City"].stringValue(), "北京");
    // An address result fills addressComponents() only; components() reports a missing value.
    EXPECT_TRUE(results[3]->components().isMissing());
    for (auto& r : results) {
        SCOPED_TRACE(r->description());
        auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(r));
        ASSERT_TRUE(data.ok());
        auto back = NSKeyedUnarchiver::unarchivedObjectOfClass("NSTextCheckingResult", data.value());
        ASSERT_TRUE(back.ok());
        auto result = std::dynamic_pointer_cast<NSTextCheckingResult>(back.value());
        // The cast gives null if the unarchived object is of another class, so this guards the
        // call on it below.
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isEqual(*r));
    }
}
