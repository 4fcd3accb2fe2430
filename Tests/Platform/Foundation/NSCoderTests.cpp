/*
 * Pins how objects and plain values are archived by NSKeyedArchiver and read back by
 * NSKeyedUnarchiver. The test classes are registered by name, write their fields in
 * encodeWithCoder and read them in initWithCoder, and the class name recorded in the archive
 * decides which class is made on reading. Some tests make the full round trip, some open the
 * archive as a property list to look at its layout, and some rename the class records to give the
 * reader input that the writer would not produce. The last test holds the writer to exact bytes,
 * or to a length and a hash where the archive is large.
 */
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/Object.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

// A small coding class with every kind of field, and a subclass that adds one.
class CoderTestNote : public Object, public NSCoding {
public:
    // Uses plain new because std::make_shared cannot reach the protected constructor. Outside code
    // can therefore hold a note only through a shared pointer.
    static std::shared_ptr<CoderTestNote> make() { return std::shared_ptr<CoderTestNote>(new CoderTestNote()); }

    bool flag { false };
    int64_t count { 0 };
    uint32_t flags32 { 0 };
    double ratio { 0 };
    // Optional, so that a text which is absent can be told from one which is empty.
    std::optional<std::string> title;
    Value tags;
    // A strong reference, as are the children. A note that reaches itself through either is not
    // freed until a test cuts the link by hand.
    std::shared_ptr<CoderTestNote> next;
    std::vector<std::shared_ptr<Object>> children;

    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeBool(flag, "flag");
        coder.encodeInteger(count, "count");
        // The coder takes a signed 32-bit number, so the cast keeps the bits and changes the
        // meaning: 0xFFFFFFF0 travels as -16, and the opposite cast in initWithCoder makes it
        // 0xFFFFFFF0 again.
        coder.encodeInt32(static_cast<int32_t>(flags32), "flags32");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeObject(title, "title");
        coder.encodeObject(tags, "tags");
        coder.encodeObject(std::static_pointer_cast<Object>(next), "next");
        coder.encodeObject(children, "children");
        // The leading dollar sign is the point of this field: the archive uses such names itself,
        // for example $class, so a coder's own key of this form must not be mixed up with them.
        coder.encodeObject("dollar", "$key");
    }
    bool initWithCoder(NSCoder& coder) override
    {
        flag = coder.decodeBoolForKey("flag");
        count = coder.decodeIntegerForKey("count");
        flags32 = static_cast<uint32_t>(coder.decodeInt32ForKey("flags32"));
        ratio = coder.decodeDoubleForKey("ratio");
        title = coder.decodeStringForKey("title");
        tags = coder.decodeObjectForKey("tags");
        next = coder.decodeObjectOfClass<CoderTestNote>("CoderTestNote", "next");
        // The name is the class asked of the elements, and a subclass passes too: a CoderTestLabel
        // among the children comes back as a label.
        children = coder.decodeArrayOfObjectsOfClass("CoderTestNote", "children");
        dollar = coder.decodeStringForKey("$key");
        // Only the presence of the key refuse counts, whatever its value: an archive that holds it
        // makes this method report failure.
        return !coder.containsValueForKey("refuse");
    }
    // Filled only by reading. A note made by hand leaves it empty, so a value here proves that
    // $key came through the archive.
    std::optional<std::string> dollar;

protected:
    // Protected and not private, because CoderTestLabel builds on this constructor.
    CoderTestNote() = default;
};
// The reader finds classes by their recorded name, and a name it does not know is an error, so
// each class that a test reads back has to be registered.
TARVO_REGISTER_CLASS(CoderTestNote, NSObject);

