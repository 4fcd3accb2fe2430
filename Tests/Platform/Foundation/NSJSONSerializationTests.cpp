#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <thread>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

TEST(NSJSONSerialization, ParsesKindsAsJSONGivesThem)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(
        R"({"_id":"5f3a","n":3,"r":3.0,"neg":-7,"big":18446744073709551615,"t":true,"f":false,"z":null,)"
        R"("name":"张三","list":[1,"a",[],{}],"esc":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    const Value& v = *parsed;
    EXPECT_EQ(v["_id"], Value("5f3a"));
    EXPECT_TRUE(v["n"].isInteger());
    EXPECT_EQ(v["n"], Value(3));
    EXPECT_TRUE(v["r"].isReal());
    EXPECT_EQ(v["neg"], Value(-7));
    EXPECT_TRUE(v["big"].isReal()) << "beyond the signed range becomes a real";
    EXPECT_EQ(v["t"], Value(true));
    EXPECT_EQ(v["f"], Value(false));
    EXPECT_TRUE(v["z"].isNull());
    EXPECT_TRUE(v["absent"].isMissing());
    EXPECT_EQ(v["name"], Value("张三"));
    EXPECT_EQ(v["list"].count(), 4u);
    EXPECT_TRUE(v["list"][2].isArray());
    EXPECT_TRUE(v["list"][3].isDictionary());
    EXPECT_EQ(v["esc"], Value("a\"b\\c/d\né\xF0\x9F\x98\x80"));
}

TEST(NSJSONSerialization, FragmentsOnlyWhenAllowed)
{
    struct Case {
        const char* text;
        Value expected;
    } cases[]
        = { { "12", 12 }, { "\"text\"", "text" }, { "true", true }, { "null", nullptr }, { " 2.5 ", 2.5 } };
    for (const auto& c : cases) {
        auto strict = NSJSONSerialization::JSONObjectWithString(c.text);
        ASSERT_FALSE(strict.ok()) << c.text;
        EXPECT_EQ(strict.error().code, 3840);
        auto lenient = NSJSONSerialization::JSONObjectWithString(c.text, NSJSONReadingAllowFragments);
        ASSERT_TRUE(lenient.ok()) << c.text;
        EXPECT_EQ(*lenient, c.expected) << c.text;
    }
}

TEST(NSJSONSerialization, MalformedInputIsAnErrorInTheCocoaDomain)
{
    std::string deep(100000, '[');
    const std::string cases[]
        = { "", "{", "[1,]", "{\"a\":}", "{'a':1}", "nul", "[1 2]", "\"\xff\"", "{\"a\":1}x",
              "[\"unterminated]", "1e400", std::string(400, '1'), deep, std::string("[\"a\0b\"]", 7) };
    for (const auto& text : cases) {
        auto parsed = NSJSONSerialization::JSONObjectWithString(text, NSJSONReadingAllowFragments);
        ASSERT_FALSE(parsed.ok()) << text.substr(0, 20);
        EXPECT_EQ(parsed.error().domain, NSCocoaErrorDomain);
        EXPECT_EQ(parsed.error().code, 3840);
        EXPECT_FALSE(parsed.error().localizedDescription().empty());
    }
}

