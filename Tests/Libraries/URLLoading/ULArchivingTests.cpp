// Keyed archives of the serializers and managers: what comes back, and what comes back as a new
// object has it.
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

// A manager whose archive holds each serializer under the other's key, as a damaged or forged
// archive would.
class ULSwappedSerializersManager final : public ULHTTPRequestOperationManager {
public:
    static std::shared_ptr<ULSwappedSerializersManager> make() { return std::make_shared<ULSwappedSerializersManager>(); }
    ULSwappedSerializersManager()
        : ULHTTPRequestOperationManager(std::string("http://swapped.test/"))
    {
    }
    // The base encoder is not called, so these three keys are all the archive holds. The base URL
    // is stored under its proper key, which lets the test see that refusing the serializers does
    // not lose the rest.
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeObject(baseURL(), "baseURL");
        coder.encodeObject(std::static_pointer_cast<Object>(responseSerializer()), "requestSerializer");
        coder.encodeObject(std::static_pointer_cast<Object>(requestSerializer()), "responseSerializer");
    }
};
// Registered under its superclass, so a decoder asked for ULHTTPRequestOperationManager can accept
// this class and hand back an object of it.
TARVO_REGISTER_CLASS(ULSwappedSerializersManager, ULHTTPRequestOperationManager);

// A session manager whose configuration is archived only by its identifier, as one that cannot
// archive its configuration writes it.
class ULIdentifierOnlySessionManager final : public ULHTTPSessionManager {
public:
    // The constructor takes no configuration, so the background one is handed over through setUp
    // once the object exists.
    static std::shared_ptr<ULIdentifierOnlySessionManager> make()
    {
        auto manager = std::make_shared<ULIdentifierOnlySessionManager>();
        manager->setUp(NSURLSessionConfiguration::backgroundSessionConfiguration("com.example.by-name"));
        return manager;
    }
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeObject(baseURL(), "baseURL");
        // The name is all that is written of the configuration. The decoder has to build a
        // background configuration from it, and no other setting can come back.
        coder.encodeObject(sessionConfiguration()->identifier(), "identifier");
        coder.encodeObject(std::static_pointer_cast<Object>(requestSerializer()), "requestSerializer");
        coder.encodeObject(std::static_pointer_cast<Object>(responseSerializer()), "responseSerializer");
    }
};
TARVO_REGISTER_CLASS(ULIdentifierOnlySessionManager, ULHTTPSessionManager);

// A response serializer whose archive claims a range of status codes no server sends.
class ULHugeRangeResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULHugeRangeResponseSerializer> make() { return std::make_shared<ULHugeRangeResponseSerializer>(); }
    void encodeWithCoder(NSCoder& coder) const override
    {
        // The regular fields go in first and the status codes are written again after them. The
        // test counts on this later value being the one the decoder reads.
        ULHTTPResponseSerializer::encodeWithCoder(coder);
        Value ranges = Value::makeArray();
        // A range is a dictionary of location and length. This one starts at 200 and spans 2^40
        // codes, over a million million, so a decoder that listed them one by one in a set would
        // run out of memory. The cast to int64_t comes before the shift because 1 << 40 does not
        // fit a 32-bit int.
        ranges.append(Value::makeDictionary({ { "location", Value(int64_t(200)) }, { "length", Value(int64_t(1) << 40) } }));
        coder.encodeObject(ranges, "acceptableStatusCodes");
    }
};
TARVO_REGISTER_CLASS(ULHugeRangeResponseSerializer, ULHTTPResponseSerializer);

namespace {

// Archives the object and reads it back, asking the unarchiver for className, which may also name
// a superclass of the object. The result is null when archiving or decoding fails or the decoded
// object is not a T, so callers assert on it before use. The checks are EXPECT because gtest
// allows ASSERT only in functions that return void.
template <typename T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<T>& object, const std::string& className)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(object));
    EXPECT_TRUE(data.ok());
    if (!data.ok())
        return nullptr;
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass(className, *data);
    EXPECT_TRUE(decoded.ok()) << className << ": " << (decoded.ok() ? "" : decoded.error().localizedDescription());
    return decoded.ok() ? std::dynamic_pointer_cast<T>(*decoded) : nullptr;
}