class CoderTestLabel final : public CoderTestNote {
public:
    static std::shared_ptr<CoderTestLabel> make() { return std::shared_ptr<CoderTestLabel>(new CoderTestLabel()); }
    std::string text;
    void encodeWithCoder(NSCoder& coder) const override
    {
        // The base fields must go first. The pinned bytes in the last test depend on the order of
        // these calls, with text after all the fields of the note.
        CoderTestNote::encodeWithCoder(coder);
        coder.encodeObject(text, "text");
    }
    bool initWithCoder(NSCoder& coder) override
    {
        // Reading text before the base fields is fine although it was written after them, since a
        // keyed archive is searched by name and not by position. An absent text reads as an empty
        // string here.
        text = coder.decodeStringForKey("text").value_or("");
        return CoderTestNote::initWithCoder(coder);
    }

private:
    CoderTestLabel() = default;
};
TARVO_REGISTER_CLASS(CoderTestLabel, CoderTestNote);

// Encodes whatever a test gives it, to build archives the note class reads.
class CoderTestRaw final : public Object, public NSCoding {
public:
    static std::shared_ptr<CoderTestRaw> make() { return std::shared_ptr<CoderTestRaw>(new CoderTestRaw()); }
    // Has to be set before the object is archived, because calling an empty std::function throws.
    std::function<void(NSCoder&)> write;
    void encodeWithCoder(NSCoder& coder) const override { write(coder); }
    bool initWithCoder(NSCoder&) override { return true; }

private:
    CoderTestRaw() = default;
};
TARVO_REGISTER_CLASS(CoderTestRaw, NSObject);

// Registered, so its name is known, but without NSCoding. It serves as the object that can be
// neither written to an archive nor read from one.
class CoderTestPlain final : public Object {
public:
    static std::shared_ptr<CoderTestPlain> make() { return std::shared_ptr<CoderTestPlain>(new CoderTestPlain()); }
};
TARVO_REGISTER_CLASS(CoderTestPlain, NSObject);

namespace {

// Archives the object and reads it back, asking for a CoderTestNote. The checks are EXPECT because
// the fatal ASSERT forms work only in functions that return void; after a failure it returns null
// by hand, so callers must test the result before using it.
std::shared_ptr<CoderTestNote> roundTrip(const std::shared_ptr<Object>& object)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(object);
    EXPECT_TRUE(data.ok()) << (data ? "" : data.error().description());
    if (!data)
        return nullptr;
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("CoderTestNote", *data);
    EXPECT_TRUE(decoded.ok()) << (decoded ? "" : decoded.error().description());
    return decoded ? std::dynamic_pointer_cast<CoderTestNote>(*decoded) : nullptr;
}

// The archive with its class records renamed, so that a class the reader must not know appears.
Data renamedClass(const Data& archive, const std::string& from, const std::string& to)
{
    // The tree belongs to this function until plist_free. The nodes looked up in it are borrowed
    // from the tree and must not be freed one by one.
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.bytes()), uint32_t(archive.length()), &root);
    EXPECT_NE(root, nullptr);
    plist_t objects = plist_dict_get_item(root, "$objects");
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        // Entries that are not class records, such as texts and numbers, have no $classname. The
        // lookup gives null for them and they are passed over.
        plist_t name = plist_dict_get_item(plist_array_get_item(objects, i), "$classname");
        // plist_get_string_val hands out a copy that the caller must free. It starts as null so
        // that the free at the end of the loop does nothing for entries without a name.
        char* text = nullptr;
        if (name)
            plist_get_string_val(name, &text);
        // Only $classname is changed; the list in $classes keeps the old name. The comparison is
        // exact, so records of a subclass stay as they are.
        if (text && from == text)
            plist_set_string_val(name, to.c_str());
        free(text);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    Data result(bytes, length);
    free(bytes);
    plist_free(root);
    return result;
}

} // namespace

