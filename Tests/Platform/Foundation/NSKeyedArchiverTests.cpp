#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>
#include <limits>
#include <plist/plist.h>

namespace {

Value uid(int64_t n) { return Value::makeDictionary({ { "CF$UID", n } }); }

// Hand-built archives in the platform's layout for the reader's tests: {"CF$UID": n} is a
// reference, as the platform's XML shows them; the binary form makes it a UID.
plist_t node(const Value& v, bool xml = false)
{
    if (!xml && v.isDictionary() && v.count() == 1 && v["CF$UID"].isInteger())
        return plist_new_uid(uint64_t(v["CF$UID"].intValue()));
    switch (v.kind()) {
    case Value::Kind::Boolean: return plist_new_bool(*v.boolean());
    case Value::Kind::Integer: return plist_new_uint(uint64_t(*v.integer()));
    case Value::Kind::Real: return plist_new_real(*v.real());
    case Value::Kind::String: return plist_new_string(v.string()->c_str());
    case Value::Kind::Data: return plist_new_data(reinterpret_cast<const char*>(v.data()->bytes()), v.data()->length());
    case Value::Kind::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.array())
            plist_array_append_item(a, node(item, xml));
        return a;
    }
    case Value::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : *v.dictionary())
            plist_dict_set_item(d, key.c_str(), node(item, xml));
        return d;
    }
    default: return plist_new_string("?");
    }
}

Data archive(Value objects, Value top = Value::makeDictionary({ { "root", uid(1) } }), Value archiver = "NSKeyedArchiver",
    bool xml = false)
{
    Value plist = Value::makeDictionary(
        { { "$archiver", archiver }, { "$version", 100000 }, { "$objects", objects }, { "$top", top } });
    plist_t root = node(plist, xml);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    Data out(bytes, length);
    if (xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

Data xmlArchive(Value objects, Value top = Value::makeDictionary({ { "root", uid(1) } }))
{
    return archive(std::move(objects), std::move(top), "NSKeyedArchiver", true);
}

Value arrayRecord() { return Value::makeDictionary({ { "$classname", "NSMutableArray" },
    { "$classes", Value::makeArray({ "NSMutableArray", "NSArray", "NSObject" }) } }); }

} // namespace

TEST(NSKeyedArchiver, RoundTripsTheValuesTheSystemArchives)
{
    const Value cases[] = {
        Value::makeArray({ "足球", "围棋", "读书" }),
        Value::makeDictionary({ { "name", "张三" }, { "age", 30 }, { "score", 4.5 }, { "vip", true },
            { "tags", Value::makeArray({ "a", "a" }) }, { "photo", Data::fromString("\x89PNG") },
            { "joined", Date { 1400000000.5 } }, { "nothing", nullptr }, { "nested", Value::makeDictionary() } }),
        Value::makeArray(), Value("just text"), Value(7), Value(Date { 0 }),
    };
    for (const auto& v : cases) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(v);
        ASSERT_TRUE(data.ok());
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(*back, v);
    }
}

TEST(NSKeyedArchiver, WritesThePlatformLayout)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value::makeArray({ "x", "y" }));
    ASSERT_TRUE(data.ok());
    NSPropertyListFormat format {};
    auto plist = NSPropertyListSerialization::propertyListWithData(*data, &format);
    ASSERT_TRUE(plist.ok());
    EXPECT_EQ(format, NSPropertyListFormat::Binary);
    EXPECT_EQ(*plist,
        Value::makeDictionary({ { "$archiver", "NSKeyedArchiver" }, { "$version", 100000 },
            { "$top", Value::makeDictionary({ { "root", uid(1) } }) },
            { "$objects",
                Value::makeArray({ "$null",
                    Value::makeDictionary({ { "$class", uid(4) }, { "NS.objects", Value::makeArray({ uid(2), uid(3) }) } }),
                    "x", "y",
                    Value::makeDictionary({ { "$classname", "NSArray" },
                        { "$classes", Value::makeArray({ "NSArray", "NSObject" }) } }) }) } }));

    auto dict = NSKeyedArchiver::archivedDataWithRootObject(
        Value::makeDictionary({ { "when", Date { Date::referenceDateOffset + 1.5 } } }));
    ASSERT_TRUE(dict.ok());
    auto dictPlist = NSPropertyListSerialization::propertyListWithData(*dict);
    ASSERT_TRUE(dictPlist.ok());
    const Value& objects = (*dictPlist)["$objects"];
    EXPECT_EQ(objects[1]["NS.keys"], Value::makeArray({ uid(2) }));
    EXPECT_EQ(objects[1]["NS.objects"], Value::makeArray({ uid(3) }));
    EXPECT_EQ(objects[3]["NS.time"], Value(1.5));
    EXPECT_EQ(objects[objects[3]["$class"]["CF$UID"].intValue()]["$classname"], Value("NSDate"));
}

