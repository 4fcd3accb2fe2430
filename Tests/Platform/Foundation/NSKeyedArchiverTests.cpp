/*
 * Checks keyed archiving from both ends: values go through NSKeyedArchiver and back through
 * NSKeyedUnarchiver, and hand-built archives go to the reader alone. The hand-built ones start as
 * a Value list of objects, which archive() wraps in the outer dictionary and node() turns into a
 * libplist tree, written as binary or XML. Objects refer to one another by their position in that
 * list, so inserting or moving an entry means renumbering the uid() calls that point past it. The
 * tests share no state, and a failed read has to show up as an error result rather than a wrong
 * value.
 */
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"
#include "Tests/Support/ThreadClock.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <plist/plist.h>

namespace {

// Takes a signed 64-bit index so that tests can also write references that cannot be valid, such
// as -1 or one beyond 32 bits.
Value uid(int64_t n) { return Value::makeDictionary({ { "CF$UID", n } }); }

// Hand-built archives in the platform's layout for the reader's tests: {"CF$UID": n} is a
// reference, as the platform's XML shows them; the binary form makes it a UID.
plist_t node(const Value& v, bool xml = false)
{
    // Only a dictionary with exactly one key and an integer index counts as a reference; one with
    // a second key or a textual index falls through and is written as an ordinary dictionary. In
    // XML mode this step is skipped, so references keep their dictionary form.
    if (!xml && v.isDictionary() && v.count() == 1 && v["CF$UID"].isInteger())
        return plist_new_uid(uint64_t(v["CF$UID"].intValue()));
    switch (v.kind()) {
    case Value::Kind::Boolean: return plist_new_bool(*v.boolean());
    // The cast keeps the 64-bit pattern, so -5 is handed over as 2^64 - 5. The test that stores it
    // expects -5 from the reader.
    case Value::Kind::Integer: return plist_new_uint(uint64_t(*v.integer()));
    case Value::Kind::Real: return plist_new_real(*v.real());
    // c_str() ends the text at its first NUL, so a string holding one cannot be built this way;
    // the test that needs it patches the finished bytes instead.
    case Value::Kind::String: return plist_new_string(v.string()->c_str());
    case Value::Kind::Data: return plist_new_data(reinterpret_cast<const char*>(v.data()->bytes()), v.data()->length());
    case Value::Kind::Array: {
        plist_t a = plist_new_array();
        // Appending passes ownership of the child node to the array, so children are not freed on
        // their own.
        for (const auto& item : *v.array())
            plist_array_append_item(a, node(item, xml));
        return a;
    }
    case Value::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        // The dictionary takes over each child node in the same way, while the key is copied by
        // libplist.
        for (const auto& [key, item] : *v.dictionary())
            plist_dict_set_item(d, key.c_str(), node(item, xml));
        return d;
    }
    // A kind without a case above becomes a visible placeholder, so the tree never holds a null
    // node.
    default: return plist_new_string("?");
    }
}

// By default the root is object 1, because the tests keep "$null" at index 0. A test replaces top
// to drop or misdirect the root, and archiver to claim another writer.
Data archive(Value objects, Value top = Value::makeDictionary({ { "root", uid(1) } }), Value archiver = "NSKeyedArchiver",
    bool xml = false)
{
    Value plist = Value::makeDictionary(
        { { "$archiver", archiver }, { "$version", 100000 }, { "$objects", objects }, { "$top", top } });
    // The same flag must reach node() and the choice of writer below: it decides whether
    // references are UID nodes or plain dictionaries.
    plist_t root = node(plist, xml);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    Data out(bytes, length);
    // libplist allocated the buffer, so it goes back through the free function that belongs to the
    // writer used.
    if (xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    // Frees the whole tree, since each container owns the nodes put into it.
    plist_free(root);
    return out;
}

// Exists so that XML cases can leave out the archiver name, which otherwise stands before the xml
// flag in the argument list.
Data xmlArchive(Value objects, Value top = Value::makeDictionary({ { "root", uid(1) } }))
{
    return archive(std::move(objects), std::move(top), "NSKeyedArchiver", true);
}

// The class record that array objects name through "$class". The caller must place it at the index
// those references use, which is 2 in most of the lists here.
Value arrayRecord() { return Value::makeDictionary({ { "$classname", "NSMutableArray" },
    { "$classes", Value::makeArray({ "NSMutableArray", "NSArray", "NSObject" }) } }); }

} // namespace

