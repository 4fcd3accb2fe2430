#include "HTTPRequestTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/CFProxyAutoConfiguration.h"

namespace {

TEST(PAC, ResultStringsAndStandardFunctions)
{
    auto proxies = CFProxiesFromPACResult("PROXY a.example:8080; SOCKS s.example; DIRECT; BOGUS x");
    ASSERT_EQ(proxies.size(), 3u);
    EXPECT_EQ(proxies[0].type, CFProxy::Type::HTTP);
    EXPECT_EQ(proxies[0].port, 8080);
    EXPECT_EQ(proxies[1].type, CFProxy::Type::SOCKS);
    EXPECT_EQ(proxies[1].port, 1080);
    EXPECT_EQ(proxies[2].type, CFProxy::Type::None);
    auto url = *NSURL::URLWithString("http://www.example.com/x");
    auto result = CFNetworkEvaluateProxyAutoConfigurationScript(R"(
        function FindProxyForURL(url, host) {
          if (isPlainHostName(host)) return "DIRECT";
          if (dnsDomainIs(host, ".example.com") && shExpMatch(url, "http://*/x") && isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0")
              && dnsDomainLevels(host) == 2 && localHostOrDomainIs("www", "www.example.com"))
            return "PROXY p.example:3128";
          return "DIRECT";
        })",
        url);
    ASSERT_TRUE(result.ok()) << result.error().description();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].host, "p.example");
    EXPECT_FALSE(CFNetworkEvaluateProxyAutoConfigurationScript("this is not a script (", url).ok());
}

// The script sees the host in lower case, in `host` and in `url`, so that every spelling of a
// name takes one road.
TEST(PAC, EverySpellingOfAHostTakesOneRoad)
{
    std::string script = R"(
        function FindProxyForURL(url, host) {
          if (host == "localhost") return "DIRECT";
          if (dnsDomainIs(host, ".internal.example")) return "PROXY inside.example:1";
          if (shExpMatch(url, "http://b.internal.test/*")) return "PROXY url.example:2";
          return "PROXY outside.example:3";
        })";
    struct Case {
        const char* url;
        const char* proxy; // "" for direct
    } cases[] = {
        { "http://localhost/", "" },
        { "http://LOCALHOST/", "" },
        { "http://LocalHost:8080/x", "" },
        { "http://a.internal.example/", "inside.example" },
        { "http://A.INTERNAL.EXAMPLE/", "inside.example" },
        { "http://user:A.INTERNAL.EXAMPLE@A.Internal.Example/P", "inside.example" },
        { "http://B.INTERNAL.TEST/Page", "url.example" },
        { "http://elsewhere.example/", "outside.example" },
    };
    for (auto& c : cases) {
        auto result = CFNetworkEvaluateProxyAutoConfigurationScript(script, *NSURL::URLWithString(c.url));
        ASSERT_TRUE(result.ok()) << c.url << ": " << result.error().description();
        ASSERT_EQ(result->size(), 1u) << c.url;
        EXPECT_EQ((*result)[0].host, c.proxy) << c.url;
    }
}

// The script gets the URL as browsers hand it over: scheme and host in lower case, no user name
// or password, and of an https URL neither path nor query. It answers with the URL it saw.
TEST(PAC, TheScriptSeesACanonicalURL)
{
    std::string script = R"(
        function FindProxyForURL(url, host) {
          return "PROXY " + encodeURIComponent(url).replace(/%/g, "_") + ":1";
        })";
    auto seen = [&](const char* url) {
        auto result = CFNetworkEvaluateProxyAutoConfigurationScript(script, *NSURL::URLWithString(url));
        EXPECT_TRUE(result.ok()) << url;
        std::string host = result.ok() && !result->empty() ? (*result)[0].host : "";
        std::string decoded;
        for (size_t i = 0; i < host.size(); ++i) {
            if (host[i] == '_' && i + 2 < host.size()) {
                decoded += char(std::stoi(host.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += host[i];
            }
        }
        return decoded;
    };
    struct Case {
        const char* url;
        const char* seen;
    } cases[] = {
        { "HTTP://localhost/a", "http://localhost/a" },
        { "Http://LocalHost:8080/A?Q=1", "http://localhost:8080/A?Q=1" },
        { "https://User:PassWord@Host.Example/secret/path?token=abc", "https://host.example/" },
        { "HTTPS://host.example:8443/x", "https://host.example:8443/" },
        { "http://user:pw@host.example/p?q", "http://host.example/p?q" },
    };
    for (auto& c : cases)
        EXPECT_EQ(seen(c.url), c.seen) << c.url;

    // A script matching on the scheme takes the same road whatever its spelling.
    std::string byScheme = R"(
        function FindProxyForURL(url, host) {
          return shExpMatch(url, "http://*") ? "DIRECT" : "PROXY p.example:1";
        })";
    for (auto url : { "http://localhost/a", "HTTP://localhost/a" }) {
        auto result = CFNetworkEvaluateProxyAutoConfigurationScript(byScheme, *NSURL::URLWithString(url));
        ASSERT_TRUE(result.ok()) << url;
        EXPECT_EQ((*result)[0].host, "") << url;
    }
}