TEST(NSKeyedArchiver, NilRootAndUnarchivableValues)
{
    auto nilRoot = NSKeyedArchiver::archivedDataWithRootObject(Value());
    ASSERT_TRUE(nilRoot.ok());
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*nilRoot);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->isMissing());

    Value withMissing;
    withMissing.append(Value());
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(withMissing).ok());
    // A date of no time, or at an infinity, is refused as a property list refuses it.
    for (double time : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(Value::makeArray({ Value(Date { time }) })).ok()) << time;
    // A NUL inside a string would be cut short by the writer and malformed UTF-8 makes an
    // unreadable list: refused, not truncated, wherever they stand (after plain ASCII too), as a
    // value and as a key.
    const std::string ascii(40, 'a');
    struct Case {
        std::string text;
        bool writable;
    };
    const Case cases[] = {
        { "", true },
        { ascii, true },
        { ascii + "足球😀", true },
        { "\x7F" + ascii, true },
        { std::string("a\0b", 3), false },
        { std::string(1, '\0'), false },
        { ascii + std::string(1, '\0'), false },
        { "足" + std::string(1, '\0') + "b", false },
        { ascii + "\x80", false },
        { ascii + "\xE8\xB6", false },
        { ascii + "\xC0\xAF", false },
        { ascii + "\xFF" + ascii, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSKeyedArchiver::archivedDataWithRootObject(Value::makeArray({ c.text })).ok(), c.writable) << c.text;
        EXPECT_EQ(NSKeyedArchiver::archivedDataWithRootObject(Value::makeDictionary({ { c.text, 1 } })).ok(), c.writable) << c.text;
    }
}

TEST(NSKeyedUnarchiver, ReadsMutableClassesAndPlatformRecords)
{
    Value objects = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3), uid(4), uid(6), uid(0) }) } }),
        arrayRecord(),
        Value::makeDictionary({ { "$class", uid(5) }, { "NS.string", "可变" } }),
        Value::makeDictionary({ { "$class", uid(7) }, { "NS.data", Data::fromString("ab") } }),
        Value::makeDictionary({ { "$classname", "NSMutableString" }, { "$classes", Value::makeArray({ "NSMutableString", "NSString", "NSObject" }) } }),
        int64_t(-5),
        Value::makeDictionary({ { "$classname", "NSMutableData" }, { "$classes", Value::makeArray({ "NSMutableData", "NSData", "NSObject" }) } }) });
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(archive(objects));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, Value::makeArray({ "可变", Data::fromString("ab"), -5, nullptr }));
}