TEST(NSKeyedArchiver, RoundTripsTheValuesTheSystemArchives)
{
    // The dictionary mixes value kinds, including a null entry, a repeated string and an empty
    // nested dictionary. The later cases show that the root may be an empty array or no container
    // at all.
    const Value cases[] = {
        Value::makeArray({ "足球", "围棋", "读书" }),
        Value::makeDictionary({ { "name", "张三" }, { "age", 30 }, { "score", 4.5 }, { "vip", true },
            { "tags", Value::makeArray({ "a", "a" }) }, { "photo", Data::fromString("\x89PNG") },
            { "joined", Date { 1400000000.5 } }, { "nothing", nullptr }, { "nested", Value::makeDictionary() } }),
        Value::makeArray(), Value("just text"), Value(7), Value(Date { 0 }),
    };
    for (const auto& v : cases) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(v);
        // An assertion rather than an expectation, because the next statement dereferences the
        // result, which holds no data after a failure.
        ASSERT_TRUE(data.ok());
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(*back, v);
    }
}

TEST(NSKeyedArchiver, WritesThePlatformLayout)
{
    // Two different strings keep the numbering easy to follow: the array is object 1, its items
    // are 2 and 3, and the class record comes after them as 4.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value::makeArray({ "x", "y" }));
    ASSERT_TRUE(data.ok());
    NSPropertyListFormat format {};
    auto plist = NSPropertyListSerialization::propertyListWithData(*data, &format);
    ASSERT_TRUE(plist.ok());
    EXPECT_EQ(format, NSPropertyListFormat::Binary);
    // Compares the whole list, so a change in numbering, in the order of objects or in the class
    // record fails here even if the project's own reader would still accept it.
    EXPECT_EQ(*plist,
        Value::makeDictionary({ { "$archiver", "NSKeyedArchiver" }, { "$version", 100000 },
            { "$top", Value::makeDictionary({ { "root", uid(1) } }) },
            { "$objects",
                Value::makeArray({ "$null",
                    Value::makeDictionary({ { "$class", uid(4) }, { "NS.objects", Value::makeArray({ uid(2), uid(3) }) } }),
                    "x", "y",
                    Value::makeDictionary({ { "$classname", "NSArray" },
                        { "$classes", Value::makeArray({ "NSArray", "NSObject" }) } }) }) } }));

    // The date lies 1.5 seconds after the reference date. Finding 1.5 in "NS.time" below shows
    // that times are stored from that date and not from 1970.
    auto dict = NSKeyedArchiver::archivedDataWithRootObject(
        Value::makeDictionary({ { "when", Date { Date::referenceDateOffset + 1.5 } } }));
    ASSERT_TRUE(dict.ok());
    auto dictPlist = NSPropertyListSerialization::propertyListWithData(*dict);
    ASSERT_TRUE(dictPlist.ok());
    const Value& objects = (*dictPlist)["$objects"];
    // The dictionary is object 1, its key 2 and its value 3. Keys and values are parallel lists,
    // paired by position.
    EXPECT_EQ(objects[1]["NS.keys"], Value::makeArray({ uid(2) }));
    EXPECT_EQ(objects[1]["NS.objects"], Value::makeArray({ uid(3) }));
    EXPECT_EQ(objects[3]["NS.time"], Value(1.5));
    // Follows the date's own "$class" reference instead of assuming an index, so this check does
    // not depend on where the class record is placed.
    EXPECT_EQ(objects[objects[3]["$class"]["CF$UID"].intValue()]["$classname"], Value("NSDate"));
}