TEST(NSCoder, EveryFieldKindRoundTripsThroughTheArchive)
{
    // Used twice below, as next and as the first child, to check that one object does not come
    // back as two.
    auto shared = CoderTestNote::make();
    shared->title = "共享";
    auto note = CoderTestLabel::make();
    note->flag = true;
    // Too large for 32 bits, so a count cut short anywhere on the way would show.
    note->count = -1234567890123;
    note->flags32 = 0xFFFFFFF0u; // above INT32_MAX: travels as a negative 32-bit integer
    note->ratio = 0.25;
    note->title = "标题";
    note->tags = Value::makeDictionary({ { "a", Value::makeArray({ 1, "二", Data::fromString("3") }) } });
    note->next = shared;
    note->children = { shared, CoderTestLabel::make() };
    note->text = "label";

    auto decoded = roundTrip(note);
    ASSERT_NE(decoded, nullptr);
    // roundTrip asks for a CoderTestNote, so this cast succeeds only if the reader made the class
    // named in the record and not merely the one asked for.
    auto label = std::dynamic_pointer_cast<CoderTestLabel>(decoded);
    ASSERT_NE(label, nullptr) << "made by its recorded class name";
    EXPECT_TRUE(label->flag);
    EXPECT_EQ(label->count, -1234567890123);
    EXPECT_EQ(label->flags32, 0xFFFFFFF0u);
    EXPECT_EQ(label->ratio, 0.25);
    EXPECT_EQ(label->title, "标题");
    EXPECT_EQ(label->tags, note->tags);
    EXPECT_EQ(label->text, "label");
    EXPECT_EQ(label->dollar, "dollar");
    ASSERT_NE(label->next, nullptr);
    EXPECT_EQ(label->next->title, "共享");
    ASSERT_EQ(label->children.size(), 2u);
    EXPECT_EQ(label->children[0], label->next) << "an object encoded twice decodes as one object";
    EXPECT_NE(std::dynamic_pointer_cast<CoderTestLabel>(label->children[1]), nullptr);
}

TEST(NSCoder, NilAndAbsentFieldsReadAsNothing)
{
    // A fresh note still encodes its empty fields. They must come back as empty, and not as the
    // text $null that stands for nil in the archive.
    auto decoded = roundTrip(CoderTestNote::make());
    ASSERT_NE(decoded, nullptr);
    EXPECT_FALSE(decoded->flag);
    EXPECT_EQ(decoded->count, 0);
    EXPECT_FALSE(decoded->title.has_value());
    EXPECT_TRUE(decoded->tags.isMissing());
    EXPECT_EQ(decoded->next, nullptr);
    EXPECT_TRUE(decoded->children.empty());

    // A nil root is a valid archive. Reading it succeeds and the result holds a null pointer,
    // which callers must tell apart from an error.
    auto nil = NSKeyedArchiver::archivedDataWithRootObject(std::shared_ptr<Object>());
    ASSERT_TRUE(nil.ok());
    auto root = NSKeyedUnarchiver::unarchivedObjectOfClass("CoderTestNote", *nil);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(*root, nullptr);
}

TEST(NSCoder, ObjectsAreRecordsOfTheirClassInThePlatformLayout)
{
    auto note = CoderTestLabel::make();
    note->flag = true;
    note->count = 7;
    note->title = "t";
    auto data = NSKeyedArchiver::archivedDataWithRootObject(note);
    ASSERT_TRUE(data.ok());
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    ASSERT_TRUE(plist.ok());
    const Value& objects = (*plist)["$objects"];
    EXPECT_EQ(objects[0], Value("$null"));
    // The property list reader shows a reference as a dictionary with the single key CF$UID, whose
    // number is an index into $objects. Following a reference therefore takes two steps: read the
    // number, then index objects with it. Here $top leads to the root record that way.
    const Value& record = objects[size_t((*plist)["$top"]["root"]["CF$UID"].intValue())];
    EXPECT_EQ(record["flag"], Value(true)) << "booleans lie in the record itself";
    EXPECT_EQ(record["count"], Value(7));
    EXPECT_EQ(objects[size_t(record["title"]["CF$UID"].intValue())], Value("t")) << "objects are references";
    EXPECT_EQ(record["title"].dictionary()->count("CF$UID"), 1u);
    EXPECT_TRUE(record["$$key"].isDictionary()) << "a coder's key beginning with $ is escaped";
    EXPECT_EQ(record["next"]["CF$UID"], Value(0)) << "nil is the $null reference";
    const Value& cls = objects[size_t(record["$class"]["CF$UID"].intValue())];
    EXPECT_EQ(cls["$classname"], Value("CoderTestLabel"));
    // The object's own class comes first, then its parents. The last name is NSObject, as given in
    // the registration, although the C++ base class is called Object.
    EXPECT_EQ(cls["$classes"], Value::makeArray({ "CoderTestLabel", "CoderTestNote", "NSObject" }));
}

