// The reply envelope over the wire: HTTP status x envelope code x body kind -> the exact
// delegate calls, with the error's domain, code and "message".
#include "FakeService.h"
#include "RecordingDelegate.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/NSURLCache.h"
#include "Platform/Net/NSURLError.h"

#include <gtest/gtest.h>

namespace {

// A request that was never queued: its session is finished here, as the manager would.
void finishUnqueued(const std::shared_ptr<TRURLRequest>& request)
{
    request->finishSession();
    // Finishing is not complete when the call returns, so the test pumps until the session has
    // dropped its delegate.
    EXPECT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
}

// Sends its queued requests through the shared manager, whose own timer launches them, to
// FakeService. A test therefore never ticks by hand but waits for the session to end.
class JSONRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare exact request counts, such as 1 or 0, so the requests recorded for
        // earlier tests must be gone.
        FakeService::shared().reset();
        // The shared manager lives as long as the process, so its session ID is set again before
        // each test.
        TRSessionManager::defaultManager()->setSessionID("sess-1");
    }
    // Queues the request and waits until the manager has finished it.
    void run(const std::shared_ptr<TRURLJSONRequest>& request)
    {
        // Set before queueing, since the network thread may launch the request at the next tick.
        request->setDelegate(delegate);
        TRSessionManager::defaultManager()->addURLRequest(request);
        // Waiting for the session instead of a delegate call also works for requests that report
        // nothing. A failed ASSERT here leaves only run(), and the calling test goes on.
        ASSERT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
    }
    std::shared_ptr<RecordingDelegate> delegate = RecordingDelegate::make();
};

struct EnvelopeCase {
    const char* name;
    const char* endpoint; // "dictionary" (news item), "pass" (activity record), "array or none" (vote list)
    int status;
    std::string reply;
    // The calls expected from operations(), which leaves out trJSONRequestDidReceiveJSONObject;
    // that one is looked up through operations(true).
    std::vector<std::string> operations;
    // No value on a failure means that the delegate gets no error at all, as after a bad status or
    // a wrong body kind. 0 is a real expectation: an error whose code is 0.
    std::optional<long> errorCode; // the failure's error, when it carries one
    std::optional<std::string> message;
};