// An integer beyond 64 bits reads as the real nearest to it, as a literal with a fraction does,
// instead of failing the whole reply; one beyond the double range fails as such a real does.
TEST(NSJSONSerialization, IntegersBeyondSixtyFourBitsReadAsReals)
{
    struct Case {
        std::string text;
        Value expected;
    } cases[] = {
        { R"({"id": 18446744073709551616})", Value::makeDictionary({ { "id", 18446744073709551616.0 } }) },
        { "[-9223372036854775809]", Value::makeArray({ -9223372036854775809.0 }) },
        { "[-9223372036854775808,9223372036854775807]",
            Value::makeArray({ std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max() }) },
        { R"([123456789012345678901234567890,"18446744073709551616",-0,1.5e3])",
            Value::makeArray({ 123456789012345678901234567890.0, "18446744073709551616", 0, 1500.0 }) },
        { R"({"a\"99999999999999999999":99999999999999999999,"b":"\\"})",
            Value::makeDictionary({ { "a\"99999999999999999999", 1e20 }, { "b", "\\" } }) },
    };
    for (const auto& c : cases) {
        auto parsed = NSJSONSerialization::JSONObjectWithString(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().description();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    auto first = NSJSONSerialization::JSONObjectWithString("[18446744073709551616]");
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE((*first)[0].isReal());
    for (const std::string& refused :
        { "[" + std::string(400, '9') + "]", std::string("[18446744073709551616,01]") })
        EXPECT_FALSE(NSJSONSerialization::JSONObjectWithString(refused).ok()) << refused.substr(0, 30);
}

// One leading UTF-8 byte-order mark is skipped, as JSON's standard lets a reader do; a second one,
// or one anywhere else, is no JSON.
TEST(NSJSONSerialization, OneLeadingByteOrderMarkIsSkipped)
{
    const std::string mark = "\xEF\xBB\xBF";
    auto object = NSJSONSerialization::JSONObjectWithString(mark + R"({"a":[1]})");
    ASSERT_TRUE(object.ok()) << object.error().description();
    EXPECT_EQ(*object, Value::makeDictionary({ { "a", Value::makeArray({ 1 }) } }));
    auto fragment
        = NSJSONSerialization::JSONObjectWithData(Data::fromString(mark + "12"), NSJSONReadingAllowFragments);
    ASSERT_TRUE(fragment.ok());
    EXPECT_EQ(*fragment, Value(12));
    for (const std::string& refused : { mark, mark + mark + "[]", " " + mark + "[]", "[" + mark + "]" })
        EXPECT_FALSE(NSJSONSerialization::JSONObjectWithString(refused, NSJSONReadingAllowFragments).ok())
            << refused;
}

TEST(NSJSONSerialization, CompactWriterEscapesAsThePlatformDoes)
{
    Value v = Value::makeDictionary({ { "path", "a/b" }, { "q", "say \"hi\"\\" },
        { "ctl", std::string("\x01\t\n", 3) }, { "name", "李四" }, { "n", 3 }, { "r", 0.1 }, { "neg", -2.5 },
        { "null", nullptr }, { "ok", true },
        { "list", Value::makeArray({ 1, Value::makeArray(), Value::makeDictionary() }) } });
    auto text = NSJSONSerialization::stringWithJSONObject(v);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
        R"({"ctl":"\u0001\t\n","list":[1,[],{}],"n":3,"name":"李四","neg":-2.5,"null":null,"ok":true,)"
        R"("path":"a\/b","q":"say \"hi\"\\","r":0.1})");
}

TEST(NSJSONSerialization, RoundTripsKeepKindsAndValues)
{
    Value v = Value::makeDictionary(
        { { "int", int64_t(9007199254740993) }, { "min", std::numeric_limits<int64_t>::min() },
            { "real", 1.0 / 3 }, { "tiny", 1e-300 }, { "s", "\xF0\x9F\x98\x80 😀 /" },
            { "nested", Value::makeArray({ Value::makeDictionary({ { "k", nullptr } }) }) } });
    for (unsigned options : { 0u, unsigned(NSJSONWritingPrettyPrinted) }) {
        auto data = NSJSONSerialization::dataWithJSONObject(v, options);
        ASSERT_TRUE(data.ok());
        auto back = NSJSONSerialization::JSONObjectWithData(*data);
        ASSERT_TRUE(back.ok()) << data->toString();
        EXPECT_EQ(*back, v) << data->toString();
    }
}

TEST(NSJSONSerialization, WholeRealsAreWrittenAsThePlatformWritesThem)
{
    auto text = NSJSONSerialization::stringWithJSONObject(Value::makeArray({ 2.0, -0.5, 1e21 }));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "[2,-0.5,1e+21]");
}

TEST(NSJSONSerialization, PrettyPrintingIndents)
{
    auto text = NSJSONSerialization::stringWithJSONObject(
        Value::makeDictionary({ { "a", Value::makeArray({ 1, 2 }) } }), NSJSONWritingPrettyPrinted);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "{\n  \"a\" : [\n    1,\n    2\n  ]\n}");
}

TEST(NSJSONSerialization, UnwritableValuesAreReportedFailures)
{
    Value missingInside;
    missingInside.append(Value());
    const Value cases[] = { Value::makeDictionary({ { "d", Date { 1 } } }),
        Value::makeArray({ Value(Data::fromString("x")) }), missingInside,
        Value::makeArray({ std::numeric_limits<double>::quiet_NaN() }),
        Value::makeArray({ std::numeric_limits<double>::infinity() }), Value("top-level text"), Value(3),
        Value() };
    for (const auto& v : cases) {
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(v)) << v.description();
        auto written = NSJSONSerialization::dataWithJSONObject(v);
        ASSERT_FALSE(written.ok()) << v.description();
        EXPECT_EQ(written.error().domain, NSCocoaErrorDomain);
    }
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(Value::makeArray({ nullptr })));
}

