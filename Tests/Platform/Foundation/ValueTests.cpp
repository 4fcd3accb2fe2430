/*
 * Exercises Value, the type that holds JSON-like data: telling null from missing, converting,
 * comparing and identifying values, ordering dictionary keys, and sharing storage between copies.
 * Many tests parse JSON text into a Value, change or copy it, then compare it with a fresh parse
 * or with the text the writer gives back, so reader, equality and writer check each other. The
 * rule behind the copy tests is copy-on-write: copies share blocks until one is changed, and the
 * change must stay with that one, including when other threads read the same blocks or the reply
 * they came from is gone. The last test covers Error and Result on their own.
 */
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/Value.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A stored null is an entry, while an absent key reads as a missing value and gives a null pointer
// from find. Code that asks isNil cannot use it to show that a key was present, since a missing
// value is nil too.
TEST(Value, MissingKeyIsNotNull)
{
    Value dict = Value::makeDictionary({ { "a", nullptr }, { "n", 3 } });
    EXPECT_TRUE(dict["a"].isNull());
    EXPECT_FALSE(dict["a"].isMissing());
    EXPECT_TRUE(dict["b"].isMissing());
    EXPECT_TRUE(dict["b"].isNil());
    EXPECT_EQ(dict.find("b"), nullptr);
}

// Equality looks at the kind as well as the number, so 3 and 3.0 differ. The conversions are
// looser: 3.7 is cut to 3, and the texts "42" and "2.5" are read as numbers.
TEST(Value, IntegerAndRealStayApart)
{
    EXPECT_TRUE(Value(3).isInteger());
    EXPECT_TRUE(Value(3.0).isReal());
    EXPECT_NE(Value(3), Value(3.0));
    EXPECT_EQ(Value(3.7).intValue(), 3);
    EXPECT_EQ(Value("42").intValue(), 42);
    EXPECT_DOUBLE_EQ(Value("2.5").doubleValue(), 2.5);
    EXPECT_EQ(Value(2.5).stringValue(), "2.5");
}

// Identity: a copy (same number, or the very same shared block), never merely an equal value.
TEST(Value, IdenticalOnlyToItsCopies)
{
    // The table below holds copies of these three, so identity has to survive the copying done
    // while the table is filled, not just a direct comparison.
    Value text("some text"), data(Data::fromString("bytes")), list = Value::makeArray({ 1, 2 });
    struct Case {
        const char* name;
        Value a, b;
        bool identical;
    };
    Case cases[] {
        { "a text and its copy", text, text, true },
        { "an equal text made anew", text, Value(std::string("some ") + "text"), false },
        { "data and its copy", data, data, true },
        { "equal data made anew", data, Value(Data::fromString("bytes")), false },
        { "an array and its copy", list, list, true },
        { "an equal array made anew", list, Value::makeArray({ 1, 2 }), false },
        { "the same integer", Value(7), Value(7), true },
        { "an integer and an equal real", Value(7), Value(7.0), false },
        { "an integer and true", Value(1), Value(true), false },
        { "false and false", Value(false), Value(false), true },
        { "null and missing", Value::null(), Value(), false },
        { "another text", text, Value("other"), false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.isIdenticalTo(c.b), c.identical);
        // Identity must imply equality. The reverse is not asked, because several rows are equal
        // in content and still not identical.
        if (c.identical) {
            EXPECT_EQ(c.a, c.b);
        }
    }
}

// Texts count by their meaning, whatever their case and with a leading space allowed ("no" is
// false, " 1" is true). Numbers are true when not zero, so 0.5 is true although its integer part
// is 0. Null and missing are false.
TEST(Value, LenientBoolMatchesThePlatform)
{
    struct Case {
        Value value;
        bool expected;
    } cases[] = { { "YES", true }, { "no", false }, { " 1", true }, { "0", false }, { "true", true },
        { 0, false }, { 2, true }, { 0.5, true }, { nullptr, false }, { Value(), false } };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.description();
}

TEST(Value, MutationTurnsNilIntoContainers)
{
    Value v;
    // set returns a reference to the stored entry, so append works on the entry inside v: v turns
    // from missing into a dictionary, and the missing entry under "list" turns into an array of
    // one.
    v.set("list", Value()).append(1);
    v.set("k", "v");
    EXPECT_EQ(v["list"].count(), 1u);
    EXPECT_EQ(v["list"][0].intValue(), 1);
    // An index past the end reads as missing, just as an absent key does, and does not stop the
    // program.
    EXPECT_TRUE(v["list"][5].isMissing());
    v.remove("k");
    EXPECT_TRUE(v["k"].isMissing());
}

