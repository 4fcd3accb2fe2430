#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Value sample()
{
    return Value::makeDictionary({ { "TRUserIDKey", "5f3a9c" }, { "name", "王五 <&> \"quoted\"" },
        { "n", 42 }, { "neg", -3 }, { "max", std::numeric_limits<int64_t>::max() },
        { "min", std::numeric_limits<int64_t>::min() }, { "r", 2.5 }, { "third", 1.0 / 3 }, { "yes", true },
        { "no", false }, { "data", Data::fromString(std::string("\0\x01\xff", 3)) }, { "empty", "" },
        { "when", Date { 1700000000.25 } }, { "list", Value::makeArray({ 1, "two", Value::makeArray() }) },
        { "group", Value::makeDictionary({ { "a", Value::makeDictionary() } }) } });
}

} // namespace

TEST(NSPropertyListSerialization, BothFormatsRoundTripEveryKind)
{
    for (auto format : { NSPropertyListFormat::XML, NSPropertyListFormat::Binary }) {
        auto data = NSPropertyListSerialization::dataWithPropertyList(sample(), format);
        ASSERT_TRUE(data.ok());
        NSPropertyListFormat found {};
        auto back = NSPropertyListSerialization::propertyListWithData(*data, &found);
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(found, format);
        Value expected = sample();
        if (format == NSPropertyListFormat::XML)
            expected.set("when", Date { 1700000000 }); // XML dates keep whole seconds
        EXPECT_EQ(*back, expected) << data->toString();
    }
}

TEST(NSPropertyListSerialization, BinaryHasThePlatformMagicAndXMLIsAPlist)
{
    auto binary = NSPropertyListSerialization::dataWithPropertyList(
        Value::makeArray({ 1 }), NSPropertyListFormat::Binary);
    ASSERT_TRUE(binary.ok());
    EXPECT_EQ(binary->stringView().substr(0, 8), "bplist00");
    auto xml = NSPropertyListSerialization::dataWithPropertyList(
        Value::makeArray({ 1 }), NSPropertyListFormat::XML);
    ASSERT_TRUE(xml.ok());
    EXPECT_NE(xml->toString().find("<plist version=\"1.0\">"), std::string::npos);
    EXPECT_NE(xml->toString().find("<integer>1</integer>"), std::string::npos);
}

TEST(NSPropertyListSerialization, ReadsHandWrittenXML)
{
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>group</key><array><string>朋友</string><string>同事</string></array>
<key>loginMark</key><true/><key>count</key><integer>-12</integer><key>ratio</key><real>0.5</real>
<key>date</key><date>2001-01-01T00:00:10Z</date><key>blob</key><data>AAEC</data></dict></plist>)";
    auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(text));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back,
        Value::makeDictionary({ { "group", Value::makeArray({ "朋友", "同事" }) }, { "loginMark", true },
            { "count", -12 }, { "ratio", 0.5 }, { "date", Date { Date::referenceDateOffset + 10 } },
            { "blob", Data(std::vector<uint8_t> { 0, 1, 2 }) } }));
}

TEST(NSPropertyListSerialization, CorruptInputIsAnError)
{
    auto good = NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListFormat::Binary);
    ASSERT_TRUE(good.ok());
    std::string truncated = good->toString().substr(0, good->length() / 2);
    std::string badTrailer = good->toString();
    for (size_t i = badTrailer.size() - 26; i < badTrailer.size(); ++i)
        badTrailer[i] = '\xff';
    // {"a\0b": 1} with a UTF-16 key: libplist would abort reading such a key back, so it must be refused
    // first.
    std::string nulKey("bplist00\xD1\x01\x02\x63\0a\0\0\0b\x10\x01\x08\x0B\x12", 23);
    nulKey += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(16, '\0');
    nulKey.back() = 20;
    const std::string cases[] = { "", "hello", "bplist00", "bplist00\xff\xff\xff", truncated, badTrailer,
        nulKey, "<plist><dict><key>a</key></plist>",
        "<?xml version=\"1.0\"?><plist><array><integer>1</array>" };
    for (const auto& bytes : cases) {
        auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes));
        ASSERT_FALSE(back.ok()) << bytes.substr(0, 30);
        EXPECT_EQ(back.error().domain, NSCocoaErrorDomain);
        EXPECT_EQ(back.error().code, 3840);
    }
}

TEST(NSPropertyListSerialization, ValuesAPlistCannotHoldAreWriteErrors)
{
    const Value cases[] = { Value(), Value::null(), Value::makeArray({ nullptr }),
        Value::makeDictionary({ { "d", Date { std::nan("") } } }), Value(std::string("a\0b", 3)),
        Value::makeDictionary({ { std::string("k\0", 2), 1 } }), Value::makeDictionary({ { "\xa6", 1 } }),
        Value::makeArray({ "ok", "\xff\xfe" }) };
    for (const auto& v : cases) {
        auto data = NSPropertyListSerialization::dataWithPropertyList(v, NSPropertyListFormat::Binary);
        ASSERT_FALSE(data.ok()) << v.description();
        EXPECT_EQ(data.error().code, 3852);
    }
}