// The cases show an order of checks. The HTTP status comes first: a 500 fails without an error
// even around a good envelope. Next is the envelope's code: anything but 200 fails with that code,
// or with 0 when there is none to read. The body kind counts only after both, so [1] under code
// 200 fails the dictionary request without an error. A null body fails only that request and
// passes the other two.
TEST_F(JSONRequestTest, EnvelopeTable)
{
    const std::string F = "trDataRequestFailedWithError";
    std::vector<EnvelopeCase> cases {
        { "success", "dictionary", 200, R"({"code":200,"body":{"a":1}})",
            { "trGetNewsRequestDidReceiveNewsInfo" }, {}, {} },
        { "service error", "dictionary", 200, R"({"code":403,"msg":"无权限"})", { F }, 403, "无权限" },
        { "service error, empty msg", "pass", 200, R"({"code":403,"msg":""})", { F }, 403, {} },
        { "service error, msg not text", "pass", 200, R"({"code":500,"msg":{"x":1}})", { F }, 500, {} },
        { "text code", "pass", 200, R"({"code":"200","body":1})", { F }, 0, {} },
        { "negative code", "pass", 200, R"({"code":-7})", { F }, -7, {} },
        { "not JSON", "pass", 200, "<html>oops</html>", { F }, 0, {} },
        { "not an object", "pass", 200, "[1,2]", { F }, 0, {} },
        { "status 500, empty", "pass", 500, "", { F }, {}, {} },
        { "status 500, good envelope", "pass", 500, R"({"code":200,"body":{"a":1}})", { F }, {}, {} },
        { "status 500, wrong body kind", "dictionary", 500, R"({"code":200,"body":[1]})", { F }, {}, {} },
        { "wrong body kind", "dictionary", 200, R"({"code":200,"body":[1]})", { F }, {}, {} },
        { "null body, dictionary only", "dictionary", 200, R"({"code":200,"body":null})", { F }, {}, {} },
        { "null body passed", "array or none", 200, R"({"code":200,"body":null})",
            { "trGetVoteInfoRequestDidReceiveVoteList" }, {}, {} },
        { "null body, pass", "pass", 200, R"({"code":200,"body":null})",
            { "trGetActivityInfoRequestDidReceiveJsonObject" }, {}, {} },
        { "text body holding JSON", "dictionary", 200, R"({"code":200,"body":"{\"a\":1}"})",
            { "trGetNewsRequestDidReceiveNewsInfo" }, {}, {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService::shared().reset();
        // run() hands the fixture's delegate to the request, so each case needs a new one to keep
        // the calls of the case before out of the comparison.
        delegate = RecordingDelegate::make();
        std::shared_ptr<TRURLJSONRequest> request;
        std::string path;
        if (std::string(c.endpoint) == "dictionary") {
            request = TRGetNewsRequest::make("n1");
            path = "/app/news/load";
        } else if (std::string(c.endpoint) == "pass") {
            request = TRGetActivityInfoRequest::make("a1");
            path = "/app/activity";
        } else {
            auto votes = TRGetVoteInfoRequest::make();
            request = votes;
            path = "/app/feature/vote";
        }
        FakeService::shared().reply(path, { c.status, c.reply });
        run(request);
        EXPECT_EQ(delegate->operations(), c.operations);
        // The raw reply always reaches the delegate, also after a failed status.
        auto all = delegate->operations(true);
        EXPECT_NE(std::find(all.begin(), all.end(), "trJSONRequestDidReceiveJSONObject"), all.end());
        auto events = delegate->events();
        auto failure = std::find_if(events.begin(), events.end(), [&](auto& e) { return e.operation == F; });
        // A success case is done here, as its calls were already compared above.
        if (failure == events.end())
            continue;
        EXPECT_TRUE(request->failed());
        // Has to be an ASSERT, because the lines below read through the error.
        ASSERT_EQ(failure->error.has_value(), c.errorCode.has_value());
        if (!c.errorCode)
            continue;
        EXPECT_EQ(failure->error->domain, "TRURLDataRequestErrorDomain");
        EXPECT_EQ(failure->error->code, *c.errorCode);
        // Without a usable message the error carries an empty dictionary, not one with a null
        // "message".
        if (c.message)
            EXPECT_EQ(failure->error->userInfo["message"], Value(*c.message));
        else
            EXPECT_EQ(failure->error->userInfo, Value::makeDictionary());
    }
}

// A second answer taken from the cache would show as "first" twice and as one request at the
// service instead of two.
TEST_F(JSONRequestTest, TheSameCallSentAgainGetsTheServicesNewReply)
{
    // A roomy process-wide cache, as an app might set: a repeated call still reaches the service.
    auto before = NSURLCache::sharedURLCache();
    // 4 << 20 is 4 MB in memory and 32 << 20 is 32 MB on disk. The cache is shared by the whole
    // process, so the one kept in `before` is put back after the loop.
    NSURLCache::setSharedURLCache(NSURLCache::make(4 << 20, 32 << 20, ""));
    std::vector<std::string> titles;
    for (std::string title : { "first", "second" }) {
        delegate = RecordingDelegate::make();
        // Only the body is given here, {"title":"first"} in the first round; FakeService puts the
        // success envelope round it.
        FakeService::shared().replyBody("/app/news/load", R"({"title":")" + title + R"("})");
        run(TRGetNewsRequest::make("n1"));
        auto events = delegate->events();
        ASSERT_EQ(delegate->operations(), std::vector<std::string> { "trGetNewsRequestDidReceiveNewsInfo" });
        titles.push_back(events.back().object["title"].stringValue());
    }
    NSURLCache::setSharedURLCache(before);
    EXPECT_EQ(titles, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(FakeService::shared().requests("/app/news/load").size(), 2u);
}

TEST_F(JSONRequestTest, ADelegateThatTakesNoFailuresLeavesTheRequestUnfailed)
{
    // failed() depends on the delegate as well as on the reply: a 403 marks the request as failed
    // in EnvelopeTable, but not when the delegate takes no failures.
    delegate->takesFailures = false;
    FakeService::shared().reply("/app/activity", { 200, R"({"code":403,"msg":"no"})" });
    auto request = TRGetActivityInfoRequest::make("a1");
    run(request);
    EXPECT_FALSE(request->failed());
}

TEST_F(JSONRequestTest, AReplyThatComesInManyPiecesIsKeptWholeAndInOrder)
{
    // About 3 MB: the loading thread reads it over many passes, so the reply buffer takes the
    // first piece and appends the others.
    std::string items;
    // Each item carries its index twice, as in {"i":0,"t":"第0条"}, so no two are alike and a lost,
    // doubled or swapped piece breaks the comparison.
    for (int i = 0; i < 60000; ++i)
        items += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + R"(,"t":"第)" + std::to_string(i) + R"(条"})";
    std::string reply = R"({"code":200,"msg":"","body":{"items":[)" + items + "]}}";
    FakeService::shared().reply("/app/activity", { 200, reply });
    auto request = TRGetActivityInfoRequest::make("a1");
    run(request);
    ASSERT_EQ(delegate->operations(), std::vector<std::string> { "trGetActivityInfoRequestDidReceiveJsonObject" });
    ASSERT_EQ(request->data().length(), reply.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts in full on a mismatch.
    EXPECT_TRUE(request->data().stringView() == reply);
}

TEST_F(JSONRequestTest, ARequestWithoutDelegateCompletesSilently)
{
    // Queued by hand, since run() would give it a delegate. The request must still reach the
    // service once.
    auto request = TRGetActivityInfoRequest::make("a1");
    TRSessionManager::defaultManager()->addURLRequest(request);
    ASSERT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
    EXPECT_EQ(FakeService::shared().requests("/app/activity").size(), 1u);
}

TEST_F(JSONRequestTest, AMissingRequiredInputFailsInTransportWithoutCrashing)
{
    // Without the ID there is no URL to load, so the error comes from the URL loading domain and
    // not from the envelope's, and the service sees nothing.
    auto request = TRGetVoteDetailRequest::make(std::nullopt);
    run(request);
    auto events = delegate->events();
    ASSERT_EQ(delegate->operations(), std::vector<std::string> { "trDataRequestFailedWithError" });
    // The failure is the very first event, so no raw reply was reported ahead of it.
    EXPECT_EQ(events.front().error->domain, NSURLErrorDomain);
    EXPECT_EQ(events.front().error->code, NSURLErrorUnsupportedURL);
    EXPECT_EQ(FakeService::shared().requestCount(), 0u);
}

TEST_F(JSONRequestTest, PropertyFormRequestsSendTheValuesTheyHaveAtLaunch)
{
    FakeService::shared().replyBody("/app/feature/vote", "[]");
    auto request = TRGetVoteInfoRequest::make();
    // This value must not reach the wire. Page 7, set after queueing, does, which shows that the
    // URL is built at launch and not when the request is added.
    request->setPageIndex(1);
    request->setDelegate(delegate);
    TRSessionManager::defaultManager()->addURLRequest(request);
    request->setPageIndex(7); // before the next tick launches it
    request->setCount(3);
    // run() is not used here because it queues and waits in one go, leaving no room to change
    // values in between.
    ASSERT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
    auto wire = FakeService::shared().requests("/app/feature/vote");
    ASSERT_EQ(wire.size(), 1u);
    // Compares the whole parameter map, so an extra parameter would fail the test too.
    EXPECT_EQ(wire[0].params, (std::multimap<std::string, std::string> { { "page", "7" }, { "size", "3" } }));
}

TEST_F(JSONRequestTest, MissingValuesInCookieAndPathSuffixesAreEmptyNotNull)
{
    // Requests read the session ID from the shared manager, so clearing it there is enough to
    // empty the cookie.
    TRSessionManager::defaultManager()->setSessionID(std::nullopt);
    auto invite = TRGetInviteCodeRequest::make();
    invite->setUserName("a");
    invite->setPhoneNumber("1");
    // request() only builds the URL request. Nothing is sent in this test, which is why both
    // sessions are finished by hand below.
    EXPECT_EQ(invite->request().valueForHTTPHeaderField("Cookie"), "u=");
    auto inviteToActivity = TRActivityInviteRequest::make();
    EXPECT_EQ(
        inviteToActivity->request().URL(), FakeService::shared().host() + "/app/activity/invite?activityId=");
    finishUnqueued(invite);
    finishUnqueued(inviteToActivity);
    TRSessionManager::defaultManager()->setSessionID("sess-1");
}

// & becomes %26, = becomes %3D and a space %20. Left as it is, "a&b=c" would be read as helpId=a
// plus a second parameter b=c. The discussion flag is never set here and goes out as false.
TEST_F(JSONRequestTest, PathSuffixInputsAreEscaped)
{
    auto top = TRTopCommentRequest::make();
    top->setHelpID("a&b=c");
    top->setCommentID("x y");
    EXPECT_EQ(top->request().URL(),
        FakeService::shared().host()
            + "/app/feature/help/detail/comment/top?helpId=a%26b%3Dc&commentId=x%20y&isDiscuss=false");
    finishUnqueued(top);
}

TEST_F(JSONRequestTest, LoginIdentifiersAreTextWhateverTheirJSONKind)
{
    struct Case {
        Value value;
        std::optional<std::string> text;
    };
    // Text stays as it is and 42 becomes "42". A missing value, a null, an array and a boolean
    // give no text, so true does not turn into "1" or "true".
    std::vector<Case> cases { { Value("abc"), "abc" }, { Value(42), "42" }, { Value(), std::nullopt },
        { Value::null(), std::nullopt }, { Value::makeArray({ 1 }), std::nullopt },
        { Value(true), std::nullopt } };
    for (auto& c : cases)
        EXPECT_EQ(TRLoginRequest::identifierText(c.value), c.text) << c.value.description();

    FakeService::shared().replyBody("/app/account/applogin", R"({"sessionId":"s","userId":7})");
    auto login = TRLoginRequest::make();
    login->setName("n");
    run(login);
    auto events = delegate->events();
    // The service sends userId as the number 7 and the delegate gets the text "7". The raw reply
    // is recorded as an event too, so the login's own result is read from the last one.
    EXPECT_EQ(events.back().object, Value::makeDictionary({ { "sessionId", "s" }, { "userId", "7" } }));
}

TEST_F(JSONRequestTest, LoginCarriesNoCookieAndStopsItsKeysAtTheFirstMissingOne)
{
    auto login = TRLoginRequest::make();
    login->setName("n");
    // The phone is set yet does not reach the body: a value that comes before it in the order of
    // the keys is missing, and the keys end there.
    login->setPhone("1");
    auto request = login->request();
    // A session ID is set in SetUp, so the cookie is left out on purpose and not for want of a
    // value.
    EXPECT_FALSE(request.valueForHTTPHeaderField("Cookie").has_value());
    EXPECT_EQ(request.HTTPBody()->toString(), R"({"name":"n"})");
    finishUnqueued(login);
}

TEST_F(JSONRequestTest, MessageCountIsPostedOnlyForADictionary)
{
    std::vector<Value> posted;
    std::mutex lock;
    // With no sender given, the block hears every poster of that name; with no queue, it runs on
    // the posting thread, hence the lock around `posted`.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        "MessageCountNotification", nullptr, nullptr, [&](const NSNotification& note) {
            std::lock_guard guard(lock);
            posted.push_back(note.userInfo);
        });
    FakeService::shared().replyBody("/app/message/count", R"({"comment":2,"total":5})");
    run(TRGetMessageCountRequest::make());
    // An array is a valid reply but no dictionary, so this second request must post nothing and
    // the total stays at one.
    FakeService::shared().replyBody("/app/message/count", "[1]");
    run(TRGetMessageCountRequest::make());
    // Removed before the test returns, because the block refers to `posted` and `lock`, which live
    // on this stack.
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    std::lock_guard guard(lock);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Value::makeDictionary({ { "comment", 2 }, { "total", 5 } }));
    // Both requests had the fixture's delegate, so the count reaches the app by the notification
    // and not by a delegate call of its own.
    EXPECT_EQ(delegate->operations(), std::vector<std::string> {});
}

// These requests are only built, never sent; the chosen URL is all that is checked.
TEST_F(JSONRequestTest, CommentTopicTypesChooseQueryAndPath)
{
    for (unsigned type : { 0u, 1u, 3u }) {
        auto load = TRGetCommentRequest::make();
        load->setTopicID("t");
        load->setTopicType(type);
        // Set to true so that its absence from the URL comes from the topic type and not from the
        // flag's value.
        load->setIsDiscuss(true);
        EXPECT_EQ(load->request().URL().find("isDiscuss"), std::string::npos) << type;
        finishUnqueued(load);
    }
    auto outside = TRGetCommentRequest::make();
    outside->setTopicID("t");
    // No query goes with type 9, so the URL stops right after the topic ID and its "&".
    outside->setTopicType(9);
    EXPECT_EQ(outside->request().URL(), FakeService::shared().host() + "/app/comment/load?topicId=t&");
    finishUnqueued(outside);
    auto post = TRAddCommentRequest::make();
    // Type 5 has no path for posting, and the URL is then empty instead of pointing at the bare
    // host.
    post->setType(5);
    post->setTopicID("t");
    post->setContent("c");
    EXPECT_EQ(post->request().URL(), "");
    finishUnqueued(post);
}

} // namespace