TEST(ULArchiving, RequestSerializersKeepTheirHeadersStyleAndOptions)
{
    auto plain = ULHTTPRequestSerializer::serializer();
    plain->setValueForHTTPHeaderField("1", "X-Kept");
    // Set in order to be lost: the timeout is not archived, so the decoded serializer must show 60
    // and not this 5.
    plain->setTimeoutInterval(5);
    auto json = ULJSONRequestSerializer::serializerWithWritingOptions(1);
    json->setValueForHTTPHeaderField("2", "X-Kept");
    // This one gets no X-Kept header, so its row expects nullopt: decoding must not make up a
    // header that was never set.
    auto plist = ULPropertyListRequestSerializer::serializerWithFormat(200, 3);
    struct Case {
        std::shared_ptr<ULHTTPRequestSerializer> serializer;
        std::string className;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        { plain, "ULHTTPRequestSerializer", "1" },
        { json, "ULJSONRequestSerializer", "2" },
        { plist, "ULPropertyListRequestSerializer", std::nullopt },
    };
    for (auto& c : cases) {
        auto decoded = roundTrip(c.serializer, c.className);
        ASSERT_TRUE(decoded) << c.className;
        EXPECT_EQ(decoded->className(), c.className);
        EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Kept"), c.kept) << c.className;
        // Compared with the source serializer and not with a literal, so the check does not depend
        // on how the User-Agent text is built.
        EXPECT_EQ(decoded->valueForHTTPHeaderField("User-Agent"), c.serializer->valueForHTTPHeaderField("User-Agent")) << c.className;
        // Settings outside the archive come back as a new serializer has them.
        EXPECT_EQ(decoded->timeoutInterval(), 60) << c.className;
    }
    // The table holds base pointers, which do not show the options of the subclasses. The JSON and
    // property list serializers are therefore decoded once more and cast back to their own class.
    EXPECT_EQ(std::dynamic_pointer_cast<ULJSONRequestSerializer>(roundTrip(std::static_pointer_cast<ULHTTPRequestSerializer>(json), "ULJSONRequestSerializer"))->writingOptions(), 1u);
    auto decodedPlist = std::dynamic_pointer_cast<ULPropertyListRequestSerializer>(roundTrip(std::static_pointer_cast<ULHTTPRequestSerializer>(plist), "ULPropertyListRequestSerializer"));
    ASSERT_TRUE(decodedPlist);
    EXPECT_EQ(decodedPlist->format(), 200u);
    EXPECT_EQ(decodedPlist->writeOptions(), 3u);
}

