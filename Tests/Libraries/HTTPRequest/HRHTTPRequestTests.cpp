/*
 * Checks a request's settings, the static helpers beside it, and whole runs against a scripted
 * server. The defaults and utilities groups never start a request, so they read getters and return
 * values directly. The run group compares both ends: what the request object holds and what the
 * server recorded. A synchronous start can be checked as soon as it returns, while an asynchronous
 * one needs pumping until its callbacks have come.
 */
#include "Tests/Support/DeviceLanguage.h"
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/UIKit/UIDevice.h"


namespace {

// The request is never started, so nothing has to listen at this address; only the values a caller
// gets without setting anything matter.
TEST(HRHTTPRequestDefaults, NewRequestHasTheDocumentedDefaults)
{
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://127.0.0.1/"));
    EXPECT_EQ(request->requestMethod(), "GET");
    EXPECT_DOUBLE_EQ(request->timeOutSeconds(), HRHTTPRequest::defaultTimeOutSeconds());
    EXPECT_TRUE(request->shouldAttemptPersistentConnection());
    EXPECT_DOUBLE_EQ(request->persistentConnectionTimeoutSeconds(), 60.0);
    EXPECT_TRUE(request->shouldRedirect());
    EXPECT_TRUE(request->allowCompressedResponse());
    EXPECT_TRUE(request->shouldWaitToInflateCompressedResponses());
    EXPECT_EQ(request->defaultResponseEncoding(), NSISOLatin1StringEncoding);
    EXPECT_FALSE(request->shouldPresentAuthenticationDialog());
    EXPECT_TRUE(request->shouldPresentProxyAuthenticationDialog());
    EXPECT_TRUE(request->shouldPresentCredentialsBeforeChallenge());
    EXPECT_TRUE(request->useSessionPersistence());
    EXPECT_TRUE(request->useCookiePersistence());
    EXPECT_FALSE(request->useKeychainPersistence());
    EXPECT_TRUE(request->validatesSecureCertificate());
    EXPECT_TRUE(request->showAccurateProgress());
    EXPECT_EQ(request->runLoopMode(), NSDefaultRunLoopMode);
    EXPECT_EQ(request->didFinishSelector(), "requestFinished:");
    EXPECT_EQ(request->didFailSelector(), "requestFailed:");
}

// Setting a method can switch connection reuse off. POST and PUT do so even with no body, while
// DELETE keeps it on until a body is there: the last two rows differ only in withBody and expect
// opposite results.
TEST(HRHTTPRequestDefaults, MethodChangesTurnPersistenceOff)
{
    struct Case {
        const char* method;
        bool withBody;
        bool persistent;
    } cases[] = { { "POST", false, false }, { "PUT", false, false }, { "DELETE", false, true }, { "DELETE", true, false } };
    for (auto& c : cases) {
        auto request = HRHTTPRequest::requestWithURL(makeURL("http://127.0.0.1/"));
        if (c.withBody)
            request->appendPostData(Data::fromString("x"));
        request->setRequestMethod(c.method);
        EXPECT_EQ(request->shouldAttemptPersistentConnection(), c.persistent) << c.method << " body " << c.withBody;
    }
}

TEST(HRHTTPRequestDefaults, CopyKeepsDelegateAndFinishSelectorsButNotQueueOrHeaderSelector)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://127.0.0.1/"));
    request->setDelegate(delegate);
    request->setQueue(std::make_shared<RecordingDelegate>());
    request->setDidFinishSelector("done:");
    request->setDidReceiveResponseHeadersSelector("heads:");
    request->appendPostData(Data::fromString("body"));
    auto copy = request->copy();
    EXPECT_EQ(copy->delegate(), delegate);
    EXPECT_EQ(copy->queue(), nullptr);
    EXPECT_EQ(copy->didFinishSelector(), "done:");
    // The copy falls back to the standard header selector, neither "heads:" nor an empty one, so
    // code that copies a request must set its own again.
    EXPECT_EQ(copy->didReceiveResponseHeadersSelector(), "request:didReceiveResponseHeaders:");
    EXPECT_EQ(copy->postBody(), request->postBody()); // shared, as documented
}

// The agent names the device as it is and the current locale; it is made again once dropped.
TEST(HRHTTPRequestUtilities, TheDefaultUserAgentAndMultitaskingFollowTheDevice)
{
    auto device = UIDevice::currentDevice();
    // The current device is shared, so its version is saved here and set back once the agent has
    // been read.
    std::string version = device->systemVersion();
    device->setSystemVersion("8.4");
    std::string agent;
    {
        ScopedDeviceLanguage language("fr_FR", { "fr" });
        // Dropping the string inside the scope makes the next read build it while 8.4 and fr_FR
        // are in force. A string built earlier would carry the old values.
        HRHTTPRequest::setDefaultUserAgentString(std::nullopt);
        agent = HRHTTPRequest::defaultUserAgentString().value_or("");
    }
    device->setSystemVersion(version);
    // Dropped once more, so later callers do not get the agent built for 8.4 and fr_FR.
    HRHTTPRequest::setDefaultUserAgentString(std::nullopt);
    const std::string tail = " (iPhone; iPhone OS 8.4; fr_FR)";
    // With an agent shorter than the tail, the unsigned subtraction below would wrap and substr
    // would throw. Being strict, the check also demands some text ahead of the tail.
    ASSERT_GT(agent.size(), tail.size());
    EXPECT_EQ(agent.substr(agent.size() - tail.size()), tail) << agent;

    for (bool supported : { false, true }) {
        device->setMultitaskingSupported(supported);
        EXPECT_EQ(HRHTTPRequest::isMultitaskingSupported(), supported);
    }
}

