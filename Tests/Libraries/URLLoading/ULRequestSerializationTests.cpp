#include "Tests/Support/DeviceLanguage.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIScreen.h"
#include "Tests/Support/HangGuard.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ULRequestSerialization, QueryStringsFlattenAndEscapeAsTheTableSays)
{
    struct Case {
        Value parameters;
        std::string query;
    };
    const Case cases[] = {
        { Value::makeDictionary({ { "b", Value(1) }, { "a", Value::makeDictionary({ { "y", Value(2) }, { "x", Value::makeArray({ Value(3), Value(4) }) } }) } }),
            "a[x][]=3&a[x][]=4&a[y]=2&b=1" },
        { Value::makeDictionary({ { "q", Value("a b&c=d") } }), "q=a%20b%26c%3Dd" },
        { Value::makeDictionary({ { "k", Value(":/?&=;+!@#$()',*") } }), "k=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A" },
        { Value::makeDictionary({ { "name", Value("张") } }), "name=%E5%BC%A0" },
        { Value::makeDictionary({ { "flag", Value::null() } }), "flag" },
        { Value::makeDictionary({ { "a.b", Value("x.y") } }), "a.b=x.y" },
        { Value::makeDictionary({ { "list", Value::makeArray({ Value::makeDictionary({ { "n", Value(1) } }) }) } }), "list[][n]=1" },
    };
    for (auto& c : cases)
        EXPECT_EQ(ULQueryStringFromParameters(c.parameters).value(), c.query);
}

TEST(ULRequestSerialization, ParametersGoToTheQueryOrTheFormBody)
{
    auto serializer = ULHTTPRequestSerializer::serializer();
    Value parameters = Value::makeDictionary({ { "a", Value(1) } });
    auto get = serializer->requestWithMethod("GET", "http://h.test/p?x=0", parameters);
    EXPECT_EQ(get.URL(), "http://h.test/p?x=0&a=1");
    EXPECT_FALSE(get.HTTPBody());

    NSURLRequest typed("http://h.test/p");
    typed.setHTTPMethod("POST");
    typed.setValueForHTTPHeaderField("text/plain", "Content-Type");
    typed.setValueForHTTPHeaderField("mine", "User-Agent");
    auto post = serializer->requestBySerializingRequest(typed, parameters, nullptr);
    // The form type replaces the caller's; other headers the request has win over the defaults.
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(post.valueForHTTPHeaderField("User-Agent"), "mine");
    EXPECT_TRUE(post.valueForHTTPHeaderField("Accept-Language"));
    EXPECT_EQ(post.HTTPBody()->toString(), "a=1");
}

