// Where parameters go and in what bytes: the query before a URL's fragment, and a parameter its
// encoding cannot hold refused rather than sent in other bytes than the label says.
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"

#include <gtest/gtest.h>

namespace {

TEST(ULParameterEncoding, TheQueryGoesBeforeTheFragment)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        { "http://host/c/0#frag", "http://host/c/0?a=1&b=x%20y#frag" },
        { "http://host/c/0?q=1#f", "http://host/c/0?q=1&a=1&b=x%20y#f" },
        { "http://host/c/0?#f", "http://host/c/0?a=1&b=x%20y#f" },
        { "http://host/c/0#f?x=2&y", "http://host/c/0?a=1&b=x%20y#f?x=2&y" },
        { "http://host/c/0?q=1", "http://host/c/0?q=1&a=1&b=x%20y" },
        { "http://host/c/0#", "http://host/c/0?a=1&b=x%20y#" },
        { "http://host", "http://host?a=1&b=x%20y" },
    };
    Value parameters = Value::makeDictionary({ { "a", Value("1") }, { "b", Value("x y") } });
    auto serializer = ULHTTPRequestSerializer::serializer();
    for (const char* method : { "GET", "HEAD", "DELETE" })
        for (auto& c : cases)
            EXPECT_EQ(serializer->requestWithMethod(method, c.url, parameters).URL(), c.expected)
                << method << " " << c.url;
    // An empty parameter set still marks the query, as before.
    EXPECT_EQ(serializer->requestWithMethod("GET", "http://host/p#f", Value::makeDictionary()).URL(),
        "http://host/p?#f");
}

// Rendered pairs are joined as they are: a leading empty one (a null under an empty key) keeps its
// place as a middle one does.
TEST(ULParameterEncoding, EveryRenderedPairKeepsItsPlace)
{
    Value parameters = Value::makeDictionary({ { "", Value::null() }, { "b", Value(1) } });
    EXPECT_EQ(ULQueryStringFromParameters(parameters).value(), "&b=1");
    parameters = Value::makeDictionary({ { "a", Value::makeDictionary({ { "", Value::null() } }) },
        { "", Value::null() }, { "b", Value(1) } });
    EXPECT_EQ(ULQueryStringFromParameters(parameters).value(), "&a[]&b=1");
}

// The server gets every parameter of a URL with a fragment, on every road that encodes them in it.
TEST(ULParameterEncoding, AServerReceivesTheParametersOfAURLWithAFragment)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    Value parameters = Value::makeDictionary({ { "a", Value("1") }, { "b", Value("x y") } });
    int done = 0;
    auto succeed = [&](const auto&, const auto&) { ++done; };
    auto fail = [&](const auto&, const Error& error) {
        ADD_FAILURE() << error.description();
        ++done;
    };
    manager->GET(server.url("/echo#frag"), parameters, succeed, fail);
    manager->GET(server.url("/echo?q=1#f"), parameters, succeed, fail);
    manager->DELETE(server.url("/echo#f"), parameters, succeed, fail);
    ASSERT_TRUE(waitFor([&] { return done == 3; }));
    std::multiset<std::string> queries;
    for (auto& seen : server.seen()) {
        EXPECT_EQ(seen.path, "/echo");
        queries.insert(seen.method + " " + seen.query);
    }
    EXPECT_EQ(
        queries, (std::multiset<std::string> { "GET a=1&b=x y", "GET a=1&b=x y&q=1", "DELETE a=1&b=x y" }));
}

// Latin-1 holds "é" but not "€": such a value is an error on the serializer's error road, and no
// query, body or part carries other bytes under the label.
TEST(ULParameterEncoding, AValueItsEncodingCannotHoldIsAnError)
{
    auto serializer = ULHTTPRequestSerializer::serializer();
    serializer->setStringEncoding(NSISOLatin1StringEncodingValue);
    Value held = Value::makeDictionary({ { "name", Value("é") } });
    auto post = serializer->requestWithMethod("POST", "http://h.test/p", held);
    EXPECT_EQ(post.HTTPBody()->toString(), "name=%E9");
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"),
        "application/x-www-form-urlencoded; charset=iso-8859-1");

    struct Case {
        Value parameters;
        std::string subject;
    };
    const Case cases[] = {
        { Value::makeDictionary({ { "name", Value("é€") } }), "The value of the parameter \"name\"" },
        { Value::makeDictionary({ { "a", Value("1") }, { "€", Value("2") } }), "The parameter name \"€\"" },
        { Value::makeDictionary({ { "list", Value::makeArray({ Value("é"), Value("€") }) } }),
            "The value of the parameter \"list[]\"" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.subject);
        for (const char* method : { "POST", "PUT", "GET" }) {
            std::optional<Error> error;
            auto request = serializer->requestWithMethod(method, "http://h.test/p#f", c.parameters, &error);
            ASSERT_TRUE(error) << method;
            EXPECT_EQ(error->domain, NSCocoaErrorDomain);
            EXPECT_EQ(error->code, 517);
            EXPECT_EQ(error->localizedDescription(), c.subject + " cannot be written in iso-8859-1.");
            EXPECT_FALSE(request.HTTPBody()) << method;
            EXPECT_EQ(request.URL(), "http://h.test/p#f") << method;
        }
    }
    std::optional<Error> error;
    serializer->multipartFormRequestWithMethod(
        "POST", "http://h.test/p", cases[0].parameters, nullptr, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 517);

    // A query built by the caller's block that its form body's encoding cannot hold, likewise.
    serializer->setQueryStringSerializationWithBlock(
        [](const NSURLRequest&, const Value&, std::optional<Error>*) { return std::string("k=€"); });
    error.reset();
    auto custom = serializer->requestWithMethod("POST", "http://h.test/p", held, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "The form body cannot be written in iso-8859-1.");
    EXPECT_FALSE(custom.HTTPBody());
}

// Through a manager the refused request fails its operation unsent.
TEST(ULParameterEncoding, AManagerFailsARefusedRequestUnsent)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::manager();
    manager->requestSerializer()->setStringEncoding(NSISOLatin1StringEncodingValue);
    std::optional<Error> failure;
    bool done = false;
    manager->POST(
        server.url("/echo"), Value::makeDictionary({ { "name", Value("é€") } }),
        [&](const auto&, const auto&) { done = true; },
        [&](const auto&, const Error& error) {
            failure = error;
            done = true;
        });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 517);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