namespace {

// A text that fails to parse is recorded as a test failure and gives a missing Value, so the
// caller runs on and may report further failures that follow from the first.
Value parsed(std::string_view json)
{
    auto result = NSJSONSerialization::JSONObjectWithString(json);
    EXPECT_TRUE(result.ok()) << json;
    return result.ok() ? result.value() : Value();
}

// A reply of `count` members: {"id":i,"name":"member name i","tags":["a","b"]}.
std::string memberList(int count)
{
    std::string json = "[";
    // The comma goes before each member but the first, so a count of 0 gives "[]" and no count
    // leaves a trailing comma.
    for (int i = 0; i < count; ++i)
        json += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"name":"member name )"
            + std::to_string(i) + R"(","tags":["a","b"]})";
    return json + "]";
}

} // namespace

// Every mutation path on a copy, at the top and deep inside: the original never changes.
TEST(Value, CopyThenMutateLeavesTheOriginalAlone)
{
    // Written without spaces and with the keys of each object already in sorted order, because the
    // writer's output is compared with this very text further down.
    const std::string json = R"({"list":[1,{"deep":["x"]}],"map":{"a":1,"b":{"c":2}},"s":"text"})";
    struct Case {
        const char* name;
        // Each change goes in through the mutable accessors, sometimes several containers deep.
        // Each container on the way down must part from the original's storage; if only the top
        // one did, a nested append would show in the original.
        std::function<void(Value&)> mutate;
    } cases[] = {
        { "set top key", [](Value& v) { v.set("s", "other"); } },
        { "add top key", [](Value& v) { v.set("new", 1); } },
        { "remove top key", [](Value& v) { v.remove("map"); } },
        { "append to nested array", [](Value& v) { v.dictionary()->at("list").append(2); } },
        { "replace array element", [](Value& v) { (*v.dictionary()->at("list").array())[0] = "one"; } },
        { "set in nested dictionary", [](Value& v) { v.dictionary()->at("map").set("a", 9); } },
        { "set two levels down",
            [](Value& v) { v.dictionary()->at("map").dictionary()->at("b").set("c", Value::null()); } },
        { "append three levels down",
            [](Value& v) { (*v.dictionary()->at("list").array())[1].dictionary()->at("deep").append("y"); } },
        { "erase through the array", [](Value& v) { v.dictionary()->at("list").array()->pop_back(); } },
        { "clear the dictionary", [](Value& v) { v.dictionary()->clear(); } },
        { "assign through operator[]", [](Value& v) { (*v.dictionary())["map"] = 5; } },
        { "iterate mutably", [](Value& v) { for (auto& [key, item] : *v.dictionary()) item = key; } },
    };
    for (const auto& c : cases) {
        const Value original = parsed(json);
        // Parsed a second time and not copied from original: a copy would share its blocks, so a
        // change leaking into them would alter both and the comparison would still pass.
        const Value snapshot = parsed(json);
        Value copy = original;
        // Shows that the copy really starts out shared, without which the rest would prove nothing
        // about copy-on-write. It also shows that asking for the mutable dictionary does not by
        // itself part the two.
        EXPECT_TRUE(copy.dictionary()->sharesStorageWith(*original.dictionary())) << c.name;
        c.mutate(copy);
        // The change must have taken effect, or an untouched original would mean nothing.
        EXPECT_NE(copy, original) << c.name;
        EXPECT_EQ(original, snapshot) << c.name;
        EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(original).value(), json) << c.name;
    }
}

TEST(Value, MutatingTheOriginalLeavesACopyAlone)
{
    Value original = Value::makeArray({ Value::makeDictionary({ { "k", 1 } }) });
    const Value copy = original;
    // Two levels part here. The append separates the outer array, but its first element is still
    // the dictionary the copy holds, so the set that follows has to separate that one as well.
    original.append(2);
    (*original.array())[0].set("k", 2);
    EXPECT_EQ(copy, Value::makeArray({ Value::makeDictionary({ { "k", 1 } }) }));
    EXPECT_EQ(original.count(), 2u);
    EXPECT_EQ(original[size_t(0)]["k"].intValue(), 2);
}

