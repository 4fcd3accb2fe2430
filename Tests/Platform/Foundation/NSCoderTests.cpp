#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/Object.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <functional>

// A small coding class with every kind of field, and a subclass that adds one.
class CoderTestNote : public Object, public NSCoding {
public:
    static std::shared_ptr<CoderTestNote> make() { return std::shared_ptr<CoderTestNote>(new CoderTestNote()); }

    bool flag { false };
    int64_t count { 0 };
    uint32_t flags32 { 0 };
    double ratio { 0 };
    std::optional<std::string> title;
    Value tags;
    std::shared_ptr<CoderTestNote> next;
    std::vector<std::shared_ptr<Object>> children;

    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeBool(flag, "flag");
        coder.encodeInteger(count, "count");
        coder.encodeInt32(static_cast<int32_t>(flags32), "flags32");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeObject(title, "title");
        coder.encodeObject(tags, "tags");
        coder.encodeObject(std::static_pointer_cast<Object>(next), "next");
        coder.encodeObject(children, "children");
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
        children = coder.decodeArrayOfObjectsOfClass("CoderTestNote", "children");
        dollar = coder.decodeStringForKey("$key");
        return !coder.containsValueForKey("refuse");
    }
    std::optional<std::string> dollar;

protected:
    CoderTestNote() = default;
};
TARVO_REGISTER_CLASS(CoderTestNote, NSObject);

class CoderTestLabel final : public CoderTestNote {
public:
    static std::shared_ptr<CoderTestLabel> make() { return std::shared_ptr<CoderTestLabel>(new CoderTestLabel()); }
    std::string text;
    void encodeWithCoder(NSCoder& coder) const override
    {
        CoderTestNote::encodeWithCoder(coder);
        coder.encodeObject(text, "text");
    }
    bool initWithCoder(NSCoder& coder) override
    {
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
    std::function<void(NSCoder&)> write;
    void encodeWithCoder(NSCoder& coder) const override { write(coder); }
    bool initWithCoder(NSCoder&) override { return true; }

private:
    CoderTestRaw() = default;
};
TARVO_REGISTER_CLASS(CoderTestRaw, NSObject);

class CoderTestPlain final : public Object {
public:
    static std::shared_ptr<CoderTestPlain> make() { return std::shared_ptr<CoderTestPlain>(new CoderTestPlain()); }
};
TARVO_REGISTER_CLASS(CoderTestPlain, NSObject);

namespace {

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
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.bytes()), uint32_t(archive.length()), &root);
    EXPECT_NE(root, nullptr);
    plist_t objects = plist_dict_get_item(root, "$objects");
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t name = plist_dict_get_item(plist_array_get_item(objects, i), "$classname");
        char* text = nullptr;
        if (name)
            plist_get_string_val(name, &text);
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
    auto shared = CoderTestNote::make();
    shared->title = "共享";
    auto note = CoderTestLabel::make();
    note->flag = true;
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
    auto decoded = roundTrip(CoderTestNote::make());
    ASSERT_NE(decoded, nullptr);
    EXPECT_FALSE(decoded->flag);
    EXPECT_EQ(decoded->count, 0);
    EXPECT_FALSE(decoded->title.has_value());
    EXPECT_TRUE(decoded->tags.isMissing());
    EXPECT_EQ(decoded->next, nullptr);
    EXPECT_TRUE(decoded->children.empty());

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
    const Value& record = objects[size_t((*plist)["$top"]["root"]["CF$UID"].intValue())];
    EXPECT_EQ(record["flag"], Value(true)) << "booleans lie in the record itself";
    EXPECT_EQ(record["count"], Value(7));
    EXPECT_EQ(objects[size_t(record["title"]["CF$UID"].intValue())], Value("t")) << "objects are references";
    EXPECT_EQ(record["title"].dictionary()->count("CF$UID"), 1u);
    EXPECT_TRUE(record["$$key"].isDictionary()) << "a coder's key beginning with $ is escaped";
    EXPECT_EQ(record["next"]["CF$UID"], Value(0)) << "nil is the $null reference";
    const Value& cls = objects[size_t(record["$class"]["CF$UID"].intValue())];
    EXPECT_EQ(cls["$classname"], Value("CoderTestLabel"));
    EXPECT_EQ(cls["$classes"], Value::makeArray({ "CoderTestLabel", "CoderTestNote", "NSObject" }));
}

TEST(NSCoder, KeysOfAnotherKindReadAsThePlatformConvertsThem)
{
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
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto note = std::dynamic_pointer_cast<CoderTestNote>(*decoded);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->count, 0);
    EXPECT_TRUE(note->flag);
    EXPECT_EQ(note->flags32, 2u);
    EXPECT_FALSE(note->title.has_value());
    EXPECT_EQ(note->next, nullptr);
    EXPECT_EQ(note->ratio, double(int64_t(1) << 40));
}

TEST(NSCoder, FaultsAreErrorsNotCrashes)
{
    auto note = CoderTestNote::make();
    auto data = NSKeyedArchiver::archivedDataWithRootObject(note);
    ASSERT_TRUE(data.ok());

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
    withPlain->write = [](NSCoder& coder) { coder.encodeObject(std::static_pointer_cast<Object>(CoderTestPlain::make()), "x"); };
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(withPlain).ok()) << "an object without NSCoding cannot be archived";
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(CoderTestPlain::make())).ok());

    auto badText = CoderTestRaw::make();
    badText->write = [](NSCoder& coder) { coder.encodeObject(std::string("a\0b", 3), "x"); };
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(badText).ok());
}

TEST(NSCoder, AnObjectInsideItselfIsRefusedOnReading)
{
    auto note = CoderTestNote::make();
    note->next = note; // the archive refers back to the record being read
    auto data = NSKeyedArchiver::archivedDataWithRootObject(note);
    note->next.reset();
    ASSERT_TRUE(data.ok());
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("CoderTestNote", *data);
    EXPECT_FALSE(decoded.ok());
}

TEST(NSCoder, ValueArchivesStillRefuseObjectRecords)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(CoderTestNote::make()));
    ASSERT_TRUE(data.ok());
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(*data).ok());
}
