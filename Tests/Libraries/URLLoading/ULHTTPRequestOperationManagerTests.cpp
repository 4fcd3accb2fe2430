/*
 * Sends requests through the operation manager, hand-made operations and the session manager,
 * mostly to loopback servers, and checks what the caller hears back. Typically a test passes
 * succeed() and fail() the same local Outcome, starts a request, then pumps with waitFor until
 * done is set and only then reads the other fields. The callbacks write through a reference, so
 * the Outcome has to outlive the request. SilentServer stands in where no answer may come, and the
 * base URL test checks resolution without sending anything.
 */
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Platform/Net/NSURLError.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What one request reported. The done flag is separate from succeeded so that a failure can be
// told from a callback that has not run yet.
struct Outcome {
    bool done { false };
    bool succeeded { false };
    bool onMainThread { false };
    ULResponseObject object;
    std::optional<Error> error;
    std::shared_ptr<ULHTTPRequestOperation> operation;
};

// Captures the Outcome by reference and replaces it whole, so nothing from before the call
// survives. The values follow the field order: done, succeeded, onMainThread, object, error,
// operation.
ULHTTPRequestOperation::Success succeed(Outcome& outcome)
{
    return [&outcome](const std::shared_ptr<ULHTTPRequestOperation>& operation, const ULResponseObject& object) {
        outcome = { true, true, dispatchIsMainThread(), object, std::nullopt, operation };
    };
}

// The counterpart of succeed(): done is true, succeeded is false and the object is left empty.
// Passing both for one Outcome shows which of the two callbacks ran.
ULHTTPRequestOperation::Failure fail(Outcome& outcome)
{
    return [&outcome](const std::shared_ptr<ULHTTPRequestOperation>& operation, const Error& error) {
        outcome = { true, false, dispatchIsMainThread(), {}, error, operation };
    };
}

TEST(ULHTTPRequestOperationManager, GetsJSONFromBaseURLOnTheMainQueue)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(server.url("/"));
    Outcome outcome;
    manager->GET("json", Value(), succeed(outcome), fail(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.succeeded) << (outcome.error ? outcome.error->description() : "");
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.object.value["name"].stringValue(), "会员");
    EXPECT_EQ(outcome.object.value["count"].intValue(), 3);
    // The size_t makes this an index into the array, so the third item is read; a JSON null must
    // arrive as a null Value.
    EXPECT_TRUE(outcome.object.value["items"][size_t(2)].isNull());
    EXPECT_EQ(outcome.operation->response()->statusCode(), 200);
}

// A caller that keeps neither the operation nor its manager still gets its success or failure:
// the running operation keeps itself until its completion has run.
TEST(ULHTTPRequestOperationManager, AnOperationNobodyKeepsStillCompletes)
{
    TestHTTPServer server;
    // A JSON reply that is not UTF-8 fails too, with the decoding error.
    server.server().Get("/latin", [](const httplib::Request&, httplib::Response& r) {
        // In UTF-8 the byte E9 opens a three-byte sequence, but a quote mark follows instead of a
        // continuation byte, so the text cannot be decoded.
        r.set_content("[\"caf\xE9\"]", "application/json");
    });
    // A port expected to have no listener: 1, or 2 should the test server itself have been given
    // 1.
    std::string closed = "http://127.0.0.1:" + std::to_string(server.port() == 1 ? 2 : 1) + "/json";
    // One URL and its expected end. The code is compared only for the failing cases.
    struct Case {
        std::string url;
        bool succeeds;
        long code;
    };
    const Case cases[] = {
        { server.url("/json"), true, 0 },
        { server.url("/missing"), false, NSURLErrorBadServerResponse },
        { closed, false, NSURLErrorCannotConnectToHost },
        { server.url("/latin"), false, NSURLErrorCannotDecodeContentData },
    };
    // Sized before the loop and never grown, because the callbacks hold references to the
    // elements.
    std::vector<Outcome> outcomes(std::size(cases));
    // The manager is a temporary that goes at the end of each statement, and the returned
    // operation is dropped on purpose: the test keeps no pointer to either.
    for (size_t i = 0; i < std::size(cases); ++i)
        (void)ULHTTPRequestOperationManager::manager()->GET(
            cases[i].url, Value(), succeed(outcomes[i]), fail(outcomes[i]));
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.done; }); }));
    // All four requests were started before the wait, so the results are checked by index and not
    // by order of arrival.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(outcomes[i].succeeded, cases[i].succeeds);
        if (cases[i].succeeds)
            EXPECT_EQ(outcomes[i].object.value["count"].intValue(), 3);
        else
            EXPECT_EQ(outcomes[i].error ? outcomes[i].error->code : 0, cases[i].code);
        // Success, refusal, connection failure and decoding failure must all report on the main
        // thread.
        EXPECT_TRUE(outcomes[i].onMainThread);
    }
}

