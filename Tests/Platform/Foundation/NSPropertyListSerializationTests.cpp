/*
 * Checks that property lists survive writing and reading in the XML and binary formats, and that
 * what cannot be read or written is reported. Most tests build a Value, pass it to
 * dataWithPropertyList, give the bytes to propertyListWithData and compare the result with the
 * start. Others feed in hand-made bytes, so the reader is tested without leaning on the writer.
 * Failures come back in the result, with code 3840 for reading and 3852 for writing, so each test
 * checks ok() before it uses the value or the error.
 */
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Builds one dictionary with every kind of value the round trip must keep, including both ends of
// the int64 range, empty containers and an empty string. The name holds characters that XML must
// escape, and 1.0 / 3 has no short decimal form, so it tests how many digits the XML writer keeps.
// The data bytes pass an explicit length of 3 because they begin with a NUL.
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
        // Passing found makes the reader report which format it recognised from the bytes; it is
        // not told in advance.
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
    // The text is searched directly because a round trip alone would also succeed with a private
    // format that only this reader understands.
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
    // The date is ten seconds after the start of 2001, hence the reference offset plus 10. The
    // base64 text AAEC decodes to the bytes 0, 1, 2.
    EXPECT_EQ(*back,
        Value::makeDictionary({ { "group", Value::makeArray({ "朋友", "同事" }) }, { "loginMark", true },
            { "count", -12 }, { "ratio", 0.5 }, { "date", Date { Date::referenceDateOffset + 10 } },
            { "blob", Data(std::vector<uint8_t> { 0, 1, 2 }) } }));
}

TEST(NSPropertyListSerialization, CorruptInputIsAnError)
{
    auto good = NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListFormat::Binary);
    ASSERT_TRUE(good.ok());
    // A binary list keeps its trailer in the last 32 bytes, so cutting the data in half removes it
    // along with later objects.
    std::string truncated = good->toString().substr(0, good->length() / 2);
    std::string badTrailer = good->toString();
    // The last 26 bytes of the trailer are two one-byte sizes and three eight-byte fields: object
    // count, top object and offset table position. Setting them all to 0xff makes each one
    // impossible for data of this length.
    for (size_t i = badTrailer.size() - 26; i < badTrailer.size(); ++i)
        badTrailer[i] = '\xff';
    // {"a\0b": 1} with a UTF-16 key: libplist would abort reading such a key back, so it must be refused
    // first.
    std::string nulKey("bplist00\xD1\x01\x02\x63\0a\0\0\0b\x10\x01\x08\x0B\x12", 23);
    nulKey += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(16, '\0');
    // The offset table starts at byte 20: 8 for the header, 3 for the dictionary, 7 for the key
    // and 2 for the integer. The three one-byte offsets before the trailer point to 8, 11 and 18.
    nulKey.back() = 20;
    const std::string cases[] = { "", "hello", "bplist00", "bplist00\xff\xff\xff", truncated, badTrailer,
        nulKey, "<plist><dict><key>a</key></plist>",
        "<?xml version=\"1.0\"?><plist><array><integer>1</array>" };
    for (const auto& bytes : cases) {
        auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes));
        // Stops the test here, since the lines below ask for an error that a successful result
        // would not have.
        ASSERT_FALSE(back.ok()) << bytes.substr(0, 30);
        EXPECT_EQ(back.error().domain, NSCocoaErrorDomain);
        EXPECT_EQ(back.error().code, 3840);
    }
}

TEST(NSPropertyListSerialization, ValuesAPlistCannotHoldAreWriteErrors)
{
    // Covers an unset value and a null at the top, a null inside an array, a date that is not a
    // number, a key with a NUL, and a key and a string that are not valid UTF-8. In the last row
    // one bad element fails the whole array although "ok" is fine.
    const Value cases[] = { Value(), Value::null(), Value::makeArray({ nullptr }),
        Value::makeDictionary({ { "d", Date { std::nan("") } } }),
        Value::makeDictionary({ { std::string("k\0", 2), 1 } }), Value::makeDictionary({ { "\xa6", 1 } }),
        Value::makeArray({ "ok", "\xff\xfe" }) };
    for (const auto& v : cases) {
        auto data = NSPropertyListSerialization::dataWithPropertyList(v, NSPropertyListFormat::Binary);
        ASSERT_FALSE(data.ok()) << v.description();
        EXPECT_EQ(data.error().code, 3852);
    }
}