TEST(ULArchiving, ResponseSerializersKeepTheirAcceptableSetsAndSettings)
{
    auto plain = ULHTTPResponseSerializer::serializer();
    // A run and a lone code: as location and length these are 200 with length 3 and 404 with
    // length 1, so a decoder that kept only one range would fail.
    plain->setAcceptableStatusCodes(std::set<long> { 200, 201, 202, 404 });
    plain->setAcceptableContentTypes(std::set<std::string> { "text/plain", "application/x-thing" });
    auto decodedPlain = roundTrip(plain, "ULHTTPResponseSerializer");
    ASSERT_TRUE(decodedPlain);
    EXPECT_EQ(decodedPlain->acceptableStatusCodes(), plain->acceptableStatusCodes());
    EXPECT_EQ(decodedPlain->acceptableContentTypes(), plain->acceptableContentTypes());

    // Unset sets (every status, every type) stay unset.
    auto open = ULHTTPResponseSerializer::serializer();
    // Only the status codes need clearing. The plain serializer already starts without content
    // types, which the second check below relies on.
    open->setAcceptableStatusCodes(std::nullopt);
    auto decodedOpen = roundTrip(open, "ULHTTPResponseSerializer");
    ASSERT_TRUE(decodedOpen);
    EXPECT_FALSE(decodedOpen->acceptableStatusCodes());
    EXPECT_FALSE(decodedOpen->acceptableContentTypes());

    auto json = ULJSONResponseSerializer::serializerWithReadingOptions(4);
    auto decodedJSON = std::dynamic_pointer_cast<ULJSONResponseSerializer>(roundTrip(std::static_pointer_cast<ULHTTPResponseSerializer>(json), "ULJSONResponseSerializer"));
    ASSERT_TRUE(decodedJSON);
    EXPECT_EQ(decodedJSON->readingOptions(), 4u);
    // Nothing was set here, so this compares the types a JSON serializer starts with: they must
    // come back neither emptied nor widened.
    EXPECT_EQ(decodedJSON->acceptableContentTypes(), json->acceptableContentTypes());

    auto plist = ULPropertyListResponseSerializer::serializerWithFormat(200, 2);
    auto decodedPlist = std::dynamic_pointer_cast<ULPropertyListResponseSerializer>(roundTrip(std::static_pointer_cast<ULHTTPResponseSerializer>(plist), "ULPropertyListResponseSerializer"));
    ASSERT_TRUE(decodedPlist);
    EXPECT_EQ(decodedPlist->format(), 200u);
    EXPECT_EQ(decodedPlist->readOptions(), 2u);

    auto image = ULImageResponseSerializer::serializer();
    image->setImageScale(3);
    image->setAutomaticallyInflatesResponseImage(false);
    auto decodedImage = std::dynamic_pointer_cast<ULImageResponseSerializer>(roundTrip(std::static_pointer_cast<ULHTTPResponseSerializer>(image), "ULImageResponseSerializer"));
    ASSERT_TRUE(decodedImage);
    EXPECT_EQ(decodedImage->imageScale(), 3.0f);
    EXPECT_FALSE(decodedImage->automaticallyInflatesResponseImage());

    // The members are the two serializers configured above. They are of different classes, so the
    // checks by index below show that both the order and the class of each member survive.
    auto compound = ULCompoundResponseSerializer::compoundSerializerWithResponseSerializers({ json, image });
    auto decodedCompound = std::dynamic_pointer_cast<ULCompoundResponseSerializer>(roundTrip(std::static_pointer_cast<ULHTTPResponseSerializer>(compound), "ULCompoundResponseSerializer"));
    ASSERT_TRUE(decodedCompound);
    // Asserted, not expected, because the next lines index into the vector.
    ASSERT_EQ(decodedCompound->responseSerializers().size(), 2u);
    EXPECT_EQ(decodedCompound->responseSerializers()[0]->className(), "ULJSONResponseSerializer");
    EXPECT_EQ(decodedCompound->responseSerializers()[1]->className(), "ULImageResponseSerializer");
}