// Operations still waiting in the manager's queue when the manager goes run and complete: the
// running one keeps the queue alive, and each caller hears back once.
TEST(ULHTTPRequestOperationManager, OperationsQueuedWhenTheManagerGoesStillComplete)
{
    TestHTTPServer server;
    // Width 1 leaves up to three of the four operations waiting behind the first; width 2 leaves
    // up to two.
    for (long width : { 1L, 2L }) {
        SCOPED_TRACE(width);
        std::vector<Outcome> outcomes(4);
        // Counts both kinds of callback. The done flags alone could not show that a caller had
        // been told twice.
        std::atomic<int> calls { 0 };
        {
            // The inner scope drops the test's only pointer to the manager right after the four
            // requests are queued, before the test pumps for any callback.
            auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(server.url("/"));
            manager->operationQueue()->setMaxConcurrentOperationCount(width);
            for (auto& outcome : outcomes)
                manager->GET(
                    "json", Value(),
                    [&outcome, &calls](const auto& operation, const ULResponseObject& object) {
                        ++calls;
                        outcome = { true, true, dispatchIsMainThread(), object, std::nullopt, operation };
                    },
                    [&outcome, &calls](const auto& operation, const Error& error) {
                        ++calls;
                        outcome = { true, false, dispatchIsMainThread(), {}, error, operation };
                    });
        }
        // On failure the message counts the outcomes that did arrive, which shows whether the
        // queue stopped at once or part of the way.
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.done; });
        })) << std::count_if(outcomes.begin(), outcomes.end(), [](auto& o) { return o.done; })
            << " of 4 heard back";
        for (auto& outcome : outcomes) {
            EXPECT_TRUE(outcome.succeeded) << (outcome.error ? outcome.error->description() : "");
            EXPECT_EQ(outcome.object.value["count"].intValue(), 3);
        }
        // Once each: nothing more arrives after a last pump.
        waitFor([] { return false; }, 0.2);
        // Four operations with one callback each; a fifth call would mean that success or failure
        // was reported again.
        EXPECT_EQ(calls.load(), 4);
    }
}

// A server that takes connections and never answers.
class SilentServer {
public:
    // Listens without ever calling accept. The kernel completes connections into the backlog by
    // itself, so a client connects, sends its request and then waits for a reply.
    SilentServer()
    {
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one at bind.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_socket, 64);
        // Reads back the port the system chose; it arrives in network byte order and is converted
        // before url() uses it.
        socklen_t length = sizeof address;
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(_socket); }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    int _socket { -1 };
    int _port { 0 };
};

// A request times out by its own timeoutInterval (here one second, not the session's sixty) on
// every road: the operation manager, a connection operation made by hand, the session manager.
TEST(ULHTTPRequestOperationManager, ARequestTimesOutByItsOwnTimeoutOnEveryRoad)
{
    SilentServer silent;
    constexpr double kGuard = 30; // far below the session's 60 s
    using Clock = std::chrono::steady_clock;

    auto operations = ULHTTPRequestOperationManager::manager();
    // Set on the serializer before GET, because that is where the manager's requests are built.
    operations->requestSerializer()->setTimeoutInterval(1);
    Outcome viaManager;
    // Taken before the request is sent, so the measured time covers the whole wait.
    auto start = Clock::now();
    operations->GET(silent.url("/manager"), Value(), succeed(viaManager), fail(viaManager));
    ASSERT_TRUE(waitFor([&] { return viaManager.done; }, kGuard)) << "no answer from the operation manager";
    EXPECT_FALSE(viaManager.succeeded);
    EXPECT_EQ(viaManager.error ? viaManager.error->code : 0, NSURLErrorTimedOut);
    // The lower bound rules out an early failure that merely carries the timeout code; 0.9 instead
    // of 1 leaves room for timer rounding.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);

    NSURLRequest request(silent.url("/operation"));
    request.setTimeoutInterval(1);
    auto operation = ULHTTPRequestOperation::make(request);
    Outcome byHand;
    // The callbacks are set before start, so a quick end cannot come ahead of them.
    operation->setCompletionBlockWithSuccess(succeed(byHand), fail(byHand));
    operation->start();
    ASSERT_TRUE(waitFor([&] { return byHand.done; }, kGuard)) << "no answer from the operation";
    EXPECT_EQ(byHand.error ? byHand.error->code : 0, NSURLErrorTimedOut);

    // With no base URL, the session is given the absolute address below.
    Managed session(std::nullopt);
    session->requestSerializer()->setTimeoutInterval(1);
    // The failure callback stores the error before it sets done, so the wait cannot end with the
    // error still missing.
    std::optional<Error> error;
    bool done = false;
    session->GET(
        silent.url("/session"), Value(), [&](const auto&, const ULResponseObject&) { done = true; },
        [&](const auto&, const Error& e) { error = e, done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }, kGuard)) << "no answer from the session manager";
    EXPECT_EQ(error ? error->code : 0, NSURLErrorTimedOut);
}