TEST(NSCoder, KeysOfAnotherKindReadAsThePlatformConvertsThem)
{
    // Writes values of the wrong kind under the note's keys. The record is renamed afterwards,
    // since an archive of CoderTestRaw would not be accepted where a CoderTestNote is asked for.
    auto raw = CoderTestRaw::make();
    raw->write = [](NSCoder& coder) {
        coder.encodeObject("12", "count");       // a text where an integer is asked: 0
        coder.encodeInteger(3, "flag");          // an integer where a boolean is asked: YES
        coder.encodeDouble(2.9, "flags32");      // a real where an integer is asked: truncated
        coder.encodeInteger(5, "title");         // an integer where a text is asked: absent
        coder.encodeObject("x", "next");         // a text where an object is asked: nil
        coder.encodeInt64(int64_t(1) << 40, "ratio");
    };
    auto data = NSKeyedArchiver::archivedDataWithRootObject(raw);
    ASSERT_TRUE(data.ok());
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("CoderTestNote", renamedClass(*data, "CoderTestRaw", "CoderTestNote"));
    // The message is evaluated only when the assertion fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto note = std::dynamic_pointer_cast<CoderTestNote>(*decoded);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->count, 0);
    EXPECT_TRUE(note->flag);
    EXPECT_EQ(note->flags32, 2u);
    EXPECT_FALSE(note->title.has_value());
    EXPECT_EQ(note->next, nullptr);
    // An integer is converted where a real is asked. 2 to the power of 40 is exact in a double, so
    // the comparison needs no tolerance.
    EXPECT_EQ(note->ratio, double(int64_t(1) << 40));
}

TEST(NSCoder, FaultsAreErrorsNotCrashes)
{
    auto note = CoderTestNote::make();
    auto data = NSKeyedArchiver::archivedDataWithRootObject(note);
    ASSERT_TRUE(data.ok());

    // Each archive fails for its own reason. In the second, the class asked for matches the
    // renamed record, so what stops it is the lack of NSCoding. The third archive is sound, but a
    // plain note is not a label: a subclass may stand in for its parent, not the reverse.
    struct Case {
        const char* name;
        Data archive;
        const char* asked;
    } cases[] = {
        { "unknown class", renamedClass(*data, "CoderTestNote", "NoSuchClass"), "CoderTestNote" },
        { "class that does not adopt NSCoding", renamedClass(*data, "CoderTestNote", "CoderTestPlain"), "CoderTestPlain" },
        { "root of another class", *data, "CoderTestLabel" },
        { "not an archive", Data::fromString("garbage"), "CoderTestNote" },
    };
    for (const auto& c : cases) {
        auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass(c.asked, c.archive);
        EXPECT_FALSE(decoded.ok()) << c.name;
    }

    auto withPlain = CoderTestRaw::make();
    // The fault lies in a field and not in the root, and it still has to reach the result of
    // archivedDataWithRootObject.
    withPlain->write = [](NSCoder& coder) { coder.encodeObject(std::static_pointer_cast<Object>(CoderTestPlain::make()), "x"); };
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(withPlain).ok()) << "an object without NSCoding cannot be archived";
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(CoderTestPlain::make())).ok());

    auto badText = CoderTestRaw::make();
    // The byte FF never occurs in UTF-8, so this is not a valid text.
    badText->write = [](NSCoder& coder) { coder.encodeObject(std::string("a\xff"), "x"); };
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(badText).ok());
    // A NUL in a field's key has no form in the record; in its value it is kept.
    auto nulKey = CoderTestRaw::make();
    // The length 3 must be given: a view made from the bare literal would end at the NUL and the
    // key would be just a.
    nulKey->write = [](NSCoder& coder) { coder.encodeInteger(1, std::string_view("a\0b", 3)); };
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(nulKey).ok());
    auto nulText = CoderTestRaw::make();
    nulText->write = [](NSCoder& coder) { coder.encodeObject(std::string("a\0b", 3), "x"); };
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(nulText).ok());
}