TEST(PAC, ALoopingScriptTimesOut)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<std::vector<CFProxy>>> answer;
    CFNetworkExecuteProxyAutoConfigurationScript("function FindProxyForURL(u, h) { for (;;) {} }",
        *NSURL::URLWithString("http://h/"), 0.2, [&](Result<std::vector<CFProxy>> result) {
            std::lock_guard lock(mutex);
            answer.emplace(std::move(result));
            changed.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, hangGuard, [&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().code, kCFProxyAutoConfigurationTimedOut);
}

TEST(PAC, RequestsUseAScriptFromAFileOrOverHTTP)
{
    ScriptedServer proxy(replyingWith(200, "through the script's proxy"));
    std::string script
        = "function FindProxyForURL(url, host) { return host == 'origin.invalid' ? 'PROXY 127.0.0.1:"
        + std::to_string(proxy.port()) + "' : 'DIRECT'; }";
    auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".pac");
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(path, Data::fromString(script)).ok());
    ScriptedServer scripts(replyingWith(200, script, "Content-Type: application/x-ns-proxy-autoconfig\r\n"));
    for (auto pac : { NSURL::fileURLWithPath(path), *NSURL::URLWithString(scripts.url("/proxy.pac")) }) {
        for (auto* origin : { "http://origin.invalid/page", "http://ORIGIN.Invalid/page" }) {
            auto request = HRHTTPRequest::requestWithURL(makeURL(origin));
            request->setPACurl(pac);
            request->startSynchronous();
            ASSERT_EQ(request->error(), nullptr) << pac.absoluteString() << " " << origin;
            EXPECT_EQ(request->responseString(), "through the script's proxy") << origin;
            EXPECT_EQ(request->proxyPort(), proxy.port()) << origin;
        }
    }
    // An asynchronous request too, and a script that cannot be read leaves the request direct.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto async = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/page"));
    async->setPACurl(*NSURL::URLWithString(scripts.url("/proxy.pac")));
    async->setDelegate(delegate);
    async->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(async->responseString(), "through the script's proxy");
    ScriptedServer direct(replyingWith(200, "direct"));
    auto unreadable = HRHTTPRequest::requestWithURL(makeURL(direct.url("/")));
    unreadable->setPACurl(NSURL::fileURLWithPath("/nonexistent/proxy.pac"));
    unreadable->startSynchronous();
    EXPECT_EQ(unreadable->error(), nullptr);
    EXPECT_EQ(unreadable->responseString(), "direct");
    (void)NSFileManager::defaultManager()->removeItemAtPath(path);
}

// A script slower than the request's timeout is given up: the request goes direct at once, not
// to the proxy the script answers later.
TEST(PAC, ASlowScriptIsGivenUpWithinTheRequestsTimeout)
{
    ScriptedServer direct(replyingWith(200, "direct"));
    std::string script
        = "function FindProxyForURL(url, host) { var t = Date.now(); while (Date.now() - t < 3000) {} "
          "return 'PROXY 127.0.0.1:1'; }";
    auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".pac");
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(path, Data::fromString(script)).ok());
    auto request = HRHTTPRequest::requestWithURL(makeURL(direct.url("/")));
    request->setPACurl(NSURL::fileURLWithPath(path));
    request->setTimeOutSeconds(0.3);
    request->startSynchronous();
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "direct");
    EXPECT_TRUE(request->proxyHost().empty());
    (void)NSFileManager::defaultManager()->removeItemAtPath(path);
}

} // namespace