// Several entries of a binary list's offset table may name one object (a writer that shares equal
// objects that way): each reads as that object, a date as its date.
TEST(NSPropertyListSerialization, BinaryObjectsNamedTwiceReadAlike)
{
    // Writes the low size bytes of v with the most significant first, the byte order of binary
    // lists: big(0x4F1A, 2) gives 4F 1A.
    auto big = [](uint64_t v, int size) {
        std::string out;
        for (int i = size - 1; i >= 0; --i)
            out += char(uint8_t(v >> (8 * i)));
        return out;
    };
    // A quarter second is exact in binary, so adding the reference offset later loses nothing and
    // the dates can be compared for equality.
    double seconds = 1e9 + 0.25; // since 2001
    uint64_t bits;
    // Copies the double's bit pattern into an integer, so that big can write it out byte by byte
    // without an invalid pointer cast.
    std::memcpy(&bits, &seconds, sizeof bits);
    // Objects: 0 [1, 2, 3, 4, 5]; 1 and 2 one date; 3 and 4 one string; 5 [] (also named by 6).
    std::string bytes = "bplist00";
    // Entry i is where object i starts. Pushing the same size twice before appending bytes makes
    // two object numbers share one encoding. The entries come out as 8, 15, 15, 24, 24, 29, 29.
    std::vector<uint64_t> offsets;
    offsets.push_back(bytes.size());
    bytes += "\xA6\x01\x02\x03\x04\x05\x06";
    offsets.push_back(bytes.size());
    offsets.push_back(bytes.size());
    bytes += "\x33" + big(bits, 8);
    offsets.push_back(bytes.size());
    offsets.push_back(bytes.size());
    bytes += "\x62" + big(0x4F1A, 2) + big(0x0058, 2); // "会X"... as UTF-16
    offsets.push_back(bytes.size());
    offsets.push_back(bytes.size());
    bytes += "\xA0";
    // The table begins at byte 30, right after the last object. Its entries fit in one byte each,
    // as the largest is 29, and the trailer has to declare that same width.
    uint64_t table = bytes.size();
    for (uint64_t offset : offsets)
        bytes += char(offset);
    // Six unused bytes, then one-byte offsets and one-byte references, 7 objects, object 0 on top,
    // and the table position.
    bytes += std::string(6, '\0') + "\x01\x01" + big(offsets.size(), 8) + big(0, 8) + big(table, 8);
    auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes));
    ASSERT_TRUE(back.ok()) << back.error().description();
    Value date = Date { Date::referenceDateOffset + seconds };
    // The UTF-8 form of the two UTF-16 units written above, U+4F1A and X.
    std::string text = "\xE4\xBC\x9A"
                       "X";
    EXPECT_EQ(*back, Value::makeArray({ date, date, text, text, Value::makeArray(), Value::makeArray() }));
}

// Integers from 2^63 to 2^64 - 1 (as Python's plistlib writes them) read as their value and are
// written back as such; the signed ones around them stay signed.
TEST(NSPropertyListSerialization, IntegersBeyondTheSignedRangeReadAsTheirValue)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "\t<key>a</key>\n\t<integer>18446744073709551615</integer>\n"
                      "\t<key>b</key>\n\t<integer>9223372036854775808</integer>\n"
                      "\t<key>c</key>\n\t<integer>-1</integer>\n"
                      "\t<key>d</key>\n\t<integer>-9223372036854775808</integer>\n"
                      "\t<key>e</key>\n\t<integer>9223372036854775807</integer>\n</dict>\n</plist>\n";
    std::string binary = bytesFromHex("62706c6973743030d50102030405060708090a51615162516351645165140000000000"
                                      "000000ffffffffffffffff1400000000000000"
                                      "00800000000000000013ffffffffffffffff138000000000000000137fffffffffffff"
                                      "ff08131517191b1d2e3f48510000000000000101"
                                      "000000000000000b0000000000000000000000000000005a");
    // The values are paired to expose a lost sign: a and c have the same 64 bits, all ones, while
    // b and d both have only the top bit set. A reader that kept just the bits would confuse them.
    Value expected = Value::makeDictionary(
        { { "a", Value::unsignedInteger(UINT64_MAX) }, { "b", Value::unsignedInteger(uint64_t(1) << 63) },
            { "c", -1 }, { "d", INT64_MIN }, { "e", INT64_MAX } });
    // Both inputs hold the same five entries, so one expected value serves for the two.
    for (const auto& bytes : { xml, binary }) {
        auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes));
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(*back, expected);
        EXPECT_EQ((*back)["a"].description(), "18446744073709551615");
        EXPECT_NE((*back)["a"], Value(-1));
        // 2^63 is exact as a double; read as a signed integer it would come out negative.
        EXPECT_EQ((*back)["b"].doubleValue(), 9223372036854775808.0);
        // Writes the value in both formats whichever one it was read from, so the large integers
        // must also survive a change of format.
        for (auto format : { NSPropertyListFormat::XML, NSPropertyListFormat::Binary }) {
            auto written = NSPropertyListSerialization::dataWithPropertyList(*back, format);
            ASSERT_TRUE(written.ok()) << written.error().description();
            auto again = NSPropertyListSerialization::propertyListWithData(*written);
            ASSERT_TRUE(again.ok()) << again.error().description();
            EXPECT_EQ(*again, expected) << written->toString();
        }
    }
    // Looks at the written digits themselves, since a writer and reader that made matching
    // mistakes would still pass the round trip.
    auto text = NSPropertyListSerialization::dataWithPropertyList(expected, NSPropertyListFormat::XML);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->toString().find("<integer>18446744073709551615</integer>"), std::string::npos)
        << text->toString();
    EXPECT_NE(text->toString().find("<integer>-9223372036854775808</integer>"), std::string::npos)
        << text->toString();
}