TEST(NSKeyedArchiver, NilRootAndUnarchivableValues)
{
    // A missing value is allowed as the root and comes back missing, but the same value as an item
    // in a container is refused below.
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
    // Malformed UTF-8 makes an unreadable list: refused wherever it stands (after plain ASCII too),
    // as a value and as a key. A NUL inside is kept (the string objects keep their length).
    const std::string ascii(40, 'a');
    // The text is a std::string because it must carry its length: several cases hold a NUL, where
    // a C string would end early.
    struct Case {
        std::string text;
        bool writable;
    };
    // The refused endings are a lone continuation byte (80), a three-byte character cut after two
    // bytes (E8 B6), an overlong form of "/" (C0 AF) and a byte UTF-8 never uses (FF). 7F is the
    // last ASCII value and passes.
    const Case cases[] = {
        { "", true },
        { ascii, true },
        { ascii + "足球😀", true },
        { "\x7F" + ascii, true },
        { std::string("a\0b", 3), true },
        { std::string(1, '\0'), true },
        { ascii + std::string(1, '\0'), true },
        { "足" + std::string(1, '\0') + "b", true },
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
    // Object 1 is the root array. Its items are a string record (3, class 5), a data record (4,
    // class 7), a bare integer (6) and "$null" (0). The wrapped string and data must come out as
    // plain values.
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
    // A reference to object 0 inside a container reads as a null item and keeps its place, whereas
    // a root that refers to 0 reads as missing.
    EXPECT_EQ(*back, Value::makeArray({ "可变", Data::fromString("ab"), -5, nullptr }));
}

TEST(NSKeyedUnarchiver, CorruptForeignAndCyclicInputAreErrors)
{
    // Object 1 lists itself as its only item, the shortest possible cycle.
    auto selfArray = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(1) }) } }), arrayRecord() });
    // Here the cycle takes two steps, 1 to 3 and back to 1, so comparing an item with its direct
    // parent would not find it.
    auto mutualArrays = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3) }) } }), arrayRecord(),
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(1) }) } }) });
    // Each level refers twice to the next: 2^40 leaves once expanded.
    Value doubling = Value::makeArray({ "$null" });
    // Array i lands at index i because "$null" already fills 0. Both of its items refer to array i
    // + 1, and there is no cycle, so a cycle check alone would not stop the expansion.
    for (int i = 1; i <= 40; ++i)
        doubling.append(Value::makeDictionary({ { "$class", uid(41) }, { "NS.objects", Value::makeArray({ uid(i + 1), uid(i + 1) }) } }));
    // The class record lands at 41, after "$null" and forty arrays. The loop left array 40
    // pointing at 41, the record itself, so that array is replaced by one that ends the chain at
    // "$null".
    doubling.append(arrayRecord());
    (*doubling.array())[40] = Value::makeDictionary({ { "$class", uid(41) }, { "NS.objects", Value::makeArray({ uid(0) }) } });
    // The class record is well formed, but it names a class that is not one of the platform's, and
    // the reader must not make up a value for it.
    auto foreignClass = Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(2) } }),
        Value::makeDictionary({ { "$classname", "TRUser" }, { "$classes", Value::makeArray({ "TRUser", "NSObject" }) } }) });
    // Index 99 points far beyond the three objects in the list.
    auto outOfRange = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(99) }) } }), arrayRecord() });
    auto classOutOfRange = Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(7) } }) });
    // The item is the plain integer 1, which would be a valid index, but it is not wrapped as a
    // reference.
    auto notAReference = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ 1 }) } }), arrayRecord() });
    // One key and no value, so pairing the two lists by position would run past the end of the
    // second.
    auto unevenDictionary = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(3) }, { "NS.keys", Value::makeArray({ uid(2) }) }, { "NS.objects", Value::makeArray() } }),
        "k", Value::makeDictionary({ { "$classname", "NSDictionary" }, { "$classes", Value::makeArray({ "NSDictionary" }) } }) });
    // A date whose time is no number: it could never read back equal to itself.
    auto dateAt = [](double time) {
        // Has to be built by hand, because the archiver itself refuses a date with such a time.
        return Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(2) }, { "NS.time", time } }),
            Value::makeDictionary({ { "$classname", "NSDate" }, { "$classes", Value::makeArray({ "NSDate", "NSObject" }) } }) });
    };

    // A reference in the XML form that is not one: a negative or textual index, an extra key.
    auto badXMLReference = [&](Value ref) {
        // The doubtful reference is the one flaw in an otherwise good archive. Object 3 is "x", so
        // a reader that parsed the text "3", ignored the extra key or cut 2^32 + 3 down to 32 bits
        // would reach it and wrongly succeed.
        return xmlArchive(Value::makeArray({ "$null",
            Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ ref }) } }), arrayRecord(), "x" }));
    };

    // The "plain plist" entry is a valid property list whose top level is an array, so it fails
    // for not being an archive, unlike "text", which is no property list at all.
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
    // The name is printed with each check, since the loop alone would not tell which archive was
    // wrongly accepted.
    for (const auto& c : cases) {
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(c.data);
        ASSERT_FALSE(back.ok()) << c.name;
        EXPECT_EQ(back.error().domain, NSCocoaErrorDomain) << c.name;
    }
    // The same guards hold for the XML form of every archive above.
    struct XMLCase {
        const char* name;
        Value objects;
        // The default lets most entries list only their objects; the two root cases supply their
        // own.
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
    // Object 1 is the array and object 3 its class record. The items refer to 2, 2 and 0, so the
    // expected result is the same string twice and then a null.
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

    // Keys 2 and 3 pair with values 4 and 5 by position, giving "name" with the string and "count"
    // with 3.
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
    // libplist does this conversion without node(), so the reference dictionaries in the text come
    // from the library's XML writer and not from this file's helper.
    plist_t parsedArchive = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(binary->bytes()), uint32_t(binary->length()), &parsedArchive);
    ASSERT_NE(parsedArchive, nullptr);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(parsedArchive, &text, &length);
    Data xmlText(text, length);
    plist_to_xml_free(text);
    plist_free(parsedArchive);
    // Confirms that the references really became dictionaries in the text; without them the read
    // below would not test the XML form.
    ASSERT_NE(xmlText.stringView().find("CF$UID"), std::string_view::npos);
    auto rewritten = NSKeyedUnarchiver::unarchiveObjectWithData(xmlText);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error().description();
    EXPECT_EQ(*rewritten, record);

    // The root refers to "$null", which reads as a missing value and not as an error.
    auto nilRoot = NSKeyedUnarchiver::unarchiveObjectWithData(
        xmlArchive(Value::makeArray({ "$null" }), Value::makeDictionary({ { "root", uid(0) } })));
    ASSERT_TRUE(nilRoot.ok());
    EXPECT_TRUE(nilRoot->isMissing());
}