TEST(Value, DictionariesAreEqualWhateverTheInsertionOrder)
{
    Value a, b;
    // The empty key and a pair that differs only in case are included, so equality has to treat
    // "Alpha" and "alpha" as two keys.
    for (const char* key : { "zeta", "alpha", "mid", "", "Alpha" })
        a.set(key, key);
    for (const char* key : { "", "mid", "Alpha", "zeta", "alpha" })
        b.set(key, key);
    EXPECT_EQ(a, b);
    EXPECT_EQ(parsed(R"({"b":1,"a":{"y":2,"x":[3]}})"), parsed(R"({"a":{"x":[3],"y":2},"b":1})"));
    // Three ways to differ: the same keys with one other value, one entry more, and the same
    // number of entries under another key. The value is put back before "extra" is added, so that
    // each difference is tested alone.
    b.set("mid", "changed");
    EXPECT_NE(a, b);
    b.set("mid", "mid");
    b.set("extra", 1);
    EXPECT_NE(a, b);
    EXPECT_NE(Value::makeDictionary({ { "a", 1 } }), Value::makeDictionary({ { "b", 1 } }));
}

TEST(Value, IterationDescriptionAndWriterRunInKeyOrder)
{
    Value v;
    // Order goes by byte, not by alphabet: 'B' (0x42) comes before '_' (0x5F), which comes before
    // 'a' (0x61), and "a" comes before the longer "aa".
    for (const char* key : { "b", "a", "c", "aa", "B", "_" })
        v.set(key, 1);
    std::vector<std::string> keys;
    for (const auto& [key, item] : *v.dictionary())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "B", "_", "a", "aa", "b", "c" }));
    EXPECT_EQ(v.description(), "{\n    B = 1;\n    _ = 1;\n    a = 1;\n    aa = 1;\n    b = 1;\n    c = 1;\n}");
    EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(parsed(R"({"z":1,"b":[],"a":{"d":1,"c":2}})")).value(),
        R"({"a":{"c":2,"d":1},"b":[],"z":1})");
}

TEST(Value, KeysOrderAndAreFoundByUnsignedBytes)
{
    // Lookups decide on the first byte when it differs; bytes past 0x7f must order after ASCII.
    Value v;
    // In UTF-8 "é" starts with 0xC3 and "中" with 0xE4. Compared as signed chars these would be
    // negative and sort ahead of ASCII; as unsigned bytes they follow 0x7F.
    std::vector<std::string> written { "中", "b", "é", "", "ba", "\x7f", "éa", "B" };
    for (size_t i = 0; i < written.size(); ++i)
        v.set(written[i], int(i));
    std::vector<std::string> keys;
    for (const auto& [key, item] : *v.dictionary())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "", "B", "b", "ba", "\x7f", "é", "éa", "中" }));
    // Each key must still lead to the value written with it: "b" was written at index 1 and holds
    // 1, although it now stands third in order.
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(v[written[i]], Value(int(i))) << written[i];
    // These fall next to keys that are present: "ê" shares its first byte with "é", "中文" extends
    // "中", "bb" follows "ba", and "\x80" lies between "\x7f" and "é". A lookup that stopped at the
    // first byte or at a common prefix would find the wrong entry.
    for (const char* absent : { "ê", "a", "\x80", "中文", "bb" })
        EXPECT_TRUE(v[absent].isMissing()) << absent;
}

// In parsed text the last value wins at each depth, even when its kind differs from the earlier
// one. With b, a, b, a, b set to 1, 1, 2, 3, 4, what remains is a = 3 and b = 4.
TEST(Value, RepeatedJSONKeysKeepTheLastValue)
{
    struct Case {
        const char* json;
        const char* written;
    } cases[] = {
        { R"({"a":1,"a":2})", R"({"a":2})" },
        { R"({"b":1,"a":1,"b":2,"a":3,"b":4})", R"({"a":3,"b":4})" },
        { R"({"a":{"x":1},"a":[1]})", R"({"a":[1]})" },
        { R"({"z":{"y":1,"x":2,"y":3},"a":[{"k":1,"k":2}],"z":{"q":1,"p":{"o":1}}})", R"({"a":[{"k":2}],"z":{"p":{"o":1},"q":1}})" },
        // Past the small-object sort: twenty keys, every one repeated, out of order.
        { R"({"t":0,"s":0,"r":0,"q":0,"p":0,"o":0,"n":0,"m":0,"l":0,"k":0,"j":0,"i":0,"h":0,"g":0,"f":0,)"
          R"("e":0,"d":0,"c":0,"b":0,"a":0,"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,)"
          R"("k":1,"l":1,"m":1,"n":1,"o":1,"p":1,"q":1,"r":1,"s":1,"t":1})",
            R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,"o":1,)"
            R"("p":1,"q":1,"r":1,"s":1,"t":1})" },
    };
    for (const auto& c : cases) {
        Value v = parsed(c.json);
        EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(v).value(), c.written) << c.json;
    }
    // A literal keeps its first entry, as a standard map's list constructor does.
    EXPECT_EQ(Value::makeDictionary({ { "k", 1 }, { "k", 2 } })["k"].intValue(), 1);
}

