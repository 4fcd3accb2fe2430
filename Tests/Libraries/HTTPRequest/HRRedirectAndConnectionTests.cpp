#include "HTTPRequestTestSupport.h"

#include "Platform/Net/NSHTTPCookie.h"

namespace {

std::shared_ptr<NSHTTPCookie> cookie(std::string name, std::string value, std::string domain)
{
    NSHTTPCookie::Properties p;
    p.name = std::move(name), p.value = std::move(value), p.domain = std::move(domain);
    return NSHTTPCookie::make(std::move(p));
}

// Answers "/start" with `status` to "/next", and "/next" with 200 "done".
ScriptedServer::Script redirecting(int status, std::string location = "/next")
{
    return [=](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            bool ok = request->target == "/start"
                ? c.reply(status, "redirect page", location.empty() ? "" : "Location: " + location + "\r\n", "Moved")
                : c.reply(200, "done");
            if (!ok)
                return;
        }
    };
}

TEST(HRRedirects, PostFollowsByStatusAndMode)
{
    struct Case {
        int status;
        bool rfc2616;
        const char* method;
        bool body;
    } cases[] = {
        { 301, false, "GET", false }, { 302, false, "GET", false }, { 303, false, "GET", false }, { 307, false, "POST", true },
        { 301, true, "POST", true }, { 302, true, "POST", true }, { 303, true, "GET", false }, { 307, true, "POST", true },
    };
    for (auto& c : cases) {
        ScriptedServer server(redirecting(c.status));
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/start")));
        request->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        request->appendPostData(Data::fromString("payload"));
        request->addRequestHeader("Accept", "text/plain");
        request->addRequestHeader("X-Custom", "1");
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << c.status;
        EXPECT_EQ(request->responseString(), "done");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, "/next");
        EXPECT_EQ(requests[1].method, c.method) << c.status << " rfc " << c.rfc2616;
        EXPECT_EQ(requests[1].body, c.body ? "payload" : "");
        EXPECT_EQ(requests[1].header("Accept"), "text/plain");
        EXPECT_EQ(requests[1].has("X-Custom"), c.body) << "only a kept method keeps its headers";
        EXPECT_EQ(request->redirectCount(), 1);
        EXPECT_EQ(request->originalURL()->absoluteString(), server.url("/start"));
    }
}

TEST(HRRedirects, FiveAreFollowedAndTheSixthFailsWithCode9)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            int n = std::stoi(request->target.substr(1));
            if (!c.reply(302, "", "Location: /" + std::to_string(n + 1) + "\r\n", "Found"))
                return;
        }
    });
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/0")));
    request->startSynchronous();
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error(), HRTooMuchRedirectionError());
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST(HRRedirects, A302WithoutLocationFinishesAsAnOrdinaryResponse)
{
    struct Case {
        const char* name;
        ScriptedServer::Script script;
    } cases[] = {
        { "no Location header", redirecting(302, "") },
        { "an empty Location", replyingWith(302, "redirect page", "Location: \r\n") },
    };
    for (auto& k : cases) {
        ScriptedServer server(k.script);
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/start")));
        request->startSynchronous();
        EXPECT_EQ(request->error(), nullptr) << k.name;
        EXPECT_EQ(request->responseStatusCode(), 302) << k.name;
        EXPECT_EQ(request->responseString(), "redirect page") << k.name;
        EXPECT_EQ(server.requests().size(), 1u) << k.name;
    }
}

TEST(HRRedirects, SynchronousRequestFollowsAtOnceEvenWithAnAskingDelegate)
{
    ScriptedServer server(redirecting(302));
    auto delegate = std::make_shared<RecordingDelegate>(/*answersRedirects*/ true);
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/start")));
    request->setDelegate(delegate);
    request->startSynchronous();
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "done");
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->count("redirect? " + server.url("/next")), 0);
}

TEST(HRRedirects, AsynchronousDelegateConfirmsWithRedirectToURL)
{
    ScriptedServer server(redirecting(302));
    auto delegate = std::make_shared<RecordingDelegate>(/*answersRedirects*/ true);
    delegate->onRedirectQuestion = [](const std::shared_ptr<HRHTTPRequest>& request, const NSURL& url) { request->redirectToURL(url); };
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/start")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(request->responseString(), "done");
    EXPECT_EQ(delegate->count("redirect? " + server.url("/next")), 1);
}

TEST(HRRedirects, AuthorizationNeverReachesAnotherHost)
{
    ScriptedServer other(replyingWith(200, "other"));
    ScriptedServer first([&](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(307, "", "Location: " + other.url("/x") + "\r\n", "Temporary"))
                return;
    });
    auto request = HRHTTPRequest::requestWithURL(makeURL(first.url("/start")));
    request->addRequestHeader("Authorization", "Basic c2VjcmV0OnNlY3JldA==");
    request->setUsername("u");
    request->setPassword("p");
    request->setAuthenticationScheme(kCFHTTPAuthenticationSchemeBasic);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].has("Authorization"));
    EXPECT_TRUE(first.requests()[0].has("Authorization"));
}

