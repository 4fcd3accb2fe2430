/*
 * Feeds the request builder a type, a URL, parameters and headers, and compares the finished
 * request piece by piece. Type 0 gives a GET with the parameters in the query, type 1 a POST with
 * them in the body, and type 2 a request left blank. The tests go through one helper that runs the
 * build steps in a fixed order, except those that call the URL escaping directly.
 */
#include "Networking/TRNSURLRequestBuilder.h"

#include <gtest/gtest.h>

namespace {

// Runs the four build steps and then takes the result. Left out, the headers are an empty Value,
// so that step still runs but has no fields to add.
NSURLRequest built(unsigned type, std::string url, Value parameters, Value headers = Value())
{
    auto builder = TRNSURLRequestBuilder::make();
    builder->buildRequestType(type);
    builder->buildRequestUrlString(std::move(url));
    builder->buildRequestParameters(std::move(parameters));
    builder->buildRequestHeaderFieldInfo(std::move(headers));
    return builder->finalRequest();
}

// The "?" is there even without pairs, and each pair ends with "&". Keys and values are escaped
// one by one before they are joined: "A&B=C" becomes "A%26B%3DC", so its "&" cannot start a new
// pair. Numbers are skipped, so callers must pass a page as text.
TEST(TRNSURLRequestBuilder, GetQueryShapes)
{
    struct Case {
        const char* name;
        Value parameters;
        std::string url;
    };
    const std::string U = "http://h/app/x";
    std::vector<Case> cases {
        { "one pair ends with an ampersand", Value::makeDictionary({ { "id", "5" } }), U + "?id=5&" },
        { "no parameters", Value(), U + "?" },
        { "not a dictionary", Value::makeArray({ "a" }), U + "?" },
        { "a number value is left out", Value::makeDictionary({ { "page", 1 } }), U + "?" },
        { "space", Value::makeDictionary({ { "name", "a b" } }), U + "?name=a%20b&" },
        { "ampersand stays in its value", Value::makeDictionary({ { "name", "A&B=C" } }),
            U + "?name=A%26B%3DC&" },
        { "plus and hash", Value::makeDictionary({ { "tag", "c++#1" } }), U + "?tag=c%2B%2B%231&" },
        { "UTF-8", Value::makeDictionary({ { "name", "张" } }), U + "?name=%E5%BC%A0&" },
        { "percent", Value::makeDictionary({ { "q", "100%" } }), U + "?q=100%25&" },
        { "escaped key", Value::makeDictionary({ { "a b", "1" } }), U + "?a%20b=1&" },
        { "clean pairs unchanged", Value::makeDictionary({ { "a", "1" }, { "b", "x-y_z.~" } }),
            U + "?a=1&b=x-y_z.~&" },
    };
    for (auto& c : cases) {
        auto request = built(0, U, c.parameters);
        EXPECT_EQ(request.URL(), c.url) << c.name;
        EXPECT_EQ(request.HTTPMethod(), "GET") << c.name;
        // Parameters of a GET must not turn up in the body as well.
        EXPECT_FALSE(request.HTTPBody().has_value()) << c.name;
    }
}

// Works on a whole URL, so unlike the query values above, ":", "?", "&" and "=" stay as they are.
// "%26" is kept, since escaping it again would give "%2526"; the last "%" has no two hex digits
// after it and becomes "%25".
TEST(TRNSURLRequestBuilder, UrlTextIsEscapedOnlyWhereAURLCannotHoldIt)
{
    EXPECT_EQ(TRNSURLRequestBuilder::escapeURL("http://h:80/app/x/top?helpId=1&isDiscuss=true"),
        "http://h:80/app/x/top?helpId=1&isDiscuss=true");
    EXPECT_EQ(TRNSURLRequestBuilder::escapeURL("http://h/a b/张"), "http://h/a%20b/%E5%BC%A0");
    // An existing escape stays as it is; a lone "%" is escaped.
    EXPECT_EQ(TRNSURLRequestBuilder::escapeURL("http://h/x?id=a%26b&p=5%"), "http://h/x?id=a%26b&p=5%25");
}

TEST(TRNSURLRequestBuilder, PostBodies)
{
    // A dictionary is written as JSON with its UTF-8 text unescaped, and the URL gets no "?".
    auto json = built(1, "http://h/p", Value::makeDictionary({ { "name", "张" } }),
        Value::makeDictionary({ { "Content-Type", "application/json" } }));
    EXPECT_EQ(json.HTTPMethod(), "POST");
    EXPECT_EQ(json.URL(), "http://h/p");
    EXPECT_EQ(json.HTTPBody()->toString(), "{\"name\":\"张\"}");
    EXPECT_EQ(json.valueForHTTPHeaderField("Content-Type"), "application/json");

    // Text goes out as it is, without JSON quotes.
    EXPECT_EQ(built(1, "http://h/p", Value("plain text")).HTTPBody()->toString(), "plain text");
    // An empty array is still a body, "[]"; an empty Value gives none.
    EXPECT_EQ(built(1, "http://h/p", Value::makeArray()).HTTPBody()->toString(), "[]");
    EXPECT_FALSE(built(1, "http://h/p", Value()).HTTPBody().has_value());
    // The builder does not add a content type by itself; it has to come with the headers.
    EXPECT_FALSE(
        built(1, "http://h/p", Value::makeDictionary()).valueForHTTPHeaderField("Content-Type").has_value());
}

TEST(TRNSURLRequestBuilder, OtherTypesLeaveTheRequestUnshaped)
{
    // URL, parameters and the Cookie header are all supplied, yet none of them reaches the
    // request.
    auto request = built(2, "http://h/p", Value::makeDictionary({ { "a", "1" } }),
        Value::makeDictionary({ { "Cookie", "u=1" } }));
    EXPECT_EQ(request.URL(), "");
    EXPECT_EQ(request.HTTPMethod(), "");
    EXPECT_TRUE(request.allHTTPHeaderFields().empty());
}

TEST(TRNSURLRequestBuilder, HeaderFieldsAreSentAsGiven)
{
    auto request
        = built(0, "http://h/p", Value(), Value::makeDictionary({ { "Cookie", "u=" }, { "X-A", "b" } }));
    // A value that ends in "=" is kept and not taken for empty. The lookup ignores case: "x-a"
    // finds "X-A".
    EXPECT_EQ(request.valueForHTTPHeaderField("Cookie"), "u=");
    EXPECT_EQ(request.valueForHTTPHeaderField("x-a"), "b");
}

} // namespace