// Query strings, form bodies and multipart fields are written in the serializer's encoding, and
// the form's Content-Type names it.
TEST(ULRequestSerialization, TheStringEncodingEscapesEncodesAndIsNamed)
{
    struct Case {
        NSStringEncoding encoding;
        const char* query;     // of name = 会员 café
        const char* charset;
        std::string multipart; // the field's bytes in a multipart body
        std::string form;      // the form body's bytes, when they are not the query's
    };
    // UTF-16 and UTF-32 without a byte-order mark in any field or body, big-endian as their labels
    // are read without one.
    auto wide = [](const std::string& ascii, size_t width) {
        std::string out;
        for (char c : ascii)
            out += std::string(width - 1, '\0') + c;
        return out;
    };
    const std::string utf16Query = "%00n%00a%00m%00e=O%1ATX%00%20%00c%00a%00f%00%E9";
    const std::string utf32Query = "%00%00%00n%00%00%00a%00%00%00m%00%00%00e=%00%00O%1A%00%00TX%00%00%00%20%00%00%00c%00%00%00a%00%00%00f%00%00%00%E9";
    const Case cases[] = {
        { NSUTF8StringEncodingValue, "name=%E4%BC%9A%E5%91%98%20caf%C3%A9", "utf-8", "\xE4\xBC\x9A\xE5\x91\x98 caf\xC3\xA9", "" },
        { 0x80000632 /* GB18030 */, "name=%BB%E1%D4%B1%20caf%A8%A6", "gb18030", "\xBB\xE1\xD4\xB1 caf\xA8\xA6", "" },
        { 10 /* UTF-16 */, utf16Query.c_str(), "utf-16", std::string("\x4F\x1A\x54\x58\x00\x20\x00" "c\x00" "a\x00" "f\x00\xE9", 14), wide(utf16Query, 2) },
        { 0x8c000100 /* UTF-32 */, utf32Query.c_str(), "utf-32",
            std::string("\0\0\x4F\x1A\0\0\x54\x58\0\0\0\x20\0\0\0" "c\0\0\0" "a\0\0\0" "f\0\0\0\xE9", 28), wide(utf32Query, 4) },
    };
    Value parameters = Value::makeDictionary({ { "name", Value("会员 café") } });
    for (auto& c : cases) {
        auto serializer = ULHTTPRequestSerializer::serializer();
        serializer->setStringEncoding(c.encoding);
        EXPECT_EQ(serializer->requestWithMethod("GET", "http://h.test/p", parameters).URL(), std::string("http://h.test/p?") + c.query) << c.charset;
        auto post = serializer->requestWithMethod("POST", "http://h.test/p", parameters);
        EXPECT_EQ(post.HTTPBody()->toString(), c.form.empty() ? std::string(c.query) : c.form) << c.charset;
        EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), std::string("application/x-www-form-urlencoded; charset=") + c.charset);
        auto multipart = serializer->multipartFormRequestWithMethod("POST", "http://h.test/p", parameters, nullptr);
        std::string body;
        auto stream = multipart.HTTPBodyStream();
        stream->open();
        uint8_t buffer[4096];
        for (long n; (n = stream->read(buffer, sizeof buffer)) > 0;)
            body.append(reinterpret_cast<const char*>(buffer), size_t(n));
        EXPECT_NE(body.find("\r\n\r\n" + c.multipart + "\r\n"), std::string::npos) << c.charset;
    }
}

// The User-Agent gives the screen's scale.
TEST(ULRequestSerialization, TheUserAgentGivesTheScreensScale)
{
    auto screen = UIScreen::mainScreen();
    CGFloat kept = screen->scale();
    screen->setScale(3);
    auto agent = ULHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent");
    screen->setScale(kept);
    ASSERT_TRUE(agent);
    EXPECT_NE(agent->find("; Scale/3.00)"), std::string::npos) << *agent;
}

TEST(ULRequestSerialization, AcceptLanguageListsAtMostSixWithFallingQuality)
{
    ScopedDeviceLanguage device("zh_CN", { "zh-CN", "en-US", "fr", "de", "ja", "ko", "es", "it", "pt" });
    auto serializer = ULHTTPRequestSerializer::serializer();
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Accept-Language"), "zh-CN;q=1, en-US;q=0.9, fr;q=0.8, de;q=0.7, ja;q=0.6, ko;q=0.5");
}

TEST(ULRequestSerialization, AuthorizationHeaders)
{
    auto serializer = ULHTTPRequestSerializer::serializer();
    serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
    // The standard Base64 alphabet.
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    serializer->setAuthorizationHeaderFieldWithUsername("user?", "~~~>");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic dXNlcj86fn5+Pg==");
    serializer->setAuthorizationHeaderFieldWithToken("abc");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Token token=\"abc\"");
    serializer->clearAuthorizationHeader();
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("Authorization"));
}