// Schemes compare without regard to case (curl answers "HTTP://" as "http://"): a connection
// operation and a session task both load it.
TEST(ULHTTPRequestOperationManager, AnUpperCaseSchemeLoadsOnEveryRoad)
{
    TestHTTPServer server;
    // Only the scheme is in upper case. The operation manager gets it in a full URL, the session
    // as a base that "json" is resolved against.
    std::string base = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/";

    auto operations = ULHTTPRequestOperationManager::manager();
    Outcome outcome;
    operations->GET(base + "json", Value(), succeed(outcome), fail(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    // The streamed part is evaluated only when the assertion fails, so the error is not
    // dereferenced on success.
    ASSERT_TRUE(outcome.succeeded) << outcome.error->description();
    EXPECT_EQ(outcome.operation->response()->statusCode(), 200);
    EXPECT_EQ(outcome.object.value["count"].intValue(), 3);

    Managed session(base);
    std::optional<Error> error;
    Value object;
    bool done = false;
    session->GET(
        "json", Value(), [&](const auto&, const ULResponseObject& o) { object = o.value, done = true; },
        [&](const auto&, const Error& e) { error = e, done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(object["count"].intValue(), 3);
}

TEST(ULHTTPRequestOperationManager, BaseURLGetsATrailingSlashWhenItHasAPath)
{
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> stored;
        std::string relative;
        std::string resolved;
    };
    // The four cases are a path without a slash, a path that has one and must not get a second, a
    // bare host that is stored unchanged, and no base at all, where the given URL stands by
    // itself.
    const Case cases[] = {
        { "http://h.test/api", "http://h.test/api/", "items", "http://h.test/api/items" },
        { "http://h.test/api/", "http://h.test/api/", "items?x=1", "http://h.test/api/items?x=1" },
        { "http://h.test", "http://h.test", "items", "http://h.test/items" },
        { std::nullopt, std::nullopt, "http://other.test/x", "http://other.test/x" },
    };
    for (auto& c : cases) {
        auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(c.given);
        EXPECT_EQ(manager->baseURL(), c.stored);
        EXPECT_EQ(ULResolvedURLString(manager->baseURL(), c.relative), c.resolved);
    }
}

// The server does reply, but the content type is not one the response serializer accepts, so the
// caller must get failure with a decoding code and a message naming the type.
TEST(ULHTTPRequestOperationManager, RefusedBodyOnSuccessStatusCallsFailure)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::manager();
    Outcome outcome;
    manager->GET(server.url("/html"), Value(), succeed(outcome), fail(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.succeeded);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, ULNetworkingErrorDomain);
    EXPECT_EQ(outcome.error->code, NSURLErrorCannotDecodeContentData);
    EXPECT_EQ(outcome.error->localizedDescription(), "Request failed: unacceptable content-type: text/html");
}

TEST(ULHTTPRequestOperationManager, NotFoundGivesBadServerResponseAndStillParsesTheBody)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::manager();
    Outcome outcome;
    // The operation is kept because the parsed body is read from it: fail() leaves the object in
    // the Outcome empty.
    auto operation = manager->GET(server.url("/missing"), Value(), succeed(outcome), fail(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, NSURLErrorBadServerResponse);
    EXPECT_EQ(outcome.error->localizedDescription(), "Request failed: not found (404)");
    EXPECT_EQ(operation->responseObject().value["error"].stringValue(), "not here");
}

// The success callback for HEAD takes no response object, so succeed() does not fit and the test
// writes its own pair.
TEST(ULHTTPRequestOperationManager, HeadCallsSuccessWithTheOperationAlone)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::manager();
    bool called = false;
    // Only the success callback fills this in. A failure also ends the wait, but then the
    // comparison with the returned operation fails.
    std::shared_ptr<ULHTTPRequestOperation> seen;
    auto operation = manager->HEAD(server.url("/json"), Value(),
        [&](const std::shared_ptr<ULHTTPRequestOperation>& op) {
            called = true;
            seen = op;
        },
        [&](const std::shared_ptr<ULHTTPRequestOperation>&, const Error&) { called = true; });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(seen, operation);
    // Success alone would not show which verb was sent, so the request recorded by the server is
    // checked.
    EXPECT_EQ(server.seen().back().method, "HEAD");
}

// The echo route reports the request as the server received it, so the checks cover what was
// really sent.
TEST(ULHTTPRequestOperationManager, VerbsSendParametersInQueryOrBody)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(server.url("/"));
    // Given with "b" first, yet the body is expected as "a=x%20y&b=1": the keys come out in order
    // and the space becomes %20, not a plus sign.
    Value parameters = Value::makeDictionary({ { "b", Value(1) }, { "a", Value("x y") } });
    struct Case {
        const char* verb;
        bool inQuery;
    };
    for (auto c : { Case { "GET", true }, Case { "DELETE", true }, Case { "POST", false }, Case { "PUT", false }, Case { "PATCH", false } }) {
        // New for each verb, so a result from the previous round cannot satisfy the wait.
        Outcome outcome;
        // A std::string makes the comparisons below compare text; two const char pointers would
        // compare addresses.
        std::string verb = c.verb;
        if (verb == "GET")
            manager->GET("echo", parameters, succeed(outcome), fail(outcome));
        else if (verb == "DELETE")
            manager->DELETE("echo", parameters, succeed(outcome), fail(outcome));
        else if (verb == "POST")
            manager->POST("echo", parameters, succeed(outcome), fail(outcome));
        else if (verb == "PUT")
            manager->PUT("echo", parameters, succeed(outcome), fail(outcome));
        else
            manager->PATCH("echo", parameters, succeed(outcome), fail(outcome));
        ASSERT_TRUE(waitFor([&] { return outcome.done; })) << verb;
        ASSERT_TRUE(outcome.succeeded) << verb;
        const Value& echo = outcome.object.value;
        EXPECT_EQ(echo["method"].stringValue(), verb);
        // GET and DELETE must carry the parameters in the query and leave the body empty; the
        // other three send them as a form body with its content type.
        if (c.inQuery) {
            EXPECT_EQ(echo["query"]["a"].stringValue(), "x y") << verb;
            EXPECT_EQ(echo["body"].stringValue(), "") << verb;
        } else {
            EXPECT_EQ(echo["body"].stringValue(), "a=x%20y&b=1") << verb;
            EXPECT_EQ(echo["headers"]["Content-Type"].stringValue(), "application/x-www-form-urlencoded; charset=utf-8") << verb;
        }
    }
}

