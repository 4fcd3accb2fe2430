// The JSON reader against a reference reading (JSONReference.h) on seeded generated documents
// (JSONDocumentGenerator.h).
#include "Tests/Platform/Foundation/JSONDocumentGenerator.h"
#include "Tests/Platform/Foundation/JSONReference.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

TEST(NSJSONSerialization, ReadsGeneratedDocumentsAsTheReferenceDoes)
{
    constexpr uint64_t kDocuments = 2000;
    size_t failures = 0, refused = 0, bytes = 0;
    for (uint64_t seed = 1; seed <= kDocuments && failures < 5; ++seed) {
        std::string text = JSONDocumentGenerator(seed).document();
        bytes += text.size();
        bool oursRefused = false;
        if (auto difference = JSONReference::check(text, &oursRefused)) {
            ++failures;
            ADD_FAILURE() << "document " << seed << ": " << *difference << "\n"
                          << text.substr(0, 3000) << (text.size() > 3000 ? "..." : "");
        }
        refused += oursRefused;
    }
    if (failures)
        return;
    // Most documents are read and compared; some are refused on purpose, so that path runs too.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, kDocuments / 10);
    std::printf("%" PRIu64 " documents, %zu bytes, %zu refused on purpose\n", kDocuments, bytes, refused);
}

// Where ours and the reference part on purpose (JSONReference.h), and that the comparison sees a
// difference in kind, in a zero's sign, in a key and in which of a repeated key's values stands.
TEST(NSJSONSerialization, DiffersFromTheReferenceOnlyWhereDocumented)
{
    auto nested = [](size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    struct Refused {
        std::string text;
        unsigned difference;
    } refused[] = {
        { "[-1.8e308]", JSONReference::RealBeyondDoubleRange },
        { R"(["\udc00"])", JSONReference::LoneLowSurrogate },
        { nested(1025, ""), JSONReference::NestedTooDeep },
        { nested(1024, "1"), JSONReference::NestedTooDeep },
    };
    for (const auto& c : refused) {
        JSONReference::Reading reading = JSONReference::read(c.text);
        EXPECT_TRUE(reading.accepted) << c.text.substr(0, 40) << ": " << reading.error;
        EXPECT_EQ(reading.differences, c.difference) << c.text.substr(0, 40);
        bool oursRefused = false;
        EXPECT_EQ(JSONReference::check(c.text, &oursRefused), std::nullopt) << c.text.substr(0, 40);
        EXPECT_TRUE(oursRefused) << c.text.substr(0, 40);
    }
    // Read alike: as deep as ours reads, a zero with a large exponent (RapidJSON refuses it, the
    // reference reads it from its literal), integers beyond int64 as reals, a byte-order mark
    // skipped; refused by both: a zero byte, a real RapidJSON bounds by its exponent, a high
    // surrogate alone, a second byte-order mark.
    const std::string alike[] = { nested(1024, ""), nested(1023, "-0"), "[0e400,-0E+999, 1]",
        "[18446744073709551615]", "[18446744073709551616, -9223372036854775809]",
        "[123456789012345678901234567890]", "\xEF\xBB\xBF{\"a\":1}", "[1e400]", std::string("[1]\0", 4),
        "0e400e00", "[\"\\ud800\"]", "\xEF\xBB\xBF\xEF\xBB\xBF[]", "[" + std::string(400, '9') + "]" };
    for (const auto& text : alike)
        EXPECT_EQ(JSONReference::check(text), std::nullopt) << text.substr(0, 40);
    EXPECT_EQ(JSONReference::read("[0e400]").root.items.at(0).kind, JSONReference::Node::Kind::Real);

    struct Unlike {
        std::string text;
        Value read;
    } unlike[] = {
        { "[1]", Value::makeArray({ 1.0 }) },
        { "[1.0]", Value::makeArray({ 1 }) },
        { "[-0.0]", Value::makeArray({ 0.0 }) },
        { R"({"a":1})", Value::makeDictionary({ { "b", 1 } }) },
        { R"({"a":1,"a":2})", Value::makeDictionary({ { "a", 1 } }) },
        { R"({"a":1,"b":2})", Value::makeDictionary({ { "a", 1 } }) },
        { R"(["a\u0000"])", Value::makeArray({ "a" }) },
    };
    for (const auto& c : unlike) {
        std::string path = "$";
        EXPECT_NE(JSONReference::compare(c.read, JSONReference::read(c.text).root, path), std::nullopt)
            << c.text;
    }
}