TEST(NSKeyedUnarchiver, SharedObjectsWithinBoundsAreExpanded)
{
    // Both items refer to object 3. Sharing alone is no fault: the reader writes the string out
    // twice, and only sharing that multiplies too far is refused.
    auto shared = Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3), uid(3) }) } }), arrayRecord(),
        "same" });
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(archive(shared));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, Value::makeArray({ "same", "same" }));
}

// Equal strings are archived once; any number of references to one reads back (a member's 5,000
// equal interest tags, 4,200 × "x"), while a shared container that would multiply stays refused.
TEST(NSKeyedUnarchiver, ManyReferencesToOneStringReadBack)
{
    for (auto [text, count] :
        { std::pair<std::string, size_t> { "x", 4200 }, { "同", 5000 }, { "ab", 60000 } }) {
        ValueArray items;
        // The items are separate but equal values, so each becomes a reference to a single
        // archived string.
        for (size_t i = 0; i < count; ++i)
            items.push_back(Value(text));
        Value list(items);
        auto data = NSKeyedArchiver::archivedDataWithRootObject(list);
        ASSERT_TRUE(data.ok());
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        ASSERT_TRUE(back.ok()) << count << " × " << text << ": " << back.error().description();
        EXPECT_EQ(*back, list);
    }
    // One array of 3,000 references, referred to 3,000 times: nine million entries from a few
    // kilobytes.
    Value refs = Value::makeArray();
    // This array becomes object 4 and refers 3,000 times to object 3, the string "s".
    for (int i = 0; i < 3000; ++i)
        refs.append(uid(3));
    Value outer = Value::makeArray();
    // The root array refers 3,000 times to object 4, so full expansion would give 3,000 × 3,000 =
    // 9,000,000 items.
    for (int i = 0; i < 3000; ++i)
        outer.append(uid(4));
    auto bomb = archive(
        Value::makeArray({ "$null", Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", outer } }),
            arrayRecord(), "s", Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", refs } }) }));
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(bomb);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, 3840);
}

// A string holding NUL is archived and read back whole, as a value and as a dictionary key, and
// so is one in an archive of the platform's.
TEST(NSKeyedArchiver, StringsHoldingNulReadBackWhole)
{
    // The lengths are given because a bare literal would end at the NUL. The last one counts
    // bytes, not characters: 3 + 1 + 3 = 7.
    Value value = Value::makeDictionary({ { "interests", Value::makeArray({ std::string("x\0y", 3), "z" }) },
        { std::string("k\0", 2), std::string(1, '\0') }, { "会", std::string("会\0员", 7) } });
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    ASSERT_TRUE(data.ok()) << data.error().description();
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, value);

    // The platform's own: an ASCII string object with a NUL, made here byte by byte.
    Data platform = archive(Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3) }) } }),
        arrayRecord(), "x#y" }));
    // "#" holds the place of the NUL, which node() could not have passed on.
    std::string bytes = platform.toString();
    // In a binary property list 0x53 marks an ASCII string of length 3, so the search finds the
    // string object itself and not a chance match on its text.
    size_t at = bytes.find("\x53x#y");
    ASSERT_NE(at, std::string::npos);
    // The marker is at the match, "x" one byte on and "#" two bytes on. Swapping one byte for
    // another keeps the offsets in the file valid.
    bytes[at + 2] = '\0';
    auto theirs = NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(bytes));
    ASSERT_TRUE(theirs.ok()) << theirs.error().description();
    EXPECT_EQ(*theirs, Value::makeArray({ std::string("x\0y", 3) }));
}