TEST(ULRequestSerialization, JSONAndPropertyListBodies)
{
    auto json = ULJSONRequestSerializer::serializer();
    NSURLRequest post("http://h.test/");
    post.setHTTPMethod("POST");
    auto none = json->requestBySerializingRequest(post, Value(), nullptr);
    EXPECT_FALSE(none.HTTPBody());
    EXPECT_FALSE(none.valueForHTTPHeaderField("Content-Type"));
    auto body = json->requestBySerializingRequest(post, Value::makeDictionary({ { "a", Value(1) } }), nullptr);
    EXPECT_EQ(body.HTTPBody()->toString(), R"({"a":1})");
    EXPECT_EQ(body.valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(json->requestWithMethod("GET", "http://h.test/", Value::makeDictionary({ { "a", Value(1) } })).URL(), "http://h.test/?a=1");

    auto plist = ULPropertyListRequestSerializer::serializer();
    auto request = plist->requestBySerializingRequest(post, Value::makeDictionary({ { "k", Value("v") } }), nullptr);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/x-plist; charset=utf-8");
    auto parsed = NSPropertyListSerialization::propertyListWithData(*request.HTTPBody());
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value()["k"].stringValue(), "v");
}

TEST(ULRequestSerialization, CopiesCarryTheirClassesDefaults)
{
    auto base = ULHTTPRequestSerializer::serializer();
    base->setValueForHTTPHeaderField(std::string("1"), "X-Mine");
    EXPECT_EQ(base->copy()->valueForHTTPHeaderField("X-Mine"), "1");
    auto json = ULJSONRequestSerializer::serializerWithWritingOptions(1);
    json->setValueForHTTPHeaderField(std::string("1"), "X-Mine");
    auto copy = std::dynamic_pointer_cast<ULJSONRequestSerializer>(json->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->writingOptions(), 1u);
    EXPECT_FALSE(copy->valueForHTTPHeaderField("X-Mine"));
}

TEST(ULRequestSerialization, UnparsableURLGivesNoURLAndAnError)
{
    std::optional<Error> error;
    auto request = ULHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://bad host/", Value(), &error);
    EXPECT_TRUE(request.URL().empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1000);
}

// A stream of `length` generated bytes, for bodies too large to keep as test data.
class PatternStream final : public NSInputStream {
public:
    explicit PatternStream(uint64_t length) : _length(length) { }
    void open() override { _status = NSStreamStatusOpen; }
    void close() override { _status = NSStreamStatusClosed; }
    long read(uint8_t* buffer, size_t maxLength) override
    {
        size_t n = size_t(std::min<uint64_t>(maxLength, _length - _offset));
        for (size_t i = 0; i < n; ++i)
            buffer[i] = uint8_t((_offset + i) % 251);
        _offset += n;
        if (_offset == _length)
            _status = NSStreamStatusAtEnd;
        return long(n);
    }
    bool hasBytesAvailable() const override { return _offset < _length; }

private:
    uint64_t _length;
    uint64_t _offset { 0 };
};

// The copier must write everything it read: a 50 MB body reaches the file whole.
TEST(ULRequestSerialization, StreamCopierWritesTheWholeBodyToTheFile)
{
    auto serializer = ULHTTPRequestSerializer::serializer();
    constexpr uint64_t size = 50 * 1024 * 1024;
    auto request = serializer->multipartFormRequestWithMethod("POST", "http://h.test/", Value(), [&](ULMultipartFormData& form) {
        form.appendPartWithInputStream(std::make_shared<PatternStream>(size), "file", "big.bin", size, "application/octet-stream");
    });
    uint64_t contentLength = std::stoull(*request.valueForHTTPHeaderField("Content-Length"));
    std::string path = "/tmp/ULStreamCopier-" + std::to_string(::getpid()) + ".body";
    bool done = false;
    std::optional<Error> error;
    auto stripped = serializer->requestWithMultipartFormRequest(request, NSURL::fileURLWithPath(path).absoluteString(),
        [&](const std::optional<Error>& e) {
            error = e;
            done = true;
        });
    EXPECT_FALSE(stripped.HTTPBodyStream());
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return done; }, hangGuardSeconds));
    EXPECT_FALSE(error);
    EXPECT_EQ(std::filesystem::file_size(path), contentLength);
    std::filesystem::remove(path);
}

} // namespace