TEST(NSCoder, AnObjectInsideItselfIsRefusedOnReading)
{
    auto note = CoderTestNote::make();
    note->next = note; // the archive refers back to the record being read
    auto data = NSKeyedArchiver::archivedDataWithRootObject(note);
    // Cuts the cycle before the ASSERT below, which could leave the test early and leak the note.
    note->next.reset();
    ASSERT_TRUE(data.ok());
    // Writing succeeds because a second meeting with the same object needs only a reference.
    // Reading fails because the note asks for itself while it is still being made.
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("CoderTestNote", *data);
    EXPECT_FALSE(decoded.ok());
}

TEST(NSCoder, ValueArchivesStillRefuseObjectRecords)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(CoderTestNote::make()));
    ASSERT_TRUE(data.ok());
    // This call reads archives of plain values, so a record of a class is an error here even
    // though the class is registered and adopts NSCoding.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(*data).ok());
}

namespace {

// Gives two lower-case digits for each byte, high half first: 0x6f becomes 6 from the shift and f
// from the mask. The pinned texts below are in the same form.
std::string hexBytes(const Data& data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < data.length(); ++i) {
        hex.push_back(digits[data.bytes()[i] >> 4]);
        hex.push_back(digits[data.bytes()[i] & 15]);
    }
    return hex;
}

} // namespace