TEST(HRRedirects, KeptMethodRedirectSendsTheNewHostsCookies)
{
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    ScriptedServer other(replyingWith(200, "other"));
    ScriptedServer first([&](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(307, "", "Location: http://localhost:" + std::to_string(other.port()) + "/x\r\n", "Temporary"))
                return;
    });
    CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
    storage->setCookie(cookie("first", "1", "127.0.0.1"));
    storage->setCookie(cookie("second", "2", "localhost"));
    auto request = HRHTTPRequest::requestWithURL(makeURL(first.url("/start")));
    request->appendPostData(Data::fromString("b"));
    request->startSynchronous();
    storage->removeAllCookies();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(first.requests()[0].header("Cookie"), "first=1");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Cookie"), "second=2");
}

TEST(HRRedirects, NoBodyOfARedirectReachesADataDelegate)
{
    ScriptedServer server(redirecting(302));
    auto delegate = std::make_shared<RecordingDelegate>(false, /*answersData*/ true);
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/start")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(delegate->received, "done");
    EXPECT_TRUE(request->rawResponseData().empty());
}

// MARK: Kept connections

TEST(HRConnections, KeepAliveTermsDecideReuse)
{
    struct Case {
        const char* version;
        const char* headers;
        bool reused;
    } cases[] = {
        { "HTTP/1.1", "", true },
        { "HTTP/1.1", "Connection: close\r\n", false },
        { "HTTP/1.0", "", false },
        { "HTTP/1.0", "Connection: keep-alive\r\n", true },
        { "HTTP/1.1", "Keep-Alive: timeout=15, max=100\r\n", true },
        { "HTTP/1.1", "Keep-Alive: timeout=15, max=5\r\n", false },
        { "HTTP/1.1", "Keep-Alive: max=100, timeout=15\r\n", false }, // timeout 0: expires at once
    };
    for (auto& c : cases) {
        ScriptedServer server([&](ScriptedConnection& conn) {
            while (conn.readRequest()) {
                std::string reply = std::string(c.version) + " 200 OK\r\nContent-Length: 2\r\n" + c.headers + "\r\nok";
                if (!conn.send(reply))
                    return;
                if (std::string(c.headers).find("close") != std::string::npos || (std::string(c.version) == "HTTP/1.0" && std::string(c.headers).empty())) {
                    conn.close();
                    return;
                }
            }
        });
        for (int i = 0; i < 2; ++i) {
            auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/k")));
            request->startSynchronous();
            ASSERT_EQ(request->error(), nullptr) << c.headers;
        }
        EXPECT_EQ(server.connectionCount(), c.reused ? 1 : 2) << c.version << " " << c.headers;
        HRHTTPRequest::expirePersistentConnections();
    }
}

TEST(HRConnections, AKeptConnectionCarriesTheNextRequestOnlyAfterTheReply)
{
    std::atomic<int> pipelined { 0 };
    ScriptedServer server([&](ScriptedConnection& c) {
        while (c.readRequest()) {
            // Nothing more may wait on this connection until the reply has gone.
            if (c.hasUnreadBytes())
                ++pipelined;
            if (!c.reply(200, "x"))
                return;
        }
    });
    std::vector<std::shared_ptr<HRHTTPRequest>> requests;
    for (int i = 0; i < 12; ++i) {
        auto r = HRHTTPRequest::requestWithURL(makeURL(server.url("/p")));
        requests.push_back(r);
        r->startAsynchronous();
    }
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->complete(); }); }));
    for (auto& r : requests)
        EXPECT_EQ(r->error(), nullptr);
    EXPECT_EQ(pipelined.load(), 0);
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_LE(server.connectionCount(), 4); // the shared queue runs four at a time; the rest reuse
}

TEST(HRConnections, ADeadReusedSocketIsRetriedOnceSilentlyThenFails)
{
    std::atomic<int> served { 0 };
    ScriptedServer server([&](ScriptedConnection& c) {
        // The first connection answers once and then drops its idle socket; later connections
        // answer normally.
        if (c.number() == 1) {
            if (c.readRequest())
                c.reply(200, "one");
            c.readRequest();
            c.reset();
            return;
        }
        while (c.readRequest()) {
            ++served;
            if (!c.reply(200, "again"))
                return;
        }
    });
    auto first = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr);
    auto second = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    second->startSynchronous();
    ASSERT_EQ(second->error(), nullptr);
    EXPECT_EQ(second->responseString(), "again");
    EXPECT_EQ(second->retryCount(), 1);
    EXPECT_EQ(server.connectionCount(), 2);

    ScriptedServer dropping([](ScriptedConnection& c) {
        if (c.number() == 1 && c.readRequest())
            c.reply(200, "one");
        c.readRequest();
        c.reset();
    });
    auto a = HRHTTPRequest::requestWithURL(makeURL(dropping.url("/")));
    a->startSynchronous();
    auto b = HRHTTPRequest::requestWithURL(makeURL(dropping.url("/")));
    b->startSynchronous();
    ASSERT_NE(b->error(), nullptr);
    EXPECT_EQ(b->error()->code, HRConnectionFailureErrorType);
    EXPECT_EQ(b->error()->localizedDescription(), "A connection failure occurred");
}

} // namespace