// Unsigned integers from 2^63 up read as their value; sets in the per-item layout of the platform
// ("NS.object.0", "NS.object.1"...) read; a lone UTF-16 surrogate reads as U+FFFD.
TEST(NSKeyedUnarchiver, UnsignedIntegersPerItemSetsAndLoneSurrogates)
{
    // UINT64_MAX has the same 64 bits as -1, and 2^63 the same as INT64_MIN. Holding both pairs in
    // one list shows that neither the writer nor the reader confuses them.
    Value numbers = Value::makeArray({ Value::unsignedInteger(UINT64_MAX),
        Value::unsignedInteger(uint64_t(1) << 63), -1, INT64_MIN, INT64_MAX, 0 });
    auto data = NSKeyedArchiver::archivedDataWithRootObject(numbers);
    ASSERT_TRUE(data.ok());
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, numbers);
    EXPECT_EQ((*back)[size_t(0)].description(), "18446744073709551615");

    // The items 3, 4 and 3 come back as an array in number order with the repeated "a" kept, even
    // for classes whose sets hold no duplicates.
    for (const char* cls : { "NSSet", "NSMutableSet", "NSOrderedSet", "NSMutableOrderedSet" }) {
        Value record = Value::makeDictionary(
            { { "$classname", cls }, { "$classes", Value::makeArray({ cls, "NSObject" }) } });
        auto perItem = archive(Value::makeArray({ "$null",
            Value::makeDictionary({ { "$class", uid(2) }, { "NS.object.0", uid(3) },
                { "NS.object.1", uid(4) }, { "NS.object.2", uid(3) } }),
            record, "a", int64_t(7) }));
        auto items = NSKeyedUnarchiver::unarchiveObjectWithData(perItem);
        ASSERT_TRUE(items.ok()) << cls << ": " << items.error().description();
        EXPECT_EQ(*items, Value::makeArray({ "a", 7, "a" })) << cls;
    }

    // "éX" is written in UTF-16; its first unit becomes a lone high surrogate, then a lone low one.
    Data written = archive(Value::makeArray({ "$null",
        Value::makeDictionary({ { "$class", uid(2) }, { "NS.objects", Value::makeArray({ uid(3) }) } }),
        arrayRecord(), "\xC3\xA9X" }));
    for (const char* surrogate : { "\xD8\x00", "\xDC\x01" }) {
        std::string bytes = written.toString();
        // 0x62 marks a UTF-16 string of two units, followed by 00 E9 and 00 58 in big-endian
        // order. The length 5 is needed because the pattern contains zero bytes.
        size_t at = bytes.find(std::string("\x62\x00\xE9\x00\x58", 5));
        ASSERT_NE(at, std::string::npos);
        // Overwrites just the first unit, after the marker. The count of 2 is explicit since
        // "\xD8\x00" ends in a zero byte, and the size of the file stays the same.
        bytes.replace(at + 1, 2, surrogate, 2);
        auto lone = NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(bytes));
        ASSERT_TRUE(lone.ok()) << lone.error().description();
        // EF BF BD is U+FFFD in UTF-8. The "X" after it must survive, so the surrogate may not
        // swallow the next unit.
        EXPECT_EQ(*lone, Value::makeArray({ "\xEF\xBF\xBDX" }));
    }
}

