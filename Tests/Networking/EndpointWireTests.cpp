// Every endpoint request against the scripted service: what goes on the wire (method, path,
// query, JSON body, Cookie and Content-Type) and what its delegate hears back.
#include "FakeService.h"
#include "RecordingDelegate.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSJSONSerialization.h"

#include <gtest/gtest.h>

namespace {

// Sends each endpoint request in a table through the shared session manager to the fake service,
// then compares what the service and a recording delegate noted with the row's expectations. A row
// carries a factory for its request, the expected wire form, the reply to serve and the expected
// callbacks. The single test body registers the reply under the row's path, starts the request,
// waits until its session has ended and only then reads the recordings. Service and manager are
// shared between cases, so both are put into a known state before each one.
const std::string kSession = "sess-1";
// The complete Cookie value, "u=" included, whereas kSession is the bare ID. Register,
// GetAssociationInfo and UpdateAssociationInfo expect it even though SetUp has just installed
// kSession.
const std::string kToken = "u=7c2e90d4a1b38f56e0d4c9a2";

// One row of the table. Rows are filled in by position, and several neighbouring fields are
// strings, so swapping two of them still compiles and only shows up as a failing case. A new field
// belongs at the end with a default, as delivered has, or the existing rows shift.
struct EndpointCase {
    std::string name;
    // A factory instead of a finished request, so that the request is created inside the running
    // test, after SetUp has reset the service and set the session ID.
    std::function<std::shared_ptr<TRURLJSONRequest>()> make;
    std::string method;
    std::string path;
    // Written decoded, as the service records it. The whole multimap is compared, so an additional
    // or repeated parameter fails the case, while the order of different names does not matter.
    std::multimap<std::string, std::string> query;
    std::string body; // JSON text, or "" for none
    std::string cookie; // the whole header value, or "<none>"
    // False means anything but exactly that text, a missing header included. It does not follow
    // from the body: GetGroup is a GET without one and expects true, while AddHelpFocus is a POST
    // and expects false.
    bool json; // Content-Type "application/json"
    // Has to be JSON itself: a string reply needs its own quotes, as in R"("sent")", and "null"
    // stands for a JSON null.
    std::string replyBody; // the envelope's body, as JSON text
    // The exact callbacks in order. An empty list is an expectation too: the delegate must have
    // recorded nothing, as for Register.
    std::vector<std::string> operations;
    // Compared only for the rows the test body names; setting it on another row checks nothing
    // until that row's name is added there.
    Value delivered = Value(); // what the endpoint operation carried, when it matters
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EndpointCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const EndpointCase& c, std::ostream* os)
{
    *os << c.name;
}

// Comes to "u=sess-1", the Cookie value most rows expect. It must stay below kSession: globals in
// one source file are initialised in order of definition, and this one reads the other.
const std::string C = "u=" + kSession;

// In the rows, the first argument of made is a function that fills in the request, or {} when
// there is nothing to set; further values follow it.
std::vector<EndpointCase> cases()
{
    return {
        { "Login",
            [] {
                // Login must go out without a Cookie although a session ID is set. The reply holds
                // userId as the number 42, but the delegate is expected to get the string "42".
                return made<TRLoginRequest>([](auto& r) {
                    r.setName("张伟");
                    r.setPhone("13800000001");
                    r.setPassword("1234");
                });
            },
            "POST", "/app/account/applogin", {}, R"({"name":"张伟","password":"1234","phone":"13800000001"})",
            "<none>", true, R"({"sessionId":"s-9","userId":42})",
            { "trLoginRequestSucceedWithSessionIDUserID" },
            Value::makeDictionary({ { "sessionId", "s-9" }, { "userId", "42" } }) },
        { "Register", [] { return made<TRRegisterRequest>({}, std::optional<std::string>("新会员")); },
            "POST", "/app/account/register", {}, R"({"name":"新会员"})", kToken, true, "null", {} },
        { "GetInviteCode",
            [] {
                return made<TRGetInviteCodeRequest>([](auto& r) {
                    // The space and the ampersand test the escaping: a bare "&" would end the
                    // value early and begin another parameter, and the comparison with the decoded
                    // name would fail.
                    r.setUserName("张 伟&");
                    // Form decoding turns a bare plus into a space, so this arrives as "138+1"
                    // only if the plus was percent-encoded.
                    r.setPhoneNumber("138+1");
                });
            },
            "GET", "/app/sys/sms", { { "name", "张 伟&" }, { "phone", "138+1" } }, "", C, false, R"("sent")",
            { "trGetInviteRequestDidReceiveJsonObject" }, Value("sent") },
        { "Feedback", [] { return made<TRFeedbackRequest>([](auto& r) { r.setContent("很好用"); }); }, "POST",
            "/app/sys/feedback", {}, "", C, false, "true", { "trFeedbackRequestDidReceiveJsonObject" } },
        { "AboutTarvo", [] { return made<TRAboutTarvoRequest>({}); }, "GET", "/app/sys/aboutTarvo", {}, "", C,
            false, R"("协会简介")", { "trAboutTarvoRequestDidReceiveJSONObject" }, Value("协会简介") },
        { "AboutSystem", [] { return made<TRAboutSystemRequest>({}); }, "GET", "/app/sys/aboutSystem", {}, "",
            C, false, R"("关于软件")", { "trAboutSystemRequestDidReceiveJSONObject" } },
        { "GetOrganization", [] { return made<TRGetOrganizationRequest>({}); }, "GET",
            "/app/association/organization", {}, "", C, false, R"({"会长":[]})",
            { "trGetOrganizationRequestDidReceiveOrganizationInfo" } },
        { "GetOrganizationOrder", [] { return made<TRGetOrganizationOrderRequest>({}); }, "GET",
            "/app/association/organizationOrder", {}, "", C, false, "null",
            { "trGetOrganizationOrderRequestDidReceiveOrganizationInfo" } },
        { "GetAssociationInfo",
            [] {
                // Both values are expected in the query. The reply is an empty object, and no
                // callback may follow from it.
                return made<TRGetAssociationInfoRequest>(
                    {}, std::optional<std::string>("a1"), std::optional<std::string>("商会"));
            },
            "GET", "/app/association", { { "id", "a1" }, { "name", "商会" } }, "", kToken, false, "{}", {} },
        { "UpdateAssociationInfo",
            [] {
                // Same path as GetAssociationInfo, so the method tells reading from updating. The
                // body may hold nothing but the one field set here, sent as "name".
                return made<TRUpdateAssociationInfoRequest>([](auto& r) { r.setAssociationName("新商会"); });
            },
            "POST", "/app/association", {}, R"({"name":"新商会"})", kToken, true, "null", {} },
        { "GetGroup", [] { return made<TRGetGroupRequest>({}); }, "GET", "/app/association/group", {}, "", C,
            true, R"(["一组"])", { "trGetGroupRequestDidReceiveGroups" } },
        { "GetMessage", [] { return made<TRGetMessageRequest>({}); }, "GET", "/app/message", {}, "", C, false,
            R"([{"_id":"m1","messageType":1}])", { "trGetMessageRequestDidReceiveMessageList" } },
        { "GetMessageCount", [] { return made<TRGetMessageCountRequest>({}); }, "GET", "/app/message/count",
            {}, "", C, false, R"({"comment":2,"total":5})", {} },
        { "ConsumeMessage",
            [] {
                // The IDs form the body as a bare array, not wrapped in an object. GetMessage uses
                // the same path with GET.
                return made<TRConsumeMessageRequest>({}, Value::makeArray({ "m1", "m2" }));
            },
            "POST", "/app/message", {}, R"(["m1","m2"])", C, true, "null", {} },
        { "GetOwnUserInfo", [] { return made<TRGetUserInfoRequest>({}); }, "GET", "/app/user/self", {}, "", C,
            false, R"({"_id":"u1"})", { "trGetUserInfoRequestDidReceiveJsonObject" } },
        { "GetOtherUserInfo", [] { return made<TRGetUserInfoRequest>({}, std::optional<std::string>("u2")); },
            "GET", "/app/user", { { "userId", "u2" } }, "", C, false, R"({"_id":"u2"})",
            { "trGetUserInfoRequestDidReceiveJsonObject" } },
        { "GetContactInfo", [] { return made<TRGetContactInfoRequest>({}); }, "GET", "/app/user/directory",
            {}, "", C, false, "[]", { "trGetContactInfoRequestDidReceiveContacts" } },
        { "FollowContact",
            [] {
                // With the flag true the request is a POST whose JSON body carries the user, the
                // flag as "special" and the group.
                return made<TRUpdateContactInfoRequest>(
                    {}, std::optional<std::string>("u2"), true, std::optional<std::string>("同学"));
            },
            "POST", "/app/user/directory", {}, R"({"userId":"u2","special":true,"group":"同学"})", C, true,
            "null", {} },
        { "UnfollowContact",
            [] {
                // The same class with the flag false becomes a GET on the delete path: the user ID
                // moves to the query as "friendId" and the group is not sent. DeleteFriend shares
                // that path but expects no JSON Content-Type.
                return made<TRUpdateContactInfoRequest>(
                    {}, std::optional<std::string>("u2"), false, std::optional<std::string>("同学"));
            },
            "GET", "/app/user/directory/delete", { { "friendId", "u2" } }, "", C, true, "null", {} },
        { "DeleteFriend", [] { return made<TRDeleteFriendRequest>({}, std::optional<std::string>("u3")); },
            "GET", "/app/user/directory/delete", { { "friendId", "u3" } }, "", C, false, "null", {} },
        { "GetActivityList",
            [] {
                return made<TRGetActivityListRequest>([](auto& r) {
                    // The flag shows in the expected path, which ends in "history", and not as a
                    // query parameter.
                    r.setIsHistory(true);
                    r.setPageIndex(2);
                    // Goes out as "size" here, whereas GetSelfActivityList sends its count as
                    // "count".
                    r.setCount(10);
                    r.setTag("沙龙");
                });
            },
            "GET", "/app/activity/history", { { "page", "2" }, { "size", "10" }, { "tag", "沙龙" } }, "", C,
            false, R"([{"_id":"a1"}])", { "trGetActivityListRequestDidReciveActivityList" } },
        { "GetSelfActivityList", [] { return made<TRGetSelfActivityListRequest>({}, 1, 20); }, "GET",
            "/app/activity/self", { { "page", "1" }, { "count", "20" } }, "", C, false, "[]",
            { "trGetSelfActivityListRequestDidReceiveJsonObject" } },
        { "GetActivityInfo",
            [] { return made<TRGetActivityInfoRequest>({}, std::optional<std::string>("a1")); }, "GET",
            "/app/activity", { { "activityId", "a1" } }, "", C, false, R"({"_id":"a1"})",
            { "trGetActivityInfoRequestDidReceiveJsonObject" } },
        { "ConcernActivity",
            [] { return made<TRConcernActivityRequest>({}, std::optional<std::string>("a1")); }, "GET",
            "/app/activity/concern", { { "activityId", "a1" } }, "", C, false, R"({"concern":true})",
            { "trConcernActivityRequestSucceedWithJsonObject" } },
        { "JoinActivity",
            [] {
                // The second value is already text, so "[1]" has to arrive in the query unchanged.
                // A null reply still counts as success and must reach the delegate.
                return made<TRJoinActivityRequest>(
                    {}, std::optional<std::string>("a1"), std::optional<std::string>("[1]"));
            },
            "GET", "/app/activity/join", { { "activityId", "a1" }, { "part", "[1]" } }, "", C, false, "null",
            { "trJoinActivityRequestSucceedWithJsonObject" } },
        { "ActivityInvite",
            [] {
                // The activity ID travels in the query and the invited users as a bare array in
                // the body.
                return made<TRActivityInviteRequest>([](auto& r) {
                    r.setActivityID("a1");
                    r.setInviteUserIDs(Value::makeArray({ "u2" }));
                });
            },
            "POST", "/app/activity/invite", { { "activityId", "a1" } }, R"(["u2"])", C, true, "null",
            { "trActivityInviteRequestDidReceiveJsonObject" } },
        { "UploadActivityImage",
            [] {
                return made<TRUploadActivityImageRequest>([](auto& r) {
                    r.setActivityID("a1");
                    // A single URL is set, but the body must be an array with that one element.
                    // The reply's content must not reach the delegate, which is expected to get an
                    // empty Value.
                    r.setImageURL("http://x/p.jpg");
                });
            },
            "POST", "/app/activity/upload", { { "activityId", "a1" } }, R"(["http://x/p.jpg"])", C, true,
            R"({"ignored":1})", { "trUploadActivityImageRequestDidReceiveJsonObject" }, Value() },
        { "GetMatchListDirect",
            [] {
                // The reply is one object, {"_id":"m1"}, and the delegate must receive it as an
                // array with one element, so list handling works for a single match too.
                return made<TRGetMatchListRequest>([](auto& r) {
                    r.setUserID("u2");
                    r.setCount(1);
                });
            },
            "GET", "/app/feature/match", { { "count", "1" }, { "userId", "u2" } }, "", C, false,
            R"({"_id":"m1"})", { "trGetMatchListRequestDidReceiveMatchList" },
            Value::makeArray({ Value::makeDictionary({ { "_id", "m1" } }) }) },
        { "GetMatchListCandidates",
            [] {
                return made<TRGetMatchListRequest>([](auto& r) {
                    // Turns the request from a GET with query parameters into a POST on the same
                    // path, with the candidate IDs as a bare array and an empty query.
                    r.setShouldUseCandidate(true);
                    r.setCandiateUserIDs(Value::makeArray({ "u2", "u3" }));
                });
            },
            "POST", "/app/feature/match", {}, R"(["u2","u3"])", C, true, "[]",
            { "trGetMatchListRequestDidReceiveMatchList" } },
        { "GetTopMatchList", [] { return made<TRGetTopMatchListRequest>({}, 5); }, "GET",
            "/app/feature/topmatch", { { "count", "5" } }, "", C, false, "[]",
            { "trGetTopMatchListRequestDidReceiveMatchList" } },
        { "GetTrendList",
            [] {
                return made<TRGetTrendListRequest>([](auto& r) {
                    // The type is expected to show only in the path, "/app/feature/vote/user"; it
                    // has no query parameter of its own.
                    r.setTrendType(1);
                    r.setUserID("u2");
                    r.setPageIndex(1);
                    r.setCount(10);
                });
            },
            "GET", "/app/feature/vote/user", { { "userId", "u2" }, { "page", "1" }, { "size", "10" } }, "", C,
            false, "[]", { "trGetTrendListRequestDidReceiveJsonObject" } },
        { "GetComment",
            [] {
                return made<TRGetCommentRequest>([](auto& r) {
                    r.setTopicID("h1");
                    // Sent as a word: type 2 becomes topicType=help. GetHelpInfo, in contrast,
                    // sends its type as the number.
                    r.setTopicType(2);
                    r.setPage(1);
                    r.setCount(10);
                    r.setIsDiscuss(true);
                });
            },
            "GET", "/app/comment/load",
            { { "topicId", "h1" }, { "topicType", "help" }, { "page", "1" }, { "count", "10" },
                { "isDiscuss", "true" } },
            "", C, false, "[]", { "trGetCommentRequestDidReceiveJsonObject" } },
        { "AddComment",
            [] {
                return made<TRAddCommentRequest>([](auto& r) {
                    // Type 4 goes to the help comment path. The row sets no discuss flag, yet
                    // isDiscuss=true is expected in the query, and the type itself appears in
                    // neither query nor body.
                    r.setType(4);
                    r.setTopicID("h1");
                    r.setContent("赞");
                });
            },
            "POST", "/app/feature/help/detail/comment/add", { { "isDiscuss", "true" } },
            R"({"topicId":"h1","content":"赞"})", C, true, "null", { "trAddCommentRequestSucceed" } },
        { "TopComment",
            [] {
                // A POST with everything in the query and an empty body, still marked as JSON.
                // isDiscuss goes out as "false" although it was never set.
                return made<TRTopCommentRequest>([](auto& r) {
                    r.setHelpID("h1");
                    r.setCommentID("c1");
                });
            },
            "POST", "/app/feature/help/detail/comment/top",
            { { "helpId", "h1" }, { "commentId", "c1" }, { "isDiscuss", "false" } }, "", C, true, "null",
            { "trTopCommentRequestDidReceiveJsonObject" } },
        { "AddHelpFocus",
            [] {
                // Also a POST without a body, but unlike TopComment it must not declare JSON.
                return made<TRAddHelpFocusRequest>([](auto& r) {
                    r.setHelpID("h1");
                    r.setIsDiscuss(true);
                });
            },
            "POST", "/app/feature/help/detail/comment/focus", { { "helpId", "h1" }, { "isDiscuss", "true" } },
            "", C, false, "null", { "trAddHelpFocusRequestDidReceiveJsonObject" } },
        { "GetNewsList",
            [] { return made<TRGetNewsListRequest>({}, std::optional<std::string>("0"), 1, 10); }, "GET",
            "/app/news/paginate", { { "type", "0" }, { "page", "1" }, { "count", "10" } }, "", C, false, "[]",
            { "trGetNewsListRequestDidReceiveJsonObject" } },
        { "GetNewsCover", [] { return made<TRGetNewsCoverRequest>([](auto& r) { r.setCount(4); }); }, "GET",
            "/app/news/cover", { { "count", "4" } }, "", C, false, "[]",
            { "trGetNewsCoverRequestDidReceiveCoverList" } },
        { "GetNews", [] { return made<TRGetNewsRequest>({}, std::optional<std::string>("n1")); }, "GET",
            "/app/news/load", { { "news_id", "n1" } }, "", C, false, R"({"_id":"n1"})",
            { "trGetNewsRequestDidReceiveNewsInfo" } },
        { "AppreciateNews", [] { return made<TRAppreciateNewsRequest>([](auto& r) { r.setNewsId("n1"); }); },
            "GET", "/app/news/appreciate", { { "news_id", "n1" } }, "", C, true, "null",
            { "trAppreciateNewsRequestSucceed" } },
        { "GetHelpInfo",
            [] {
                return made<TRGetHelpInfoRequest>([](auto& r) {
                    // Sent as type=1 in the query. The unset discuss flag still goes out as
                    // "false".
                    r.setHelpType(1);
                    r.setPageIndex(1);
                    r.setCount(10);
                });
            },
            "GET", "/app/feature/help",
            { { "type", "1" }, { "page", "1" }, { "size", "10" }, { "isDiscuss", "false" } }, "", C, false,
            "[]", { "trGetHelpInfoRequestDidReceiveHelpList" } },
        { "GetHelpDetailInfo",
            [] { return made<TRGetHelpDetailInfoRequest>([](auto& r) { r.setHelpID("h1"); }); }, "GET",
            "/app/feature/help/detail", { { "helpId", "h1" }, { "isDiscuss", "false" } }, "", C, false,
            R"({"_id":"h1"})", { "trGetHelpDetailInfoRequestDidReceiveHelpInfo" } },
        { "AddHelpPost",
            [] {
                // Without a help ID the request adds a post. The unset emergency flag is sent as
                // false.
                return made<TRAddHelpPostRequest>([](auto& r) {
                    r.setTitle("求助");
                    r.setHelpType(1);
                    r.setHelpTypeDetail(2);
                });
            },
            "POST", "/app/feature/help/add", { { "isDiscuss", "false" } },
            R"({"title":"求助","isEmergency":false,"type":1,"typeDetail":2})", C, true, R"({"_id":"h9"})",
            { "trAddHelpPostRequestDidReceiveJsonObject" } },
        { "EditHelpPost",
            [] {
                return made<TRAddHelpPostRequest>([](auto& r) {
                    // The ID makes the same class update a post: the path ends in "update" and
                    // helpId joins the query. The unset title is left out of the body, but
                    // isEmergency, type and typeDetail still go out as false, 0 and 0.
                    r.setHelpID("h1");
                    r.setIsDiscuss(true);
                });
            },
            "POST", "/app/feature/help/update", { { "helpId", "h1" }, { "isDiscuss", "true" } },
            R"({"isEmergency":false,"type":0,"typeDetail":0})", C, true, "null",
            { "trAddHelpPostRequestDidReceiveJsonObject" } },
        { "DeleteHelpPost", [] { return made<TRDeleteHelpPostRequest>([](auto& r) { r.setHelpID("h1"); }); },
            "POST", "/app/feature/help/delete", { { "isDiscuss", "false" } }, R"(["h1"])", C, true, "null",
            { "trDeleteHelpPostRequestDidReceiveJsonObject" } },
        { "GetVoteInfo",
            [] {
                return made<TRGetVoteInfoRequest>([](auto& r) {
                    r.setPageIndex(1);
                    r.setCount(10);
                });
            },
            "GET", "/app/feature/vote", { { "page", "1" }, { "size", "10" } }, "", C, false, "[]",
            { "trGetVoteInfoRequestDidReceiveVoteList" } },
        { "GetVoteDetail", [] { return made<TRGetVoteDetailRequest>({}, std::optional<std::string>("v1")); },
            "GET", "/app/feature/vote/detail", { { "voteId", "v1" } }, "", C, false, "null",
            { "trGetVoteDetailRequestDidReceiveJsonObject" } },
        { "CommitVote",
            [] {
                return made<TRCommitVoteRequest>([](auto& r) {
                    r.setVoteID("v1");
                    r.setUserID("u1");
                    // The indexes must stay JSON numbers, and the 0 must survive as a real choice.
                    // The vote ID goes in the query, the user ID in the body.
                    r.setVoteIndexList(Value::makeArray({ 0, 2 }));
                });
            },
            "POST", "/app/feature/vote/commitvote", { { "voteId", "v1" } },
            R"({"userId":"u1","voteIndex":[0,2]})", C, true, "null",
            { "trCommitVoteRequestDidReceiveJsonObject" } },
        { "AddVoteInfo",
            [] {
                // The participants count is not set but is expected in the body as 0. The delegate
                // hears nothing about the reply.
                return made<TRAddVoteInfoRequest>([](auto& r) {
                    r.setUserID("u1");
                    r.setAssociationID("a");
                    r.setTitle("t");
                    r.setContent("c");
                });
            },
            "POST", "/app/feature/vote/addvote", {},
            R"({"userId":"u1","associationId":"a","title":"t","content":"c","participants":0})", C, true,
            "null", {} },
        { "DeleteVote", [] { return made<TRDeleteVoteRequest>({}, std::optional<std::string>("v1")); }, "GET",
            "/app/feature/vote/deletevote", { { "voteId", "v1" } }, "", C, false, "null", {} },
    };
}

class EndpointWireTest : public ::testing::TestWithParam<EndpointCase> {
protected:
    void SetUp() override
    {
        // The test demands exactly one recorded request for its path, and rows share paths:
        // UnfollowContact and DeleteFriend both use "/app/user/directory/delete", so leftovers
        // would make the count 2.
        FakeService::shared().reset();
        // The manager outlives a single case, so the ID behind the expected "u=sess-1" is set
        // again each time instead of relying on what an earlier case left.
        TRSessionManager::defaultManager()->setSessionID(kSession);
    }
};

TEST_P(EndpointWireTest, SendsItsCallAndReportsTheReply)
{
    const EndpointCase& c = GetParam();
    // Must come before the request is added, or the service could be asked before it knows the
    // answer. Replies are keyed by path alone, not by method.
    FakeService::shared().replyBody(c.path, c.replyBody);
    auto delegate = RecordingDelegate::make();
    auto request = c.make();
    // Set before the request is handed over, so that no callback can come before there is a
    // delegate to record it.
    request->setDelegate(delegate);
    TRSessionManager::defaultManager()->addURLRequest(request);
    // Done once the manager has finished the request's session after its last callback.
    ASSERT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));

    auto seen = FakeService::shared().requests(c.path);
    // Fatal on purpose: front() on an empty vector is undefined. It also catches a request that
    // was sent twice.
    ASSERT_EQ(seen.size(), 1u);
    const RecordedRequest& wire = seen.front();
    EXPECT_EQ(wire.method, c.method);
    EXPECT_EQ(wire.params, c.query);
    EXPECT_EQ(wire.header("Cookie"), c.cookie);
    // Compares two booleans, so it fails both when JSON is missing and when it is declared
    // unexpectedly. The actual header is printed because the booleans alone would not show it.
    EXPECT_EQ(wire.header("Content-Type") == "application/json", c.json) << wire.header("Content-Type");
    // Feedback sends its content as plain text, which is not valid JSON, so its row leaves body
    // empty and the text is checked here.
    if (c.name == "Feedback") {
        EXPECT_EQ(wire.body, "很好用");
    } else if (c.body.empty()) {
        EXPECT_EQ(wire.body, "");
    } else {
        // Both sides are parsed, so whitespace and escaping do not matter. A body that fails to
        // parse becomes the string "unparsable", which differs from the objects and arrays in the
        // table, and the raw text is printed with the failure.
        EXPECT_EQ(NSJSONSerialization::JSONObjectWithString(wire.body).valueOr(Value("unparsable")),
            NSJSONSerialization::JSONObjectWithString(c.body).value())
            << wire.body;
    }
    EXPECT_EQ(delegate->operations(), c.operations);
    // The payload is checked for these rows only; they are the ones that fill in delivered.
    if (!c.operations.empty()
        && (c.name == "Login" || c.name == "AboutTarvo" || c.name == "GetInviteCode"
            || c.name == "UploadActivityImage" || c.name == "GetMatchListDirect")) {
        auto events = delegate->events();
        // Looks at the last recorded event, whose object is what the final callback carried.
        EXPECT_EQ(events.back().object, c.delivered);
    }
}

// The row's name becomes the last part of the test name, for example ".../Login". GoogleTest
// accepts only letters, digits and underscores there and requires the names to be unique, so a new
// row needs a name of its own without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(AllEndpoints, EndpointWireTest, ::testing::ValuesIn(cases()),
    [](const auto& info) { return info.param.name; });

} // namespace