TEST(ULArchiving, OperationManagerKeepsItsBaseURLAndSerializers)
{
    auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(std::string("http://example.test/api"));
    // A new manager starts with ULHTTPRequestSerializer and ULJSONResponseSerializer. Both are
    // replaced by other classes here, so a decoder that ignored the archive could not pass.
    manager->setRequestSerializer(ULJSONRequestSerializer::serializer());
    manager->setResponseSerializer(ULPropertyListResponseSerializer::serializer());
    auto decoded = roundTrip(manager, "ULHTTPRequestOperationManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->baseURL(), "http://example.test/api/");
    EXPECT_EQ(decoded->requestSerializer()->className(), "ULJSONRequestSerializer");
    EXPECT_EQ(decoded->responseSerializer()->className(), "ULPropertyListResponseSerializer");
}

TEST(ULArchiving, SessionManagerComesBackWithItsConfigurationAndWorks)
{
    // Declared first so that it is destroyed last, after the managers that talk to it.
    TestHTTPServer server;
    auto configuration = NSURLSessionConfiguration::backgroundSessionConfiguration("com.example.uploads");
    configuration->setTimeoutIntervalForRequest(7);
    auto manager = ULHTTPSessionManager::makeWithBaseURL(server.url("/"), configuration);
    manager->setResponseSerializer(ULJSONResponseSerializer::serializerWithReadingOptions(4));
    auto decoded = roundTrip(manager, "ULHTTPSessionManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->baseURL(), server.url("/"));
    EXPECT_EQ(decoded->sessionConfiguration()->identifier(), "com.example.uploads");
    EXPECT_EQ(decoded->sessionConfiguration()->timeoutIntervalForRequest(), 7);
    // The configuration the manager reports and the one its session runs with are checked apart: a
    // decoder could restore the first and still open the session with default settings.
    EXPECT_EQ(decoded->session()->configuration()->timeoutIntervalForRequest(), 7);
    EXPECT_EQ(decoded->responseSerializer()->className(), "ULJSONResponseSerializer");

    bool done = false;
    Value object;
    // The relative path is resolved against the decoded base URL, so the request reaches the
    // server only if that URL came back. The value is stored before done is set, because the wait
    // may end as soon as the flag is true. A failure also sets done; object then stays empty and
    // the count check reports it at once instead of after a timeout.
    decoded->GET("json", Value(), [&](const auto&, const ULResponseObject& o) { object = o.value, done = true; }, [&](const auto&, const Error&) { done = true; });
    EXPECT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(object["count"].intValue(), 3);

    // Decoding opened a second session, so both managers have one to close. The block captures a
    // local flag by reference, so each turn must see its own session become invalid before the
    // flag goes out of scope.
    for (auto& m : { manager, decoded }) {
        std::atomic<bool> invalid { false };
        m->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        m->invalidateSessionCancelingTasks(true);
        EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
    }
}

TEST(ULArchiving, AnOperationComesBackReadyWithItsRequestResponseAndSerializer)
{
    TestHTTPServer server;
    NSURLRequest request(server.url("/json"));
    // The method and the header differ from those of a plain request, so a request rebuilt from
    // its URL alone would be noticed.
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField("yes", "X-Kept");
    auto operation = ULHTTPRequestOperation::make(request);
    operation->setResponseSerializer(ULJSONResponseSerializer::serializerWithReadingOptions(4));
    bool done = false;
    // Either outcome will do. The operation only has to finish before it is archived, so that
    // there is a response, a body and a byte count to compare.
    operation->setCompletionBlockWithSuccess([&](const auto&, const auto&) { done = true; }, [&](const auto&, const auto&) { done = true; });
    operation->start();
    ASSERT_TRUE(waitFor([&] { return done; }));

    auto decoded = roundTrip(operation, "ULHTTPRequestOperation");
    ASSERT_TRUE(decoded);
    // A finished state goes through the checked change, which leaves a new operation ready.
    EXPECT_EQ(decoded->state(), ULOperationReadyState);
    EXPECT_EQ(decoded->request().HTTPMethod(), "PUT");
    EXPECT_EQ(decoded->request().valueForHTTPHeaderField("X-Kept"), "yes");
    // The response is optional, so it is asserted before the status code is read through it.
    ASSERT_TRUE(decoded->response());
    EXPECT_EQ(decoded->response()->statusCode(), operation->response()->statusCode());
    EXPECT_EQ(decoded->responseData(), operation->responseData());
    EXPECT_EQ(decoded->totalBytesRead(), operation->totalBytesRead());
    auto serializer = std::dynamic_pointer_cast<ULJSONResponseSerializer>(decoded->responseSerializer());
    ASSERT_TRUE(serializer);
    EXPECT_EQ(serializer->readingOptions(), 4u);
}

TEST(ULArchiving, AnObjectOfTheWrongClassIsRefused)
{
    // As the root: a serializer is not read back as a class it is not, nor as a subclass of its own.
    struct Case {
        // Held as Object so that serializers and managers, which are unrelated classes, fit in one
        // table.
        std::shared_ptr<Object> object;
        std::string askedFor;
    };
    // The second row tests the direction of the check: the archived object is of the superclass of
    // the class asked for, and must be refused. The other direction is allowed, as the swapped
    // manager below shows when it is read back as its superclass.
    const Case cases[] = {
        { ULHTTPRequestSerializer::serializer(), "ULHTTPResponseSerializer" },
        { ULHTTPResponseSerializer::serializer(), "ULJSONResponseSerializer" },
        { ULJSONRequestSerializer::serializer(), "ULPropertyListRequestSerializer" },
        { ULHTTPRequestOperationManager::manager(), "ULHTTPSessionManager" },
    };
    for (auto& c : cases) {
        auto data = NSKeyedArchiver::archivedDataWithRootObject(c.object);
        // Archiving has to succeed first; otherwise the refusal below could come from bad data and
        // not from the class check.
        ASSERT_TRUE(data.ok()) << c.askedFor;
        EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass(c.askedFor, *data).ok()) << c.object->className() << " as " << c.askedFor;
    }

    // Under a key: the swapped serializers are refused and the decoded manager keeps its own.
    auto swapped = ULSwappedSerializersManager::make();
    // Neither of these is what a new manager starts with. The decoded manager must show
    // ULHTTPRequestSerializer and ULJSONResponseSerializer, which can then only be its own
    // defaults and not a swapped object that slipped through. An image serializer is used because
    // a JSON response serializer would look the same as the default.
    swapped->setRequestSerializer(ULJSONRequestSerializer::serializerWithWritingOptions(1));
    swapped->setResponseSerializer(ULImageResponseSerializer::serializer());
    auto decoded = roundTrip(std::static_pointer_cast<ULHTTPRequestOperationManager>(swapped), "ULHTTPRequestOperationManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->className(), "ULSwappedSerializersManager");
    EXPECT_EQ(decoded->baseURL(), "http://swapped.test/");
    EXPECT_EQ(decoded->requestSerializer()->className(), "ULHTTPRequestSerializer");
    EXPECT_EQ(decoded->responseSerializer()->className(), "ULJSONResponseSerializer");
}

// For each kind of manager, copy() is checked in two ways: values must be equal where something is
// carried over, and pointers must differ where the copy has an object of its own.
TEST(ULArchiving, ManagerCopiesCarryTheirURLConfigurationAndSerializerCopiesOnly)
{
    // Certificate pinning is not what a manager starts with, which makes it visible that the
    // policy is not carried over. The copied operation manager is back at ULSSLPinningModeNone, so
    // code that needs pinning has to set the policy on the copy again.
    auto policy = ULSecurityPolicy::policyWithPinningMode(ULSSLPinningModeCertificate);

    auto operations = ULHTTPRequestOperationManager::makeWithBaseURL(std::string("http://example.test/api"));
    operations->setRequestSerializer(ULJSONRequestSerializer::serializerWithWritingOptions(1));
    operations->setResponseSerializer(ULPropertyListResponseSerializer::serializerWithFormat(200, 2));
    operations->setSecurityPolicy(policy);
    auto operationsCopy = operations->copy();
    EXPECT_EQ(operationsCopy->baseURL(), "http://example.test/api/");
    // A different object with the same writing options: the serializer is copied, not shared, so a
    // later change to one manager's serializer does not reach the other's.
    EXPECT_NE(operationsCopy->requestSerializer(), operations->requestSerializer());
    EXPECT_EQ(std::dynamic_pointer_cast<ULJSONRequestSerializer>(operationsCopy->requestSerializer())->writingOptions(), 1u);
    auto plist = std::dynamic_pointer_cast<ULPropertyListResponseSerializer>(operationsCopy->responseSerializer());
    ASSERT_TRUE(plist);
    EXPECT_NE(plist, operations->responseSerializer());
    EXPECT_EQ(plist->format(), 200u);
    EXPECT_NE(operationsCopy->securityPolicy(), policy);
    EXPECT_EQ(operationsCopy->securityPolicy()->SSLPinningMode(), ULSSLPinningModeNone);
    // Each manager queues its operations on its own, so work added to the copy does not show up in
    // the queue of the manager it came from.
    EXPECT_NE(operationsCopy->operationQueue(), operations->operationQueue());

    // This one configuration serves both the HTTP manager and the plain one further down. Its
    // identifier is how the copies are shown to carry it.
    auto configuration = NSURLSessionConfiguration::backgroundSessionConfiguration("com.example.copies");
    auto http = ULHTTPSessionManager::makeWithBaseURL(std::string("http://example.test/"), configuration);
    http->setResponseSerializer(ULJSONResponseSerializer::serializerWithReadingOptions(4));
    http->setSecurityPolicy(policy);
    auto httpCopy = http->copy();
    EXPECT_EQ(httpCopy->className(), "ULHTTPSessionManager");
    EXPECT_EQ(httpCopy->baseURL(), "http://example.test/");
    EXPECT_EQ(httpCopy->sessionConfiguration()->identifier(), "com.example.copies");
    // The copy opens its own session from the same configuration. Invalidating one therefore does
    // not close the other, and the loop at the end has to go through all four.
    EXPECT_NE(httpCopy->session(), http->session());
    auto json = std::dynamic_pointer_cast<ULJSONResponseSerializer>(httpCopy->responseSerializer());
    ASSERT_TRUE(json);
    EXPECT_NE(json, http->responseSerializer());
    EXPECT_EQ(json->readingOptions(), 4u);
    EXPECT_NE(httpCopy->securityPolicy(), policy);

    // The plain session manager carries the configuration and nothing else.
    auto plain = ULURLSessionManager::make(configuration);
    // Set so that its loss shows: the copy of a plain manager must report
    // ULJSONResponseSerializer, the default, and not this image serializer. The HTTP manager above
    // differs, as its copy keeps the serializer it was given.
    plain->setResponseSerializer(ULImageResponseSerializer::serializer());
    plain->setSecurityPolicy(policy);
    auto plainCopy = plain->copy();
    EXPECT_EQ(plainCopy->className(), "ULURLSessionManager");
    EXPECT_EQ(plainCopy->sessionConfiguration()->identifier(), "com.example.copies");
    EXPECT_NE(plainCopy->session(), plain->session());
    EXPECT_EQ(plainCopy->responseSerializer()->className(), "ULJSONResponseSerializer");
    EXPECT_NE(plainCopy->securityPolicy(), policy);

    // The list type is spelled out because the managers are of two classes, and a bare braced list
    // of different pointer types has no type the loop could deduce.
    for (auto& m : std::initializer_list<std::shared_ptr<ULURLSessionManager>> { http, httpCopy, plain, plainCopy }) {
        std::atomic<bool> invalid { false };
        m->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        m->invalidateSessionCancelingTasks(true);
        EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
    }
}

TEST(ULArchiving, AConfigurationArchivedByItsIdentifierComesBackAsABackgroundOne)
{
    auto manager = ULIdentifierOnlySessionManager::make();
    // Reading options of 4 tell the archived serializer from a default one, so the last check
    // shows that the other keys are still read when the configuration comes by name.
    manager->setResponseSerializer(ULJSONResponseSerializer::serializerWithReadingOptions(4));
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(manager));
    ASSERT_TRUE(data.ok());
    // The superclass is asked for, though the archive holds ULIdentifierOnlySessionManager. That
    // class adds no decoding of its own, so it is the inherited decoder that has to understand the
    // "identifier" key.
    auto object = NSKeyedUnarchiver::unarchivedObjectOfClass("ULHTTPSessionManager", *data);
    ASSERT_TRUE(object.ok());
    auto decoded = std::dynamic_pointer_cast<ULHTTPSessionManager>(*object);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sessionConfiguration()->identifier(), "com.example.by-name");
    // The session must run with the rebuilt configuration too, not only the manager report it.
    EXPECT_EQ(decoded->session()->configuration()->identifier(), "com.example.by-name");
    EXPECT_EQ(std::dynamic_pointer_cast<ULJSONResponseSerializer>(decoded->responseSerializer())->readingOptions(), 4u);
    // The cast gives both entries the same pointer type, which the braced list needs.
    for (auto& m : { std::static_pointer_cast<ULHTTPSessionManager>(manager), decoded }) {
        std::atomic<bool> invalid { false };
        m->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        m->invalidateSessionCancelingTasks(true);
        EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
    }
}

