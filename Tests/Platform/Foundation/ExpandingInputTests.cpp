#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/NSXMLParser.h"

#include "ExpandingInputs.h"
#include "TemporaryHome.h"
#include "Tests/Support/ThreadClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

namespace ex = expanding;

// What a road made of the bytes: its value, or the code of its error.
struct Outcome {
    bool read { false };
    long code { 0 };
    Value value;
};

Outcome outcomeOf(const Result<Value>& result)
{
    if (!result)
        return { false, result.error().code, {} };
    return { true, 0, *result };
}

// Every road by which outside bytes reach the binary property-list reader here.
Outcome viaSerializer(const std::string& bytes)
{
    return outcomeOf(NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes)));
}

Outcome viaUnarchiver(const std::string& bytes)
{
    return outcomeOf(NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(bytes)));
}

Outcome viaUserDefaults(const std::string& bytes)
{
    TemporaryHome home;
    std::string file = home.path("defaults.plist");
    EXPECT_TRUE(writeToFile(Data::fromString(bytes), file).ok());
    auto defaults = NSUserDefaults::make(file);
    if (auto error = defaults->loadError())
        return { false, error->description().find("3840") != std::string::npos ? 3840 : error->code, {} };
    return { true, 0, Value(defaults->dictionaryRepresentation()) };
}

// Lists whose shared objects would expand far beyond their size are refused at once with the
// reader's error, by every road; those that stay within reason read whole.
TEST(ExpandingInput, BinaryListsAreChargedForWhatTheirSharedObjectsExpandTo)
{
    Value hundred(std::string(100, 'x'));
    Value strings = Value::makeArray();
    for (int i = 0; i < 2000; ++i)
        strings.append(hundred);
    Value keyed = Value::makeDictionary();
    for (int i = 0; i < 2000; ++i)
        keyed.set("k" + std::to_string(i), Value(std::string(100, 'w')));
    Value archived = Value::makeArray();
    for (int i = 0; i < 2000; ++i)
        archived.append(Value(std::string(100, 'z')));

    struct Case {
        const char* name;
        std::function<Outcome(const std::string&)> road;
        std::string bytes;
        Value expected; // missing: refused as corrupt
    };
    const Case cases[] = {
        { "list, one 20,000-byte string 5,000 times", viaSerializer, ex::sharedStringList(20000, 5000), {} },
        { "list, a 100-byte string 2,000 times", viaSerializer, ex::sharedStringList(100, 2000), strings },
        { "list, one array of a shared string shared 1,000 times", viaSerializer,
            ex::sharedArrayList(1000, 1000, 1000), {} },
        { "list, shared data", viaSerializer,
            ex::binaryList({ ex::array(ex::repeated(1, 5000)), ex::bytesObject(std::string(20000, 'd')) }),
            {} },
        { "dictionary, one 20,000-byte string 5,000 times", viaSerializer,
            ex::sharedStringDictionary(20000, 5000), {} },
        { "user defaults, one 20,000-byte string 5,000 times", viaUserDefaults,
            ex::sharedStringDictionary(20000, 5000), {} },
        { "user defaults, a 100-byte string 2,000 times", viaUserDefaults,
            ex::sharedStringDictionary(100, 2000), keyed },
        { "archive, one 20,000-byte string 5,000 times", viaUnarchiver, ex::sharedStringArchive(20000, 5000),
            {} },
        { "archive, a 100-byte string 2,000 times", viaUnarchiver, ex::sharedStringArchive(100, 2000),
            archived },
    };
    for (const auto& k : cases) {
        double start = threadProcessorSeconds();
        Outcome got = k.road(k.bytes);
        double seconds = threadProcessorSeconds() - start;
        if (k.expected.isMissing()) {
            EXPECT_FALSE(got.read) << k.name;
            EXPECT_EQ(got.code, 3840) << k.name;
            EXPECT_LT(seconds, 5.0) << k.name; // a bound on a hang, not a speed claim
        } else {
            ASSERT_TRUE(got.read) << k.name << ": " << got.code;
            EXPECT_EQ(got.value, k.expected) << k.name;
        }
    }
}

// Counts what the parser hands on, and whether it reported an error.
class Tally : public NSXMLParserDelegate {
public:
    void parserDidStartElement(
        NSXMLParser&, const std::string& name, const std::map<std::string, std::string>& attributes) override
    {
        bytes += name.size();
        for (const auto& [key, value] : attributes)
            bytes += key.size() + value.size();
    }
    void parserFoundCharacters(NSXMLParser&, const std::string& text) override { bytes += text.size(); }
    void parserParseErrorOccurred(NSXMLParser&, const Error&) override { reported = true; }
    size_t bytes { 0 };
    bool reported { false };
};

// Entities referenced many times, in text or in attribute values, fail the parse at once with an
// error the delegate hears, having handed on no more than the budget; a document whose entities
// stay within reason is read whole.
TEST(ExpandingInput, XMLParserEntitiesAreChargedForWhatTheyExpandTo)
{
    std::string nested = "<!DOCTYPE r [<!ENTITY a \"" + std::string(10000, 'a') + "\"><!ENTITY b \"";
    for (int i = 0; i < 10; ++i)
        nested += "&a;";
    nested += "\">]><r>";
    for (int i = 0; i < 200; ++i)
        nested += "&b;";
    nested += "</r>";
    struct Case {
        const char* name;
        std::string xml;
        size_t delivered; // 0: refused
    };
    const Case cases[] = {
        { "one 50,000-byte entity 400 times in text", ex::entityText(50000, 400), 0 },
        { "one 50,000-byte entity 10 times in 40 attributes", ex::entityAttributes(50000, 40, 10), 0 },
        { "an entity of ten others, 200 times", nested, 0 },
        { "a 100-byte entity 2,000 times in text", ex::entityText(100, 2000), 1 + 200000 },
        { "a 100-byte entity 10 times in 20 attributes", ex::entityAttributes(100, 20, 10),
            1 + 20 * 1000 + 50 },
    };
    for (const auto& k : cases) {
        auto tally = std::make_shared<Tally>();
        auto parser = NSXMLParser::make(Data::fromString(k.xml));
        parser->setDelegate(tally);
        double start = threadProcessorSeconds();
        bool ok = parser->parse();
        double seconds = threadProcessorSeconds() - start;
        if (k.delivered) {
            EXPECT_TRUE(ok) << k.name << ": " << parser->parserError().description();
            EXPECT_EQ(tally->bytes, k.delivered) << k.name;
            continue;
        }
        EXPECT_FALSE(ok) << k.name;
        EXPECT_TRUE(tally->reported) << k.name;
        EXPECT_EQ(parser->parserError().domain, NSXMLParserErrorDomain) << k.name;
        EXPECT_LE(tally->bytes, 100 * k.xml.size() + (size_t(1) << 20)) << k.name;
        EXPECT_LT(seconds, 5.0) << k.name; // a bound on a hang, not a speed claim
    }
}

} // namespace