// XML holds no NUL and no control character but tab, line feed and carriage return: a string or
// key with another is a write error, a carriage return is kept (as a reference), and the binary
// format holds them all. A negative zero keeps its sign in both.
TEST(NSPropertyListSerialization, ControlCharactersAndNegativeZeroInBothFormats)
{
    for (int c = 0; c < 0x20; ++c) {
        SCOPED_TRACE(c);
        // The count-and-character constructor keeps a NUL as a real character, so for c = 0 the
        // text is still three characters long.
        std::string text = "a" + std::string(1, char(c)) + "b";
        bool xmlHolds = c == '\t' || c == '\n' || c == '\r';
        Value asString = Value::makeArray({ text });
        Value asKey = Value::makeDictionary({ { text, 1 } });
        for (const Value& list : { asString, asKey }) {
            bool key = list.isDictionary();
            auto xml = NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListFormat::XML);
            // For XML the second condition changes nothing, as xmlHolds is already false for NUL.
            // It is written the same way as the binary check below, where it does decide.
            ASSERT_EQ(xml.ok(), xmlHolds && !(key && c == 0)) << (key ? "key" : "string");
            if (xml.ok()) {
                auto back = NSPropertyListSerialization::propertyListWithData(*xml);
                ASSERT_TRUE(back.ok()) << back.error().description();
                EXPECT_EQ(*back, list) << xml->toString();
            } else
                EXPECT_EQ(xml.error().code, 3852);
            auto binary
                = NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListFormat::Binary);
            // Of the 64 combinations of character and position, binary refuses just one, a NUL in
            // a key; a NUL in a string value is kept.
            ASSERT_EQ(binary.ok(), !(key && c == 0)) << (key ? "key" : "string");
            if (binary.ok()) {
                auto back = NSPropertyListSerialization::propertyListWithData(*binary);
                ASSERT_TRUE(back.ok()) << back.error().description();
                EXPECT_EQ(*back, list);
            }
        }
    }
    Value zeros = Value::makeArray({ 0.0, -0.0, Value::makeDictionary({ { "z", -0.0 } }) });
    for (auto format : { NSPropertyListFormat::XML, NSPropertyListFormat::Binary }) {
        auto written = NSPropertyListSerialization::dataWithPropertyList(zeros, format);
        ASSERT_TRUE(written.ok());
        auto back = NSPropertyListSerialization::propertyListWithData(*written);
        ASSERT_TRUE(back.ok());
        // Zero and negative zero compare equal, so an equality check could not notice a lost sign;
        // signbit can. The size_t cast selects the array index, as a bare 0 could also convert to
        // a pointer for lookup by key.
        EXPECT_FALSE(std::signbit((*back)[size_t(0)].doubleValue())) << written->toString();
        EXPECT_TRUE(std::signbit((*back)[size_t(1)].doubleValue())) << written->toString();
        EXPECT_TRUE(std::signbit((*back)[size_t(2)]["z"].doubleValue())) << written->toString();
    }
}