// The range is only two numbers when written, so archiving succeeds and the refusal has to come
// from the decoder.
TEST(ULArchiving, AStatusRangeNoServerSendsMakesNoSerializer)
{
    auto hostile = ULHugeRangeResponseSerializer::make();
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(hostile));
    ASSERT_TRUE(data.ok());
    auto alone = NSKeyedUnarchiver::unarchivedObjectOfClass("ULHTTPResponseSerializer", *data);
    // Two outcomes count as a refusal: an error, or a result that is ok but holds a null object.
    // The error is tested first because the result may be dereferenced only when it is ok.
    EXPECT_TRUE(!alone.ok() || !*alone);

    // Inside a compound the damaged member is left out and the others come back.
    auto compound = ULCompoundResponseSerializer::compoundSerializerWithResponseSerializers({ hostile, ULJSONResponseSerializer::serializer() });
    // roundTrip expects the decoding to succeed, so one bad member must not make the whole
    // compound fail.
    auto decoded = std::dynamic_pointer_cast<ULCompoundResponseSerializer>(
        roundTrip(std::static_pointer_cast<ULHTTPResponseSerializer>(compound), "ULCompoundResponseSerializer"));
    ASSERT_TRUE(decoded);
    // The damaged member was first of two. Once it is left out the JSON serializer moves from
    // index 1 to index 0, with no null entry kept in its place.
    ASSERT_EQ(decoded->responseSerializers().size(), 1u);
    EXPECT_EQ(decoded->responseSerializers()[0]->className(), "ULJSONResponseSerializer");
}

} // namespace