// A body that cannot be written, or a URL that cannot be parsed, must not go out as an empty
// request that may succeed: the operation fails at start with the serializer's error.
TEST(ULHTTPRequestOperationManager, SerializationErrorsFailTheOperationUnsent)
{
    TestHTTPServer server;
    auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(server.url("/"));
    manager->setRequestSerializer(ULJSONRequestSerializer::serializer());
    Outcome badBody;
    // JSON has no way to write NaN, so the body cannot be serialized.
    double nan = std::nan("");
    auto operation = manager->POST("echo", Value::makeDictionary({ { "x", Value(nan) } }), succeed(badBody), fail(badBody));
    // The caller still gets an operation back, and the error arrives through its failure callback
    // like any other.
    ASSERT_TRUE(operation);
    ASSERT_TRUE(waitFor([&] { return badBody.done; }));
    EXPECT_FALSE(badBody.succeeded);

    Outcome badURL;
    auto noURL = ULHTTPRequestOperationManager::manager();
    // The space in the host makes the URL impossible to parse.
    noURL->GET("http://bad host/", Value(), succeed(badURL), fail(badURL));
    ASSERT_TRUE(waitFor([&] { return badURL.done; }));
    ASSERT_TRUE(badURL.error);
    EXPECT_EQ(badURL.error->code, NSURLErrorBadURL);
    // The count speaks for the POST, which was aimed at this server; the second request names
    // another host, so its proof is the error code above.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