TEST(NSKeyedUnarchiver, CorruptForeignAndCyclicInputAreErrors)
{
    auto selfArray = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(1) }) } }), arrayRecord() });
    auto mutualArrays = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3) }) } }), arrayRecord(),
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(1) }) } }) });
    // Each level refers twice to the next: 2^40 leaves once expanded.
    Value doubling = Value::makeArray({ "$null" });
    for (int i = 1; i <= 40; ++i)
        doubling.append(Value::makeDictionary({ { "$class", uid(41) }, { "NS.objects", Value::makeArray({ uid(i + 1), uid(i + 1) }) } }));
    doubling.append(arrayRecord());
    (*doubling.array())[40] = Value::makeDictionary({ { "$class", uid(41) }, { "NS.objects", Value::makeArray({ uid(0) }) } });
    auto foreignClass = Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(2) } }),
        Value::makeDictionary({ { "$classname", "TRUser" }, { "$classes", Value::makeArray({ "TRUser", "NSObject" }) } }) });
    auto outOfRange = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(99) }) } }), arrayRecord() });
    auto classOutOfRange = Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(7) } }) });
    auto notAReference = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ 1 }) } }), arrayRecord() });
    auto unevenDictionary = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(3) }, { "NS.keys", Value::makeArray({ uid(2) }) }, { "NS.objects", Value::makeArray() } }),
        "k", Value::makeDictionary({ { "$classname", "NSDictionary" }, { "$classes", Value::makeArray({ "NSDictionary" }) } }) });
    // A date whose time is no number: it could never read back equal to itself.
    auto dateAt = [](double time) {
        return Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(2) }, { "NS.time", time } }),
            Value::makeDictionary({ { "$classname", "NSDate" }, { "$classes", Value::makeArray({ "NSDate", "NSObject" }) } }) });
    };

    // A reference in the XML form that is not one: a negative or textual index, an extra key.
    auto badXMLReference = [&](Value ref) {
        return xmlArchive(Value::makeArray({ "$null",
            Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ ref }) } }), arrayRecord(), "x" }));
    };

    struct Case {
        const char* name;
        Data data;
    } cases[] = {
        { "empty", Data() },
        { "xml negative reference", badXMLReference(uid(-1)) },
        { "xml textual reference", badXMLReference(Value::makeDictionary({ { "CF$UID", "3" } })) },
        { "xml reference with another key", badXMLReference(Value::makeDictionary({ { "CF$UID", 3 }, { "x", 1 } })) },
        { "xml reference beyond 32 bits", badXMLReference(uid(int64_t(1) << 32 | 3)) },
        { "xml root not a reference", xmlArchive(Value::makeArray({ "$null", "x" }), Value::makeDictionary({ { "root", 1 } })) },
        { "text", Data::fromString("not an archive") },
        { "plain plist", *NSPropertyListSerialization::dataWithPropertyList(Value::makeArray({ 1 }), NSPropertyListFormat::Binary) },
        { "other archiver", archive(Value::makeArray({ "$null", "x" }), Value::makeDictionary({ { "root", uid(1) } }), "Other") },
        { "no root", archive(Value::makeArray({ "$null", "x" }), Value::makeDictionary()) },
        { "root out of range", archive(Value::makeArray({ "$null" }), Value::makeDictionary({ { "root", uid(5) } })) },
        { "self-containing array", archive(selfArray) },
        { "mutual arrays", archive(mutualArrays) },
        { "exponential sharing", archive(doubling) },
        { "foreign class", archive(foreignClass) },
        { "reference out of range", archive(outOfRange) },
        { "class out of range", archive(classOutOfRange) },
        { "element not a reference", archive(notAReference) },
        { "uneven dictionary", archive(unevenDictionary) },
        { "date of no time", archive(dateAt(std::numeric_limits<double>::quiet_NaN())) },
        { "date at infinity", archive(dateAt(-std::numeric_limits<double>::infinity())) },
    };
    for (const auto& c : cases) {
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(c.data);
        ASSERT_FALSE(back.ok()) << c.name;
        EXPECT_EQ(back.error().domain, NSCocoaErrorDomain) << c.name;
    }
    // The same guards hold for the XML form of every archive above.
    struct XMLCase {
        const char* name;
        Value objects;
        Value top = Value::makeDictionary({ { "root", uid(1) } });
    } xmlCases[] = {
        { "no root", Value::makeArray({ "$null", "x" }), Value::makeDictionary() },
        { "root out of range", Value::makeArray({ "$null" }), Value::makeDictionary({ { "root", uid(5) } }) },
        { "self-containing array", selfArray },
        { "mutual arrays", mutualArrays },
        { "exponential sharing", doubling },
        { "foreign class", foreignClass },
        { "reference out of range", outOfRange },
        { "class out of range", classOutOfRange },
        { "element not a reference", notAReference },
        { "uneven dictionary", unevenDictionary },
    };
    for (const auto& c : xmlCases) {
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(c.objects, c.top));
        ASSERT_FALSE(back.ok()) << c.name;
        EXPECT_EQ(back.error().domain, NSCocoaErrorDomain) << c.name;
    }
}

