#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include "ExpandingInputs.h"
#include "TemporaryHome.h"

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
        auto start = std::chrono::steady_clock::now();
        Outcome got = k.road(k.bytes);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

} // namespace
