// The request serializer's query strings and form bodies for seeded random nested parameters,
// checked against a model on Python's urllib.parse (ParameterPythonReference.py), and some of them
// sent to a loopback server whose received target and body Python decodes with parse_qsl.
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

struct Charset {
    const char* label;
    NSStringEncoding encoding;
    bool wide; // holds every character (else Latin-1 only)
};
const Charset charsets[] = {
    { "utf-8", NSUTF8StringEncodingValue, true },
    { "iso-8859-1", NSISOLatin1StringEncodingValue, false },
    { "gb18030", 0x80000632, true },
    { "utf-16", NSUTF16StringEncoding, true },
};

// Nested parameters of every kind, with texts that need escaping, in the characters a charset holds.
class ParameterGenerator {
public:
    explicit ParameterGenerator(uint64_t seed)
        : _random(seed)
    {
    }

    Value parameters(bool wide)
    {
        _wide = wide;
        Value top = Value::makeDictionary({ { text(), Value(text()) } }); // at least one pair
        for (size_t n = below(5); n > 0; --n)
            top.set(text(), value(0));
        return top;
    }

private:
    size_t below(size_t n) { return size_t(_random() % n); }

    std::string text()
    {
        static const char* narrow[] = { "a", "id", "x y", "&", "=", "+", "%", "~-._", "[k]", "a[b]", "é", "ß",
            "ü!", "", "?#/", ";,:@$", "'()*", "\"", "0" };
        static const char* wideOnly[] = { "张", "会员 名", "€", "😀", "日本" };
        std::string out;
        for (size_t n = 1 + below(3); n > 0; --n)
            out += _wide && below(4) == 0 ? wideOnly[below(std::size(wideOnly))]
                                          : narrow[below(std::size(narrow))];
        return out;
    }

    Value value(int depth)
    {
        switch (below(depth < 3 ? 9 : 6)) {
        case 0:
            return Value(int64_t(_random()) >> below(64));
        case 1:
            return Value(below(2) == 0);
        case 2:
            return Value::null();
        case 3: {
            static const double reals[] = { 0.5, -3.25, 1e20, 1.0 / 3, 2.0, 123456.789, 1e-7 };
            return Value(reals[below(std::size(reals))]);
        }
        case 6:
        case 7: {
            Value nested = Value::makeDictionary();
            for (size_t n = below(4); n > 0; --n)
                nested.set(text(), value(depth + 1));
            return nested;
        }
        case 8: {
            Value items = Value::makeArray();
            for (size_t n = below(4); n > 0; --n)
                items.append(value(depth + 1));
            return items;
        }
        default:
            return Value(text());
        }
    }

    std::mt19937_64 _random;
    bool _wide { true };
};

TEST(ULParameterEncoding, QueriesAndFormsMatchPythonsAndReachAServerDecoded)
{
    constexpr size_t kCases = 1500, kSent = 150;
    // What the server received, by case.
    std::mutex lock;
    std::map<size_t, std::pair<std::string, std::string>> targets, bodies;
    TestHTTPServer server;
    server.server().Get(R"(/p/(\d+))", [&](const httplib::Request& request, httplib::Response& r) {
        std::lock_guard guard(lock);
        targets[std::stoul(request.matches[1])] = { request.target, "" };
        r.set_content("", "text/plain");
    });
    server.server().Post(R"(/p/(\d+))", [&](const httplib::Request& request, httplib::Response& r) {
        std::lock_guard guard(lock);
        bodies[std::stoul(request.matches[1])] = { request.body, request.get_header_value("Content-Type") };
        r.set_content("", "text/plain");
    });
    const std::string bases[] = { "http://h.test/p", "http://h.test/a/b?q=1", "http://h.test/p#frag",
        "http://h.test/p?q=1&r=a%20b#f", "https://h.test:8443/x?y#z=1?w", "http://h.test" };
    const std::string loopbackTails[] = { "", "?q=1", "#frag", "?q=1&r=a%20b#f?x" };

    ParameterGenerator generator(20261214);
    auto manager = ULHTTPRequestOperationManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    Value cases = Value::makeArray();
    size_t finished = 0, failed = 0;
    for (size_t i = 0; i < kCases; ++i) {
        const Charset& charset = charsets[i % std::size(charsets)];
        Value parameters = generator.parameters(charset.wide);
        bool sent = i < kSent;
        std::string base = sent
            ? server.url("/p/" + std::to_string(i)) + loopbackTails[i % std::size(loopbackTails)]
            : bases[i % std::size(bases)];
        auto serializer = ULHTTPRequestSerializer::serializer();
        serializer->setStringEncoding(charset.encoding);
        std::optional<Error> error;
        auto get = serializer->requestWithMethod("GET", base, parameters, &error);
        auto post = serializer->requestWithMethod("POST", base, parameters, &error);
        ASSERT_FALSE(error) << error->description();
        Value item = Value::makeDictionary({ { "parameters", parameters },
            { "charset", Value(charset.label) }, { "base", Value(base) }, { "get", Value(get.URL()) },
            { "post", Value(hexBytes(post.HTTPBody() ? post.HTTPBody()->toString() : "")) },
            { "type", Value(post.valueForHTTPHeaderField("Content-Type").value_or("")) } });
        cases.append(item);
        if (sent) {
            manager->requestSerializer()->setStringEncoding(charset.encoding);
            auto done = [&](const auto&, const auto&) { ++finished; };
            auto fail = [&](const auto&, const Error& e) {
                ADD_FAILURE() << e.description();
                ++failed;
            };
            manager->GET(base, parameters, done, fail);
            manager->POST(base, parameters, done, fail);
        }
    }
    ASSERT_TRUE(waitFor([&] { return finished + failed == 2 * kSent; }));
    ASSERT_EQ(failed, 0u);
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(targets.size(), kSent);
        ASSERT_EQ(bodies.size(), kSent);
        for (auto& [index, target] : targets)
            cases.array()->at(index).set("sentTarget", Value(target.first));
        for (auto& [index, body] : bodies) {
            cases.array()->at(index).set("sentBody", Value(hexBytes(body.first)));
            cases.array()->at(index).set("sentType", Value(body.second));
        }
    }
    auto input = NSJSONSerialization::stringWithJSONObject(cases);
    ASSERT_TRUE(input.ok());
    PythonRun run = runPythonReference("Tests/Libraries/URLLoading/ParameterPythonReference.py", *input);
    ASSERT_TRUE(run.ran) << run.output.substr(0, 3000);
    EXPECT_EQ(run.output.find("mismatch"), std::string::npos) << run.output.substr(0, 3000);
    EXPECT_NE(run.output.find("checked " + std::to_string(kCases) + " sent " + std::to_string(2 * kSent)),
        std::string::npos)
        << run.output.substr(0, 3000);
}

} // namespace