// Every real keeps its sign and every date its exact seconds, however far the two epochs' seconds
// differ in their low bits.
TEST(NSKeyedArchiver, RealsKeepTheirSignAndDatesTheirBits)
{
    // 0.0 and -0.0 compare equal, so a writer that shares equal objects could merge them and lose
    // a sign. The second list puts -0.0 first, to catch a merge in either direction.
    for (const Value& reals : { Value::makeArray({ 0.0, -0.0 }), Value::makeArray({ -0.0, 0.0, 1.5, -0.0 }) }) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(reals);
        ASSERT_TRUE(data.ok());
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(back->count(), reals.count());
        // Compares sign bits because an equality check would accept 0.0 in place of -0.0.
        for (size_t i = 0; i < reals.count(); ++i)
            EXPECT_EQ(std::signbit((*back)[i].doubleValue()), std::signbit(reals[i].doubleValue())) << reals.description() << " " << i;
    }

    Value dates = Value::makeArray();
    // Times are stored relative to the reference date, and a plain subtraction and addition in
    // doubles would round away a value as small as -1e-9. The list mixes such values with large,
    // negative and fractional ones.
    for (double seconds :
        { 0.1, 0.0, -0.1, 1781234567.123456, 978307200.0, 978307200.1, -1e-9, 4e9 + 1.0 / 3, -3e10 + 0.7 })
        dates.append(Date { seconds });
    auto data = NSKeyedArchiver::archivedDataWithRootObject(dates);
    ASSERT_TRUE(data.ok());
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(back.ok()) << back.error().description();
    // Compares the doubles exactly, with no tolerance, so an error in the last bit fails.
    for (size_t i = 0; i < dates.count(); ++i)
        EXPECT_EQ((*back)[i].date()->timeIntervalSince1970, dates[i].date()->timeIntervalSince1970) << i;
}

namespace {

// Long lists and dictionaries archive and read back whole, in time that grows with their length:
// a list of 150,000 strings once took minutes here, its array grown one item at a time.
TEST(NSKeyedArchiver, LongCollectionsRoundTripWithinBounds)
{
    // Each string is different, so none can be shared and the archive really holds 150,000 string
    // objects.
    Value strings = Value::makeArray();
    for (int i = 0; i < 150000; ++i)
        strings.append(Value("item" + std::to_string(i)));
    ValueDictionary entries;
    // Entries go in by number, but in text order "key10" comes before "key2", so sortKeys() has to
    // run before the dictionary is used.
    for (int i = 0; i < 50000; ++i)
        entries.appendUnsorted("key" + std::to_string(i), Value(i));
    entries.sortKeys();
    Value dictionary(std::move(entries));
    const std::pair<const char*, Value> cases[]
        = { { "150,000 strings", strings }, { "a dictionary of 50,000 numbers", dictionary } };
    for (const auto& [name, value] : cases) {
        // The measured span covers writing and reading together; building the values and comparing
        // them stay outside it.
        double start = threadProcessorSeconds();
        auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
        ASSERT_TRUE(data.ok()) << name;
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        double seconds = threadProcessorSeconds() - start;
        ASSERT_TRUE(back.ok()) << name << ": " << back.error().description();
        EXPECT_EQ(*back, value) << name;
        EXPECT_LT(seconds, 30.0) << name; // a bound on a hang, generous under the sanitizers
    }
}

} // namespace
