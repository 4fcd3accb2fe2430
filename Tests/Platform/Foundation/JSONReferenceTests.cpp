// The JSON reader against a reference reading (JSONReference.h) on seeded generated documents
// (JSONDocumentGenerator.h).
#include "Tests/Platform/Foundation/JSONDocumentGenerator.h"
#include "Tests/Platform/Foundation/JSONReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// A reply's memory goes back, when its last value goes, for the next readings to take (on any
// thread). Values kept from earlier replies, whole or in part, must still read as the reference
// read them while later replies are read into reused memory, on three threads at once, with kept
// values dropped on other threads than their reader's. The replies are arrays of generated
// documents, from 20 to 320 kilobytes, so that their memory is the kind kept.
// TARVO_JSON_REUSE_SEEDS=n runs n seeds (1 by default).
TEST(NSJSONSerialization, KeptRepliesReadAsTheReferenceWhileLaterOnesReuseTheirMemory)
{
    unsigned seeds = 1;
    if (const char* env = std::getenv("TARVO_JSON_REUSE_SEEDS"))
        seeds = unsigned(std::atoi(env));
    struct Kept {
        Value value;
        std::shared_ptr<const JSONReference::Node> reference;
        std::string label;
    };
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<Kept> handedOver; // kept values a thread gives up, dropped by another
    auto verify = [&](const Kept& kept) {
        std::string path = kept.label;
        if (auto difference = JSONReference::compare(kept.value, *kept.reference, path)) {
            std::lock_guard guard(lock);
            failures.push_back(*difference);
        }
    };
    for (unsigned seed = 1; seed <= seeds && failures.empty(); ++seed) {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 3; ++t) {
            threads.emplace_back([&, seed, t] {
                std::mt19937_64 random(seed * 16 + t);
                std::vector<Kept> kept;
                for (int round = 0; round < 6; ++round) {
                    // A reply of documents the reference reads as ours must (no byte-order mark, none
                    // of the documented differences, not nested near the depth limit).
                    size_t target = (20u << 10) + random() % (300u << 10);
                    auto reference = std::make_shared<JSONReference::Node>();
                    reference->kind = JSONReference::Node::Kind::Array;
                    std::string text = "[";
                    while (text.size() < target) {
                        std::string document = JSONDocumentGenerator(random()).document();
                        if (document.starts_with("\xEF\xBB\xBF")
                            || std::count(document.begin(), document.end(), '[') + std::count(document.begin(), document.end(), '{') > 900)
                            continue;
                        auto reading = JSONReference::read(document);
                        if (!reading.accepted || reading.differences)
                            continue;
                        if (text.size() > 1)
                            text += ',';
                        text += document;
                        reference->items.push_back(std::move(reading.root));
                    }
                    text += ']';
                    std::string label = "seed " + std::to_string(seed) + " thread " + std::to_string(t) + " reply "
                        + std::to_string(round) + " $";
                    std::optional<Value> ours;
                    if (auto parsed = NSJSONSerialization::JSONObjectWithString(text); parsed.ok()) {
                        ours = *parsed;
                    } else {
                        std::lock_guard guard(lock);
                        failures.push_back(label + ": refused: " + parsed.error().description());
                        return;
                    }
                    // What was kept from earlier replies, after this one was read over their memory.
                    for (auto& k : kept)
                        verify(k);
                    Kept whole { *ours, reference, label };
                    verify(whole);
                    switch (random() % 3) {
                    case 0:
                        kept.push_back(std::move(whole));
                        break;
                    case 1: {
                        size_t i = random() % reference->items.size();
                        std::shared_ptr<const JSONReference::Node> part(reference, &reference->items[i]);
                        kept.push_back({ (*ours)[i], part, label + "[" + std::to_string(i) + "]" });
                        break;
                    }
                    default:
                        break; // the whole reply goes
                    }
                    ours.reset();
                    whole = {};
                    // Some kept values go now, some to another thread, some stay to the end.
                    std::lock_guard guard(lock);
                    if (!kept.empty() && random() % 3 == 0)
                        kept.erase(kept.begin() + long(random() % kept.size()));
                    if (!kept.empty() && random() % 3 == 0) {
                        handedOver.push_back(std::move(kept.back()));
                        kept.pop_back();
                    }
                    if (!handedOver.empty() && random() % 2 == 0)
                        handedOver.erase(handedOver.begin() + long(random() % handedOver.size()));
                }
                for (auto& k : kept)
                    verify(k);
            });
        }
        for (auto& thread : threads)
            thread.join();
        for (auto& k : handedOver)
            verify(k);
        handedOver.clear();
    }
    for (size_t i = 0; i < failures.size() && i < 5; ++i)
        ADD_FAILURE() << failures[i];
}