// Departs from floating-point comparison, where NaN equals nothing, so that a value or container
// holding NaN still equals its own copy. It is not a comparison of bits either: NaNs of either
// sign are equal, and so are 0.0 and -0.0. NaN is set against 0.0 from both sides, since a check
// of one operand alone could pass in one order only.
TEST(Value, NaNEqualsItself)
{
    const double nan = std::nan("");
    struct Case {
        Value a, b;
        bool equal;
    } cases[] = {
        { nan, nan, true },
        { nan, -nan, true },
        { nan, 0.0, false },
        { 0.0, nan, false },
        { nan, Value::null(), false },
        { 0.0, -0.0, true },
        { Value::makeArray({ nan }), Value::makeArray({ nan }), true },
        { Value::makeDictionary({ { "x", nan } }), Value::makeDictionary({ { "x", nan } }), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
    Value v = nan;
    EXPECT_EQ(v, v);
}

TEST(Value, DictionaryKeepsTheMapInterface)
{
    ValueDictionary d { { "b", 2 }, { "a", 1 } };
    // try_emplace leaves the 1 already there, while insert_or_assign below replaces it with 5.
    // Both return false, which says that the key existed and not that nothing was changed.
    EXPECT_TRUE(d.try_emplace("a", 5).second == false);
    EXPECT_EQ(d.at("a"), Value(1));
    EXPECT_TRUE(d.insert_or_assign("a", 5).second == false);
    EXPECT_EQ(d["a"], Value(5));
    // As with std::map, operator[] on an absent key inserts an entry, here a missing value. That
    // is why the size is then 3 and why the first erase of "c" removes one entry. Use find or
    // count to look without inserting.
    EXPECT_TRUE(d["c"].isMissing());
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(d.erase("c"), 1u);
    EXPECT_EQ(d.erase("c"), 0u);
    EXPECT_EQ(d.count("b"), 1u);
    EXPECT_THROW(d.at("zz"), std::out_of_range);
    d.erase(d.find("a"));
    EXPECT_EQ(d.begin()->first, "b");
}

// Eight threads read one shared reply while another changes its own copy (run under TSan too).
TEST(Value, SharedReplyReadByManyWhileACopyChanges)
{
    const std::string json = memberList(200);
    const Value reply = parsed(json);
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                Value mine = reply; // a copy per round, shared with everyone
                for (size_t i = 0; i < reply.count(); ++i) {
                    // Odd rounds read through the thread's own copy and even rounds through the
                    // shared reply, so both ways into the same blocks run beside the writer.
                    const Value& item = (round % 2 ? mine : reply)[i];
                    if (item["id"].intValue() != int64_t(i) || item["tags"].count() != 2
                        || item["name"].stringValue() != "member name " + std::to_string(i))
                        ++mismatches;
                }
            }
        });
    }
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) {
            Value copy = reply;
            // Of 200 members only indices 0, 7, ... 196 are changed, 29 in all; the others stay
            // shared with the readers while their neighbours part from them.
            for (size_t i = 0; i < copy.count(); i += 7) {
                auto& item = (*copy.array())[i];
                item.set("id", -1);
                item.dictionary()->at("tags").append("c");
            }
            copy.array()->pop_back();
        }
    });
    for (auto& reader : readers)
        reader.join();
    writer.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Compared with a fresh parse, so a write that reached the shared blocks shows even if no
    // reader happened to look at that member at the time.
    EXPECT_EQ(reply, parsed(json));
}