// An object of a shape read before keeps its own keys and values while building one of its entries
// meets more new shapes than the reader remembers (the last of them in the slot being read).
TEST(NSJSONSerialization, ObjectsOfAKnownShapeKeepTheirEntriesWhileNewShapesAreMet)
{
    std::string eight
        = R"([{"k0":0},{"k1":0},{"k2":0},{"k3":0},{"k4":0},{"k5":0},{"k6":0},{"k7a":0,"k7b":0}])";
    std::string deep
        = R"({"x":[[{"k0":0}],[{"k1":0}],[{"k2":0}],[{"k3":0}],[{"k4":0}],[{"k5":0}],[{"k6":0,"a0":1,"0":2}]]})";
    std::string deepWritten
        = R"({"x":[[{"k0":0}],[{"k1":0}],[{"k2":0}],[{"k3":0}],[{"k4":0}],[{"k5":0}],[{"0":2,"a0":1,"k6":0}]]})";
    struct Case {
        std::string json;
        std::string written;
    } cases[] = {
        { R"([{"a":1,"b":2},{"a":)" + eight + R"(,"b":2}])",
            R"([{"a":1,"b":2},{"a":)" + eight + R"(,"b":2}])" },
        // The last new shape out of key order, read into the known one's slot.
        { R"([{"a":1,"b":2},{"a":[{"k0":0},{"k1":0},{"k2":0},{"k3":0},{"k4":0},{"k5":0},{"k6":0},{"k7b":0,"k7a":1}],"b":3}])",
            R"([{"a":1,"b":2},{"a":[{"k0":0},{"k1":0},{"k2":0},{"k3":0},{"k4":0},{"k5":0},{"k6":0},{"k7a":1,"k7b":0}],"b":3}])" },
        { R"([{"a":1,"b":2,"c":3},{"a":1,"b":)" + deep + R"(,"c":3}])",
            R"([{"a":1,"b":2,"c":3},{"a":1,"b":)" + deepWritten + R"(,"c":3}])" },
        // The known shape again inside, after the new ones, and once more after.
        { R"([{"a":1,"b":2},{"a":[)" + eight + R"(,{"a":4,"b":5}],"b":6},{"a":7,"b":8}])",
            R"([{"a":1,"b":2},{"a":[)" + eight + R"(,{"a":4,"b":5}],"b":6},{"a":7,"b":8}])" },
    };
    for (const auto& c : cases) {
        auto parsed = NSJSONSerialization::JSONObjectWithString(c.json);
        ASSERT_TRUE(parsed.ok()) << c.json;
        EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(*parsed).value(), c.written);
    }
}

// A page of activities whose schedules bring many entry shapes: every record keeps its fields.
TEST(NSJSONSerialization, ActivityPageKeepsEveryRecordsFields)
{
    const char* extras[] = { "speaker", "room", "note", "image", "link", "host", "seats", "dress" };
    // Schedule items per record, and the optional fields the first item has (one more each item).
    const int items[10] = { 1, 1, 8, 2, 1, 3, 1, 1, 2, 1 };
    const int firstExtras[10] = { 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 };
    std::string page = R"({"code":200,"msg":"ok","body":[)";
    for (int i = 0; i < 10; ++i) {
        std::string details;
        for (int d = 0; d < items[i]; ++d) {
            details += d ? "," : "";
            details
                += R"({"time":"0)" + std::to_string(d) + R"(:00","title":"环节)" + std::to_string(d) + "\"";
            for (int e = 0; e < firstExtras[i] + d; ++e)
                details += std::string(",\"") + extras[e] + "\":\"" + std::to_string(e) + "\"";
            details += "}";
        }
        page += i ? "," : "";
        page += R"({"_id":"a)" + std::to_string(i) + R"(","title":"年度会员大会","details":[)" + details
            + R"(],"location":"会馆)" + std::to_string(i) + R"(","tag":"tag)" + std::to_string(i)
            + R"(","beginDate":)" + std::to_string(1400000000000 + i) + "}";
    }
    page += "]}";
    auto parsed = NSJSONSerialization::JSONObjectWithString(page);
    ASSERT_TRUE(parsed.ok());
    const Value& body = (*parsed)["body"];
    ASSERT_EQ(body.count(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Value& record = body[i];
        EXPECT_EQ(record.count(), 6u);
        EXPECT_EQ(record["_id"], Value("a" + std::to_string(i)));
        EXPECT_EQ(record["title"], Value("年度会员大会"));
        EXPECT_EQ(record["location"], Value("会馆" + std::to_string(i)));
        EXPECT_EQ(record["tag"], Value("tag" + std::to_string(i)));
        EXPECT_EQ(record["beginDate"], Value(int64_t(1400000000000 + int64_t(i))));
        EXPECT_EQ(record["details"].count(), size_t(items[i]));
    }
}