TEST(HRHTTPRequestUtilities, Base64UsesTheStandardAlphabet)
{
    // One, two and three bytes give two, one and no padding signs. The bytes fb ff bf split into
    // the six-bit values 62, 63, 62, 63, the two places where the standard alphabet differs from
    // the URL-safe one.
    struct Case {
        std::string in, out;
    } cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "\xfb\xff\xbf", "+/+/" },
        { "VWXYZ", "VldYWVo=" } };
    for (auto& c : cases)
        EXPECT_EQ(HRHTTPRequest::base64forData(Data::fromString(c.in)), c.out);
}

TEST(HRHTTPRequestUtilities, ContentTypeParsing)
{
    std::string mime;
    unsigned encoding = NSISOLatin1StringEncoding;
    HRHTTPRequest::parseMimeType(&mime, &encoding, std::string("text/html; charset=utf-8"));
    EXPECT_EQ(mime, "text/html");
    EXPECT_EQ(encoding, NSUTF8StringEncoding);
    // Put back to Latin-1, so that UTF-8 left by the first call cannot pass for the answer to an
    // unknown charset.
    encoding = NSISOLatin1StringEncoding;
    HRHTTPRequest::parseMimeType(&mime, &encoding, std::string("text/plain; charset=no-such-set"));
    EXPECT_EQ(encoding, NSISOLatin1StringEncoding);
    HRHTTPRequest::parseMimeType(&mime, &encoding, std::string("  application/json  "));
    EXPECT_EQ(mime, "application/json");
}

TEST(HRHTTPRequestUtilities, RFC1123DatesWithAndWithoutWeekdayAndSeconds)
{
    auto full = HRHTTPRequest::dateFromRFC1123String("Sun, 06 Nov 1994 08:49:37 GMT");
    auto bare = HRHTTPRequest::dateFromRFC1123String("06 Nov 1994 08:49 GMT");
    ASSERT_TRUE(full);
    ASSERT_TRUE(bare);
    // Both texts name the same minute, and missing seconds count as zero: 784111777 - 37 =
    // 784111740.
    EXPECT_DOUBLE_EQ(full->timeIntervalSince1970, 784111777);
    EXPECT_DOUBLE_EQ(bare->timeIntervalSince1970, 784111740);
}

TEST(HRHTTPRequestRun, SynchronousGetReadsStatusHeadersAndBody)
{
    ScriptedServer server(replyingWith(200, "hello", "Content-Type: text/plain; charset=utf-8\r\n"));
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/a")));
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_EQ(request->responseStatusMessage(), "HTTP/1.1 200 OK");
    EXPECT_EQ(request->responseString(), "hello");
    EXPECT_EQ(request->contentLength(), 5u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/a");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST(HRHTTPRequestRun, AsynchronousCallbacksArriveOnTheMainThreadInOrder)
{
    ScriptedServer server(replyingWith(200, "hello"));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    // The delegate and the blocks are told separately, so the wait below asks for the delegate's
    // end and two block calls; stopping at one of them could miss the other.
    std::vector<std::string> blocks;
    request->setStartedBlock([&] { blocks.push_back("started"); });
    request->setCompletionBlock([&] { blocks.push_back("finished"); });
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended() && blocks.size() == 2; }));
    EXPECT_EQ(delegate->snapshot(), (std::vector<std::string> { "started", "headers", "finished" }));
    EXPECT_FALSE(delegate->offMain);
    EXPECT_EQ(request->responseString(), "hello");
    EXPECT_TRUE(request->isFinished());
}

TEST(HRHTTPRequestRun, NoURLFailsWithCode5)
{
    // A request can be made without a URL. The failure comes only at the start, as an error kept
    // on the request and not as an exception.
    auto request = HRHTTPRequest::requestWithURL(std::nullopt);
    request->startSynchronous();
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error()->code, HRUnableToCreateRequestErrorType);
    EXPECT_EQ(request->error(), HRUnableToCreateRequestError());
}

TEST(HRHTTPRequestRun, BodyRules)
{
    ScriptedServer server(replyingWith(200, "ok"));
    // Both rows with data arrive as POST, whether GET or DELETE was set. An empty body counts as
    // none, so PUT stays PUT and sends no Content-Length, not even a zero.
    struct Case {
        const char* method;
        std::string body;
        const char* sentMethod;
        bool contentLength;
    } cases[] = { { "GET", "", "GET", false }, { "GET", "abc", "POST", true }, { "PUT", "", "PUT", false },
        { "DELETE", "xyz", "POST", true } };
    for (auto& c : cases) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
        request->setRequestMethod(c.method);
        request->appendPostData(Data::fromString(c.body));
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << c.method;
        // One server serves all the rows, so the newest entry belongs to the request that has just
        // returned.
        auto recorded = server.requests().back();
        EXPECT_EQ(recorded.method, c.sentMethod);
        EXPECT_EQ(recorded.has("Content-Length"), c.contentLength);
        EXPECT_EQ(recorded.body, c.body);
    }
}

} // namespace