// The XML form as the platform writes it: references are {"CF$UID": n} dictionaries.
TEST(NSKeyedUnarchiver, ReadsTheXMLForm)
{
    const char* arrayWithRepeatedString = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>$archiver</key>
	<string>NSKeyedArchiver</string>
	<key>$objects</key>
	<array>
		<string>$null</string>
		<dict>
			<key>$class</key>
			<dict>
				<key>CF$UID</key>
				<integer>3</integer>
			</dict>
			<key>NS.objects</key>
			<array>
				<dict>
					<key>CF$UID</key>
					<integer>2</integer>
				</dict>
				<dict>
					<key>CF$UID</key>
					<integer>2</integer>
				</dict>
				<dict>
					<key>CF$UID</key>
					<integer>0</integer>
				</dict>
			</array>
		</dict>
		<string>会员</string>
		<dict>
			<key>$classes</key>
			<array>
				<string>NSArray</string>
				<string>NSObject</string>
			</array>
			<key>$classname</key>
			<string>NSArray</string>
		</dict>
	</array>
	<key>$top</key>
	<dict>
		<key>root</key>
		<dict>
			<key>CF$UID</key>
			<integer>1</integer>
		</dict>
	</dict>
	<key>$version</key>
	<integer>100000</integer>
</dict>
</plist>
)";
    auto array = NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(arrayWithRepeatedString));
    ASSERT_TRUE(array.ok()) << array.error().description();
    EXPECT_EQ(*array, Value::makeArray({ "会员", "会员", nullptr }));

    Value dictionary = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(6) }, { "NS.keys", Value::makeArray({ uid(2), uid(3) }) },
            { "NS.objects", Value::makeArray({ uid(4), uid(5) }) } }),
        "name", "count", "张伟", int64_t(3),
        Value::makeDictionary({ { "$classname", "NSDictionary" }, { "$classes", Value::makeArray({ "NSDictionary", "NSObject" }) } }) });
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(xmlArchive(dictionary));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, Value::makeDictionary({ { "name", "张伟" }, { "count", 3 } }));

    // The writer's own archive, rewritten as XML text, reads back the same.
    Value record = Value::makeDictionary({ { "tags", Value::makeArray({ "a", "a" }) }, { "n", 1.5 } });
    auto binary = NSKeyedArchiver::archivedDataWithRootObject(record);
    ASSERT_TRUE(binary.ok());
    plist_t parsedArchive = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(binary->bytes()), uint32_t(binary->length()), &parsedArchive);
    ASSERT_NE(parsedArchive, nullptr);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(parsedArchive, &text, &length);
    Data xmlText(text, length);
    plist_to_xml_free(text);
    plist_free(parsedArchive);
    ASSERT_NE(xmlText.stringView().find("CF$UID"), std::string_view::npos);
    auto rewritten = NSKeyedUnarchiver::unarchiveObjectWithData(xmlText);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error().description();
    EXPECT_EQ(*rewritten, record);

    auto nilRoot = NSKeyedUnarchiver::unarchiveObjectWithData(
        xmlArchive(Value::makeArray({ "$null" }), Value::makeDictionary({ { "root", uid(0) } })));
    ASSERT_TRUE(nilRoot.ok());
    EXPECT_TRUE(nilRoot->isMissing());
}

TEST(NSKeyedUnarchiver, SharedObjectsWithinBoundsAreExpanded)
{
    auto shared = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3), uid(3) }) } }), arrayRecord(),
        "same" });
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(archive(shared));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, Value::makeArray({ "same", "same" }));
}