namespace {

// Bytes the heap has handed out and not yet taken back, whichever allocator the build runs on.
size_t heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace

// The threads that read replies live on: after a reply larger than the readers keep buffers for
// (or a broken one) and its value are gone, what the reader keeps is bounded (its own buffers and
// the values' spare chunks, 64 MiB at most), not a multiple of the largest reply it met.
TEST(NSJSONSerialization, AThreadGivesBackWhatALargeReplyTook)
{
    std::string large = "[";
    for (int i = 0; large.size() < (size_t(20) << 20); ++i)
        large += "{\"id\":" + std::to_string(i) + ",\"name\":\"会员" + std::to_string(i)
            + "\",\"tags\":[1,2,3]},";
    large.back() = ']';
    std::string broken = large.substr(0, large.size() - 1);
    const std::pair<const char*, const std::string*> replies[]
        = { { "a 20 MiB reply", &large }, { "a 20 MiB reply cut short", &broken } };
    for (const auto& [name, text] : replies) {
        size_t kept = 0;
        std::thread reader([&, text = text] {
            (void)NSJSONSerialization::JSONObjectWithString("{\"warm\":1}");
            size_t before = heapBytesInUse();
            {
                auto value = NSJSONSerialization::JSONObjectWithString(*text);
                EXPECT_EQ(value.ok(), text == &large) << name;
            }
            size_t after = heapBytesInUse();
            kept = after > before ? after - before : 0;
        });
        reader.join();
        EXPECT_LT(kept, size_t(96) << 20) << name;
    }
}

// Replies too large for a thread's own parser, read on several threads at once, each read whole
// (they share one spare parser, which only one of them holds at a time).
TEST(NSJSONSerialization, LargeRepliesOnSeveralThreads)
{
    std::string text = "[";
    for (int i = 0; text.size() < (size_t(3) << 19); ++i)
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"会员\"},";
    text.back() = ']';
    auto expected = NSJSONSerialization::JSONObjectWithString(text);
    ASSERT_TRUE(expected.ok());
    std::atomic<int> equal { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 3; ++n) {
                auto value = NSJSONSerialization::JSONObjectWithString(text);
                equal += value.ok() && *value == *expected ? 1 : 0;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(equal.load(), 12);
}

// What the readers keep between replies is bounded in bytes, not in documents or threads: threads
// that each read a reply and live on, as the reply threads do, keep their parsers and scratch
// lists within one budget for all of them (32 MiB), the values' spare chunks within theirs
// (64 MiB), and a reply of 15 MiB leaves no parser of its size behind.
TEST(NSJSONSerialization, WhatTheReadersKeepBetweenRepliesIsBoundedInBytes)
{
    constexpr size_t kKeptAtMost = (size_t(32) << 20) + (size_t(64) << 20) + (size_t(1) << 20); // and a little
    auto records = [](size_t bytes) {
        std::string text = "[";
        for (int i = 0; text.size() < bytes; ++i)
            text += "{\"id\":" + std::to_string(i) + ",\"name\":\"会员" + std::to_string(i) + "\",\"tags\":[1,2,3]},";
        text.back() = ']';
        return text;
    };
    std::string wide = "{";
    for (int i = 0; i < 16000; ++i)
        wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide.back() = '}';
    const struct {
        const char* name;
        int threads;
        std::string reply;
    } cases[] = {
        { "eight readers of a mebibyte", 8, records((size_t(1) << 20) - 4096) },
        { "two hundred readers of an object of 16,000 keys", 200, wide },
        { "a reply of 15 MiB", 1, records(size_t(15) << 20) },
    };
    size_t before = heapBytesInUse();
    for (const auto& [name, threads, reply] : cases) {
        std::mutex lock;
        std::condition_variable changed;
        int read = 0;
        bool done = false;
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&] {
                EXPECT_TRUE(NSJSONSerialization::JSONObjectWithString(reply).ok()) << name;
                std::unique_lock guard(lock);
                ++read;
                changed.notify_all();
                changed.wait(guard, [&] { return done; }); // alive, as the reply threads stay
            });
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return read == threads; });
        size_t now = heapBytesInUse();
        EXPECT_LT(now - std::min(before, now), kKeptAtMost) << name;
        done = true;
        changed.notify_all();
        guard.unlock();
        for (auto& thread : readers)
            thread.join();
    }
}