// Stored files and peers read these archives, so the writer's bytes are pinned exactly: a faster
// writer must produce the same numbering, order, sharing and encodings.
TEST(NSKeyedArchiver, WritesTheSameBytes)
{
    // The last character is outside ASCII, so a binary property list stores all 41 characters as
    // two-byte UTF-16, while the 20 of longAscii take one byte each. Both are too long for their
    // length to fit in the marker byte, which holds up to 14.
    const std::string longText = std::string(40, 'x') + "é";
    const std::string longAscii(20, 'y');
    // Stored under two keys of the nested case, to pin how one value used twice is written.
    Value shared = Value::makeArray({ "s", 1 });
    struct Case {
        const char* name;
        Value value;
        const char* hex;
    };
    // A missing Value and a null Value give different archives, so both are pinned. The scalars
    // step across integer sizes, as from 255 to 256, and reach both ends of int64; 1.5 and -2.25
    // are exact in a 4-byte real, while 1e300 is far beyond its range. The strings repeat earlier
    // entries to pin the sharing of equal texts.
    const Case cases[] = {
        { "nil", Value(),
            "62706c6973743030d40103060a0204070b592461726368697665725f100f4e534b65796564417263686976657258246f"
            "626a65637473a10555246e756c6c5424746f70d1080954726f6f748000582476657273696f6e12000186a008111b2d36"
            "383e43464b4d560000000000000101000000000000000c0000000000000000000000000000005b" },
        { "null", Value::null(),
            "62706c6973743030d401030f1302041014592461726368697665725f100f4e534b65796564417263686976657258246f"
            "626a65637473a305060955246e756c6cd107085624636c6173738002d20a0e0b0c5824636c6173736573a20c0d564e53"
            "4e756c6c584e534f626a6563745a24636c6173736e616d655424746f70d1111254726f6f748001582476657273696f6e"
            "12000186a008111b2d363a40434a4c515a5d646d787d8085879000000000000001010000000000000015000000000000"
            "00000000000000000095" },
        { "scalars",
            Value::makeArray({ true, false, 0, 1, -1, 255, 256, 65536, int64_t(1) << 40, INT64_MIN, INT64_MAX,
                0.0, 1.5, -2.25, 1e300 }),
            "62706c6973743030d401032f3302043034592461726368697665725f100f4e534b65796564417263686976657258246f"
            "626a65637473af101205061a1b1c1d1e1f2021222324252627282955246e756c6cd20709080a5624636c61737380115a"
            "4e532e6f626a65637473af100f0b0c0d0e0f1011121314151617181980028003800480058006800780088009800a800b"
            "800c800d800e800f801009081000100113ffffffffffffffff10ff110100120001000013000001000000000013800000"
            "0000000000137fffffffffffffff2200000000223fc0000022c0100000237e37e43c8800759cd22a2e2b2c5824636c61"
            "73736573a22c2d574e534172726179584e534f626a6563745a24636c6173736e616d655424746f70d1313254726f6f74"
            "8001582476657273696f6e12000186a000080011001b002d0036004b00510056005d005f006a007c007e008000820084"
            "00860088008a008c008e00900092009400960098009a009b009c009e00a000a900ab00ae00b300bc00c500ce00d300d8"
            "00dd00e600eb00f400f700ff010801130118011b01200122012b00000000000002010000000000000035000000000000"
            "00000000000000000130" },
        { "strings",
            Value::makeArray(
                { "", "a", "足球", "émoji 😀", longText, longAscii, "a", "足球", longText, longAscii }),
            "62706c6973743030d401031d2102041e22592461726368697665725f100f4e534b65796564417263686976657258246f"
            "626a65637473a905061112131415161755246e756c6cd20709080a5624636c61737380085a4e532e6f626a65637473aa"
            "0b0c0d0e0f100c0d0f10800280038004800580068007505161628db374036800e9006d006f006a00690020d83dde006f"
            "102900780078007800780078007800780078007800780078007800780078007800780078007800780078007800780078"
            "0078007800780078007800780078007800780078007800780078007800780078007800e95f1014797979797979797979"
            "7979797979797979797979d2181c191a5824636c6173736573a21a1b574e534172726179584e534f626a6563745a2463"
            "6c6173736e616d655424746f70d11f2054726f6f748001582476657273696f6e12000186a000080011001b002d003600"
            "400046004b00520054005f006a006c006e007000720074007600770079007e008f00e400fb01000109010c0114011d01"
            "28012d01300135013701400000000000000201000000000000002300000000000000000000000000000145" },
        { "nested",
            Value::makeDictionary({ { "name", "张三" }, { "age", 30 }, { "score", 4.5 }, { "vip", true },
                { "tags", Value::makeArray({ "a", "a", Value::makeArray(), Value::makeDictionary() }) },
                { "photo", Data::fromString(std::string("\x89PNG\0\x01", 6)) },
                { "joined", Date { 1400000000.5 } }, { "old", Date { 0 } }, { "nothing", nullptr },
                { "shared1", shared }, { "shared2", shared },
                { "inner",
                    Value::makeDictionary(
                        { { "name", "name" }, { "d", Date { 1400000000.5 } }, { "n", nullptr },
                            { "list", Value::makeArray({ nullptr, Date { 1 }, Data() }) } }) } }),
            "62706c6973743030d40103797d02047a7e592461726368697665725f100f4e534b65796564417263686976657258246f"
            "626a65637473af102d0506252627283132363c3d4345484a4b4e4f50515455565758595a5c5d5e5f606165666768666b"
            "6c717274777855246e756c6cd3070917080a185624636c6173738013574e532e6b657973ac0b0c0d0e0f101112131415"
            "16800280048014801280178019801b801d801f80238026802b5a4e532e6f626a65637473ac191a1b1c1d1e1f20212223"
            "2480038005801580168018801a801c801e802080248027802c53616765101e55696e6e6572d307091708292da42a2b2c"
            "0e800680098010a42e2f300e8007800a80115164d2073433358008574e532e74696d652341b9228580800000d2373b38"
            "395824636c6173736573a2393a564e5344617465584e534f626a6563745a24636c6173736e616d65546c697374d20717"
            "3e3f800fa3404142800b800d800ed10744800cd2373b4647a2473a564e534e756c6cd20734334923c1cd27e43f800000"
            "40d2373b4c4da24d3a574e534172726179516ed10744546e616d65d2373b5253a2533a5c4e5344696374696f6e617279"
            "566a6f696e6564d207343335625f204e09576e6f7468696e67d10744536f6c64d20734335b22ce693f225570686f746f"
            "4689504e4700015573636f726522409000005773686172656431d207173e62a263648021802251731001577368617265"
            "6432d207173e69a2636a80255474616773d207173e6da46e6e6f7080288029802a5161d207173e73a0d3070917087576"
            "a0a053766970095424746f70d17b7c54726f6f748001582476657273696f6e12000186a000080011001b002d00360066"
            "006c0073007a007c008400910093009500970099009b009d009f00a100a300a500a700a900b400c100c300c500c700c9"
            "00cb00cd00cf00d100d300d500d700d900dd00df00e500ec00f100f300f500f700fc00fe0100010201040109010b0113"
            "011c0121012a012d0134013d0148014d015201540158015a015c015e016101630168016b017201770180018101860189"
            "019101930196019b01a001a301b001b701bc01c101c901cc01d001d501da01e001e701ed01f201fa01ff020202040206"
            "0208020a02120217021a021c02210226022b022d022f023102330238023902400241024202460247024c024f02540256"
            "025f0000000000000201000000000000007f00000000000000000000000000000264" },
    };
    for (const auto& c : cases) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(c.value);
        ASSERT_TRUE(data.ok()) << c.name;
        EXPECT_EQ(hexBytes(*data), c.hex) << c.name;
    }

    // Archives too large to spell out are pinned by their length and a hash of their bytes:
    // 2-byte and 4-byte references and UIDs, and offsets that need 2 bytes or more.
    Value many = Value::makeArray();
    // The 150 different texts occur twice each, item 0 at i = 0 and at i = 150, so the pinned
    // length also depends on how repeats are shared.
    for (int i = 0; i < 300; ++i)
        many.append(Value("item " + std::to_string(i % 150)));
    Value huge = Value::makeArray();
    // Odd i gives the integer i and even i gives i + 0.5, so the list runs 0.5, 1, 2.5, 3 and no
    // two entries are equal. With 70000 of them, their indexes pass 65535, the largest number that
    // two bytes hold.
    for (int i = 0; i < 70000; ++i)
        huge.append(Value(i % 2 ? Value(i) : Value(double(i) + 0.5)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Pinned {
        const char* name;
        Value value;
        const char* digest;
    };
    // The reals are chosen where equality and bits disagree: 0.0 equals -0.0 but has other bits,
    // and a NaN does not equal itself. They also test the fit in a 4-byte real: 0.1 loses digits,
    // 1e-50 would become zero, and 1e39 is past the largest one, which stands just before it. The
    // keylike texts are names that the archive uses itself.
    const Pinned pinned[] = {
        { "reals",
            Value::makeArray(
                { 0.0, -0.0, nan, nan, inf, -inf, 1e-50, 0.1, 0.1, 3.4028234663852886e38, 1e39 }),
            "387:c586187c1b2de310" },
        { "data", Value::makeArray({ Data::fromString("ab"), Data::fromString("ab"), Data(), Data() }),
            "251:c4216eee8f6c1532" },
        { "keylike", Value::makeArray({ "$class", "NS.objects", "NS.keys", "root", "$null", "NSArray" }),
            "284:08a6673b3fadf5df" },
        { "many", many, "3310:35f567bb61945981" },
        { "huge", huge, "1343338:02b796fd1f9e3a31" },
    };
    for (const auto& c : pinned) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(c.value);
        ASSERT_TRUE(data.ok()) << c.name;
        // A 64-bit FNV-1a hash: each byte goes in by xor first and the multiplication follows. The
        // product is meant to overflow, which for an unsigned type simply wraps. Changing the
        // order or either constant would void all the pinned digests.
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < data->length(); ++i)
            hash = (hash ^ data->bytes()[i]) * 1099511628211ull;
        // Holds the length in decimal, a colon and 16 hex digits. With a 64-bit length that is at
        // most 20 + 1 + 16 characters and the closing zero, 38 in all.
        char digest[48];
        std::snprintf(
            digest, sizeof digest, "%zu:%016llx", data->length(), static_cast<unsigned long long>(hash));
        EXPECT_EQ(std::string(digest), c.digest) << c.name;
    }

    // Note and label refer to each other: the label's next is the note, and the note's children
    // hold the label, the note itself and a nil. Writing must still come to an end, with repeated
    // objects as references. The text t is used as a tag and as the label's text, so sharing
    // between fields is pinned too.
    auto note = CoderTestNote::make();
    note->flag = true;
    note->count = -5;
    note->flags32 = 0xfffffff0u;
    note->ratio = 0.25;
    note->title = "标题";
    note->tags = Value::makeArray({ "t", shared, Date { 2 } });
    auto label = CoderTestLabel::make();
    label->text = "t";
    label->next = note;
    note->children = { label, note, nullptr };
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(note));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(hexBytes(*data),
        "62706c6973743030d401034b4e02044c4f592461726368697665725f100f4e534b65796564417263686976657258246f"
        "626a65637473af101105061b1c232428292a3034373b4244454955246e756c6cda07090b0d0f1113151719080a0c0e10"
        "121416181a54666c61670955636f756e7413fffffffffffffffb57666c616773333213fffffffffffffff05572617469"
        "6f223e800000557469746c65800254746167738003546e6578748000586368696c6472656e800b5524246b6579800e56"
        "24636c61737380106268079898d2191e1d1f80085a4e532e6f626a65637473a32021228004800580095174d2191e1d25"
        "a226278006800751731001d22b2f2c2d5824636c6173736573a22d2e574e534172726179584e534f626a6563745a2463"
        "6c6173736e616d65d219323133800a574e532e74696d6523c1cd27e43f000000d22b2f3536a2362e564e5344617465d2"
        "191e1d38a3393a14800c8001db07090b0d0f1113151740193c3d3d3e14143a3f1820410810002200000000800d547465"
        "7874800fd2191e1d43a056646f6c6c6172d22b2f4647a347482e5e436f646572546573744c6162656c5d436f64657254"
        "6573744e6f7465d22b2f4a48a2482e5424746f70d14d3a54726f6f74582476657273696f6e12000186a000080011001b"
        "002d0036004a00500065006a006b0071007a0082008b00910096009c009e00a300a500aa00ac00b500b700bd00bf00c6"
        "00c800cd00d200d400df00e300e500e700e900eb00f000f300f500f700f900fb01000109010c0114011d0128012d012f"
        "0137014001450148014f01540158015a015c017301740176017b017d018201840189018a01910196019a01a901b701bc"
        "01bf01c401c701cc01d500000000000002010000000000000050000000000000000000000000000001da")
        << "objects";
    // Clearing this one list is enough: it drops the note's hold on itself and on the label, whose
    // next holds the note.
    note->children.clear(); // the cycle would leak
}