// A reply's texts and containers live in one block of memory freed when nothing refers into it:
// parts taken out of a reply, copied, changed or handed to other threads outlive the reply.
TEST(Value, PartsOfAReplyOutliveIt)
{
    // Declared outside the inner block, so that these parts live on when the reply is destroyed at
    // its closing brace. tags, empty and number are taken from member, itself a part.
    Value name, member, tags, empty, number;
    {
        Value reply = parsed(R"({"body":[{"name":"member name that is long","tags":["a","bb"],"e":"","n":7}]})");
        name = reply["body"][0]["name"];
        member = reply["body"][0];
        tags = member["tags"];
        empty = member["e"];
        number = member["n"];
    }
    EXPECT_EQ(*name.string(), "member name that is long");
    // The text must end in a null byte where it lies, since c_str gives a plain C string.
    EXPECT_STREQ(name.string()->c_str(), "member name that is long");
    EXPECT_EQ(tags, Value::makeArray({ "a", "bb" }));
    EXPECT_EQ(*empty.string(), "");
    EXPECT_EQ(number, Value(7));
    // Copy-on-write of a part: the change is the copy's alone.
    Value changed = member;
    changed.set("name", "other");
    changed.dictionary()->at("tags").append("c");
    EXPECT_EQ(member["name"], Value("member name that is long"));
    EXPECT_EQ(member["tags"].count(), 2u);
    EXPECT_EQ(changed["tags"], Value::makeArray({ "a", "bb", "c" }));
    // Lets go of the value that changed was copied from. Entries changed never altered, such as
    // "n", must still read correctly afterwards.
    member = Value();
    EXPECT_EQ(changed["name"], Value("other"));
    EXPECT_EQ(changed["n"], Value(7));
    std::vector<std::string> keys;
    for (const auto& [key, item] : *changed.dictionary())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "e", "n", "name", "tags" }));
}

// Threads take their parts of one reply, the reply goes, and each reads and changes only its own
// parts afterwards (run under TSan too).
TEST(Value, PartsOfAReplyKeptByOtherThreads)
{
    // Held by pointer so that the reply can be destroyed at a chosen moment, while the threads are
    // running.
    auto reply = std::make_unique<Value>(parsed(memberList(64)));
    std::atomic<bool> replyGone { false };
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Taken on this thread before the new one starts, then captured by value, so no thread
        // touches the reply itself. The captured part is const inside the lambda, hence the second
        // copy that takes the changes.
        Value part = (*reply)[size_t(t)];
        threads.emplace_back([&, t, part] {
            Value mine = part;
            // Holds the changes back until the reply has been destroyed, so that copying on write
            // runs on blocks kept alive by the parts alone.
            while (!replyGone.load())
                std::this_thread::yield();
            mine.set("id", -1);
            mine.dictionary()->at("tags").append("c");
            if (part["id"].intValue() != t || part["name"].stringValue() != "member name " + std::to_string(t)
                || part["tags"].count() != 2 || mine["tags"].count() != 3 || mine["name"] != part["name"])
                ++mismatches;
        });
    }
    // The order matters: the flag is set only after the reply is destroyed, and a thread that
    // reads it as true therefore knows the reply is gone.
    reply.reset();
    replyGone = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The reader remembers the object shapes (keys in their order) a reply repeats: objects that
// share some keys, the count, the order, or repeat a key must still read as their own text says.
TEST(Value, RepeatedObjectShapesReadAsWritten)
{
    std::string many = "[";
    // i % 10 gives ten different key pairs. Members 10 and 11 come back to "k0" and "k1" after
    // other shapes have passed, and must carry their own values, 10 and 11, not the earlier 0 and
    // 1.
    for (int i = 0; i < 12; ++i) // more shapes than are remembered, twice over
        many += std::string(i ? "," : "") + "{\"k" + std::to_string(i % 10) + "\":" + std::to_string(i) + ",\"a\":0}";
    many += "]";
    std::string wide = "[";
    for (int round = 0; round < 2; ++round) {
        wide += round ? ",{" : "{";
        // Keys are written from "40" down to "1" and hold the round as their value, so a value
        // carried over from the first object into the second would show.
        for (int k = 40; k > 0; --k) // past the keys a shape holds
            wide += (k == 40 ? "\"" : ",\"") + std::to_string(k) + "\":" + std::to_string(round);
        wide += "}";
    }
    wide += "]";
    struct Case {
        std::string json;
        std::string written;
    } cases[] = {
        { R"([{"b":1,"a":2},{"b":3,"a":4},{"a":5,"b":6},{"b":7,"c":8},{"b":9,"a":10,"c":11}])",
            R"([{"a":2,"b":1},{"a":4,"b":3},{"a":5,"b":6},{"b":7,"c":8},{"a":10,"b":9,"c":11}])" },
        { R"([{"b":1,"a":2},{"b":1,"b":2},{"b":3,"a":4},{"bb":1,"a":2}])",
            R"([{"a":2,"b":1},{"b":2},{"a":4,"b":3},{"a":2,"bb":1}])" },
        // The same shape met inside itself, before the outer object is complete.
        { R"([{"z":{"z":{"z":1,"y":2},"y":3},"y":4},{"z":{"z":5,"y":6},"y":7}])",
            R"([{"y":4,"z":{"y":3,"z":{"y":2,"z":1}}},{"y":7,"z":{"y":6,"z":5}}])" },
        { R"([{"longer key one":1,"longer key two":2},{"longer key one":3,"longer key twx":4}])",
            R"([{"longer key one":1,"longer key two":2},{"longer key one":3,"longer key twx":4}])" },
        { many,
            R"([{"a":0,"k0":0},{"a":0,"k1":1},{"a":0,"k2":2},{"a":0,"k3":3},{"a":0,"k4":4},{"a":0,"k5":5},)"
            R"({"a":0,"k6":6},{"a":0,"k7":7},{"a":0,"k8":8},{"a":0,"k9":9},{"a":0,"k0":10},{"a":0,"k1":11}])" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSJSONSerialization::stringWithJSONObject(parsed(c.json)).value(), c.written) << c.json;
    Value rows = parsed(wide);
    ASSERT_EQ(rows.count(), 2u);
    for (size_t round = 0; round < 2; ++round) {
        ASSERT_EQ(rows[round].count(), 40u);
        // Starts empty, which sorts before each key here. Strictly rising keys together with the
        // count of 40 mean that none was lost or repeated. The order is that of text, so "10"
        // comes before "2".
        std::string previous;
        for (const auto& [key, item] : *rows[round].dictionary()) {
            EXPECT_LT(previous, std::string(key));
            EXPECT_EQ(item.intValue(), int64_t(round)) << key.c_str();
            previous = key;
        }
    }
}

// Texts read as the standard strings they replace: compared, ordered, converted, joined.
TEST(Value, TextsReadAsStrings)
{
    Value v = parsed(R"({"s":"abc","e":"","nul":"a\u0000b"})");
    const ValueString& s = *v["s"].string();
    EXPECT_TRUE(s == "abc" && s == std::string("abc") && s == std::string_view("abc") && "abc" == s);
    EXPECT_TRUE(s < "abd" && s > "ab" && s != "ABC");
    EXPECT_EQ(std::string(s) + "!", "abc!");
    EXPECT_EQ("<" + s, "<abc");
    EXPECT_EQ(s.substr(1), "bc");
    EXPECT_EQ(s.find('c'), 2u);
    EXPECT_TRUE(v["e"].string()->empty());
    EXPECT_STREQ(v["e"].string()->c_str(), "");
    EXPECT_EQ(v["nul"].string()->size(), 3u);
    // The length is given explicitly because a view made from the bare literal would end at the
    // zero byte, and the comparison would then be with "a".
    EXPECT_EQ(std::string_view(*v["nul"].string()), std::string_view("a\0b", 3));
    EXPECT_EQ(Value(std::string("a\0b", 3)), v["nul"]);
    EXPECT_EQ(Value(s), v["s"]);
    EXPECT_EQ(Value(std::string_view("abc")), Value("abc"));
}

// A Result is built directly from either an Error or a value, and ok tells which it holds. The
// ASSERT ends the test before error() is asked of a Result that has none. An Error made without a
// description builds its text from its domain and code, here X and 1.
TEST(Error, CarriesDescriptionAndResult)
{
    Result<int> bad = Error::make("D", 7, "broken");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().localizedDescription(), "broken");
    Result<int> good = 5;
    EXPECT_EQ(*good, 5);
    EXPECT_EQ(Error("X", 1).localizedDescription(), "The operation couldn't be completed. (X error 1.)");
}
