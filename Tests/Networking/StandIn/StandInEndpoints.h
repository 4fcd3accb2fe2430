// Every endpoint class of the service client with inputs the stand-in's seed answers with success:
// how each is made, what it puts on the wire, which delegate operations its reply reaches, and
// what those carry. Shared by the end-to-end tests against the stand-in and the hostile-reply
// check, which mutates the stand-in's replies to these same calls.
#pragma once

#include "Tests/Networking/RecordingDelegate.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The program's stand-in service (each test program starts its own).
DevServer& server();

namespace standin {

// The kind of cookie a row expects its request to carry. It is a property of the endpoint, not of
// the method: the Token rows cover both GET and POST, and so do the Session rows.
enum class CookieKind { Session, Token, None };

// One row of the table. Rows are filled by position, so a new field belongs at the end with a
// default, as check has; put in the middle, it would shift the values of the rows below.
struct EndToEndCase {
    std::string name;
    // Builds the request when called, not when the table is made. Some rows also write a record to
    // a store here, so call it just before launching and once for each launch.
    std::function<std::shared_ptr<TRURLJSONRequest>()> make;
    std::string method;
    // The path alone, without host or query: GetInviteCode lists "/app/sys/sms" although its name
    // goes out as a parameter.
    std::string path;
    CookieKind cookie;
    // An empty list is a statement too: the reply reaches no operation of its own, as with
    // GetMessageCount. The entries are delegate operation names in their exact spelling, including
    // "DidRecive" in the GetActivityList row.
    std::vector<std::string> operations; // besides the raw envelope and data callbacks
    // What the delegate's operation carried, and what the service was sent, when it matters.
    std::function<void(const Value& delivered, const DevServerRequest& wire)> check = nullptr;
};

// GoogleTest finds this through the namespace of EndToEndCase, so it must stay in standin. Without
// it a parameterized test would print the raw bytes of the struct instead of the row's name.
inline void PrintTo(const EndToEndCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives an optional that holds a value even for "", so an empty text stays distinct from an
// argument that is not set. The pointer must not be null, since std::string is built straight from
// it.
inline std::optional<std::string> s(const char* text)
{
    return std::string(text);
}

// An empty array passes. It suits rows whose list may have no entries for the inputs given, such
// as GetMatchListCandidates; use isNonEmptyArray where the seed is known to hold a match.
inline auto isArray = [](const Value& delivered, const DevServerRequest&) {
    EXPECT_TRUE(delivered.isArray()) << delivered.description();
};
// The ASSERT leaves the lambda at once on a wrong type, so count() is asked only of an array.
// ASSERT macros need a function that returns void, so these lambdas must not return a value.
inline auto isNonEmptyArray = [](const Value& delivered, const DevServerRequest&) {
    ASSERT_TRUE(delivered.isArray()) << delivered.description();
    EXPECT_GT(delivered.count(), 0u);
};
// Looks at the type only, so a dictionary without entries passes; rows that depend on a certain
// record compare its "_id" instead.
inline auto isDictionary = [](const Value& delivered, const DevServerRequest&) {
    EXPECT_TRUE(delivered.isDictionary()) << delivered.description();
};
// Stops at a value that is not text before reading stringValue(), then refuses the empty text, so
// a reply that lost its content does not pass as success.
inline auto isText = [](const Value& delivered, const DevServerRequest&) {
    ASSERT_TRUE(delivered.isString()) << delivered.description();
    EXPECT_FALSE(delivered.stringValue().empty());
};
// For operations that are called on success but carry nothing. The call itself is covered by the
// row's operations; this adds that no value came with it.
inline auto isNil = [](const Value& delivered, const DevServerRequest&) {
    EXPECT_TRUE(delivered.isNil()) << delivered.description();
};

// Reads the request body back as JSON. A body that does not parse becomes a text holding
// "unparsable: " and the raw body, which differs from the array or dictionary a row expects, so
// the check fails with the evidence in it. Feedback compares wire.body directly, because its body
// is plain text and not JSON.
inline Value sentJSON(const DevServerRequest& wire)
{
    return NSJSONSerialization::JSONObjectWithString(wire.body).valueOr(Value("unparsable: " + wire.body));
}

// Makes a new table on each call; no request is built and no store touched until a row's make
// runs. A class has two rows where its inputs change the wire: TRUpdateContactInfoRequest with
// true expects a POST to "/app/user/directory", with false a GET to "/app/user/directory/delete".
// Rows that delete pick a target of their own, such as help015, and leave help001 to the rows that
// read it, so they can share one seeded service.
inline std::vector<EndToEndCase> standInEndpoints()
{
    // In each row the first argument of made is a function that sets properties on the request, or
    // {} when there is nothing to set; the arguments after it are the request's own inputs.
    return {
        { "Register", [] { return made<TRRegisterRequest>({}, s("新会员")); }, "POST",
            "/app/account/register", CookieKind::Token, {} },
        { "GetInviteCode",
            [] {
                return made<TRGetInviteCodeRequest>([](auto& r) {
                    r.setUserName(std::string(DevServer::kDemoName));
                    r.setPhoneNumber(std::string(DevServer::kDemoPhone));
                });
            },
            "GET", "/app/sys/sms", CookieKind::Session, { "trGetInviteRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) {
                EXPECT_EQ(wire.params.at("name"), DevServer::kDemoName);
            } },
        { "Feedback", [] { return made<TRFeedbackRequest>([](auto& r) { r.setContent("很好用 & 方便"); }); },
            "POST", "/app/sys/feedback", CookieKind::Session, { "trFeedbackRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) { EXPECT_EQ(wire.body, "很好用 & 方便"); } },
        { "AboutTarvo", [] { return made<TRAboutTarvoRequest>({}); }, "GET", "/app/sys/aboutTarvo",
            CookieKind::Session, { "trAboutTarvoRequestDidReceiveJSONObject" }, isText },
        { "AboutSystem", [] { return made<TRAboutSystemRequest>({}); }, "GET", "/app/sys/aboutSystem",
            CookieKind::Session, { "trAboutSystemRequestDidReceiveJSONObject" }, isText },
        { "GetOrganization", [] { return made<TRGetOrganizationRequest>({}); }, "GET",
            "/app/association/organization", CookieKind::Session,
            { "trGetOrganizationRequestDidReceiveOrganizationInfo" }, isDictionary },
        { "GetOrganizationOrder", [] { return made<TRGetOrganizationOrderRequest>({}); }, "GET",
            "/app/association/organizationOrder", CookieKind::Session,
            { "trGetOrganizationOrderRequestDidReceiveOrganizationInfo" }, isNonEmptyArray },
        { "GetAssociationInfo",
            [] { return made<TRGetAssociationInfoRequest>({}, s("a001"), s("青年企业家协会")); }, "GET",
            "/app/association", CookieKind::Token, {} },
        { "UpdateAssociationInfo",
            [] {
                // Only the name is set. The row has neither an operation nor a check, so what it
                // states is the method, the path and the Token cookie.
                return made<TRUpdateAssociationInfoRequest>(
                    [](auto& r) { r.setAssociationName("青年企业家协会"); });
            },
            "POST", "/app/association", CookieKind::Token, {} },
        { "GetGroup", [] { return made<TRGetGroupRequest>({}); }, "GET", "/app/association/group",
            CookieKind::Session, { "trGetGroupRequestDidReceiveGroups" }, isNonEmptyArray },
        { "GetMessage", [] { return made<TRGetMessageRequest>({}); }, "GET", "/app/message",
            CookieKind::Session, { "trGetMessageRequestDidReceiveMessageList" }, isNonEmptyArray },
        { "GetMessageCount", [] { return made<TRGetMessageCountRequest>({}); }, "GET", "/app/message/count",
            CookieKind::Session, {} },
        { "ConsumeMessage", [] { return made<TRConsumeMessageRequest>({}, Value::makeArray({ "m1" })); },
            "POST", "/app/message", CookieKind::Session, {},
            [](const Value&, const DevServerRequest& wire) {
                // The body is the bare array ["m1"], with no dictionary around it. Comparing the
                // whole value also catches an extra or repeated id.
                EXPECT_EQ(sentJSON(wire), Value::makeArray({ "m1" }));
            } },
        { "GetOwnUserInfo", [] { return made<TRGetUserInfoRequest>({}); }, "GET", "/app/user/self",
            CookieKind::Session, { "trGetUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) {
                // The request was made without an id, so this shows that the "self" path answers
                // with the signed-in member, u001.
                EXPECT_EQ(delivered["_id"].stringValue(), "u001");
            } },
        { "GetOtherUserInfo", [] { return made<TRGetUserInfoRequest>({}, s("u002")); }, "GET", "/app/user",
            CookieKind::Session, { "trGetUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) {
                // Differs from the own id, u001, so the check fails if the id given to the request
                // is lost and the member's own record comes back instead.
                EXPECT_EQ(delivered["_id"].stringValue(), "u002");
            } },
        { "UpdateUserInfo",
            [] {
                // The request is given an id and no other field, so a member must have signed in
                // before this row runs; what goes out is read from the store at launch.
                return made<TRUpdateUserInfoRequest>(
                    [](auto& r) { r.setUserID(std::string(DevServer::kDemoUserID)); });
            },
            "POST", "/app/user/self", CookieKind::Session, { "trUpdateUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest& wire) {
                // The operation reports success without returning the record, so the remaining
                // checks have to look at the wire. That is why the row cannot simply use isNil.
                EXPECT_TRUE(delivered.isNil());
                // The body is the own record as the sign-in stored it.
                EXPECT_EQ(sentJSON(wire)["_id"].stringValue(), "u001");
                // The name was not given to the request either, so finding it here shows that
                // stored fields went out and not just the id.
                EXPECT_EQ(sentJSON(wire)["name"].stringValue(), DevServer::kDemoName);
            } },
        { "GetContactInfo", [] { return made<TRGetContactInfoRequest>({}); }, "GET", "/app/user/directory",
            CookieKind::Session, { "trGetContactInfoRequestDidReceiveContacts" }, isNonEmptyArray },
        { "FollowContact", [] { return made<TRUpdateContactInfoRequest>({}, s("u003"), true, s("同学")); },
            "POST", "/app/user/directory", CookieKind::Session, {} },
        { "UnfollowContact", [] { return made<TRUpdateContactInfoRequest>({}, s("u003"), false, s("同学")); },
            "GET", "/app/user/directory/delete", CookieKind::Session, {} },
        { "DeleteFriend", [] { return made<TRDeleteFriendRequest>({}, s("u004")); }, "GET",
            "/app/user/directory/delete", CookieKind::Session, {} },
        { "GetActivityList",
            [] {
                // This row asks for page 1, while GetComment asks for page 0. Both expect a
                // non-empty list, so do not carry a page number over from one row to another
                // without checking it.
                return made<TRGetActivityListRequest>([](auto& r) {
                    r.setPageIndex(1);
                    r.setCount(20);
                });
            },
            "GET", "/app/activity/ongoing", CookieKind::Session,
            { "trGetActivityListRequestDidReciveActivityList" }, isNonEmptyArray },
        { "GetSelfActivityList", [] { return made<TRGetSelfActivityListRequest>({}, 1, 20); }, "GET",
            "/app/activity/self", CookieKind::Session, { "trGetSelfActivityListRequestDidReceiveJsonObject" },
            isArray },
        { "GetActivityInfo", [] { return made<TRGetActivityInfoRequest>({}, s("act001")); }, "GET",
            "/app/activity", CookieKind::Session, { "trGetActivityInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) {
                // The id asked for must come back, so a reply with some other activity fails
                // although it is a well-formed dictionary.
                EXPECT_EQ(delivered["_id"].stringValue(), "act001");
            } },
        { "ConcernActivity", [] { return made<TRConcernActivityRequest>({}, s("act002")); }, "GET",
            "/app/activity/concern", CookieKind::Session, { "trConcernActivityRequestSucceedWithJsonObject" },
            [](const Value& delivered, const DevServerRequest&) {
                // Tests the type and not the value, so the row holds for true and for false and
                // does not depend on what earlier calls did to act002.
                EXPECT_TRUE(delivered["concern"].isBoolean());
            } },
        { "JoinActivity", [] { return made<TRJoinActivityRequest>({}, s("act003"), s(R"(["晚宴"])")); },
            "GET", "/app/activity/join", CookieKind::Session,
            { "trJoinActivityRequestSucceedWithJsonObject" },
            [](const Value&, const DevServerRequest& wire) {
                // Brackets, quotes and UTF-8 text cannot stand raw in a query. Getting the same
                // text back from the decoded parameter shows that it was escaped once and not
                // twice.
                EXPECT_EQ(wire.params.at("part"), R"(["晚宴"])");
            } },
        { "ActivityInvite",
            [] {
                // The invited members go in as an array even when there is one. The row has no
                // check, so it relies on the operation being reached.
                return made<TRActivityInviteRequest>([](auto& r) {
                    r.setActivityID("act001");
                    r.setInviteUserIDs(Value::makeArray({ "u002" }));
                });
            },
            "POST", "/app/activity/invite", CookieKind::Session,
            { "trActivityInviteRequestDidReceiveJsonObject" } },
        { "UploadActivityImage",
            [] {
                return made<TRUploadActivityImageRequest>([](auto& r) {
                    r.setActivityID("act001");
                    r.setImageURL(server().baseURL() + "/app/files/official-act001.png");
                });
            },
            "POST", "/app/activity/upload", CookieKind::Session,
            { "trUploadActivityImageRequestDidReceiveJsonObject" }, isNil },
        { "AddActivity",
            [] {
                // The record the request reads at launch from the member's main store.
                auto center = TRDataCenter::mainCenter();
                // The record is in the service's form: "_id" as the key and beginDate as an
                // integer of milliseconds, so 100000 is 100 seconds after the epoch. The cast to
                // int64_t fixes the integer type that Value holds.
                center->newActivityWithJsonObject(Value::makeDictionary({ { "_id", "act-e2e" },
                    { "title", "端到端测试活动" }, { "beginDate", int64_t(100000) } }));
                // The record must be in place before the request launches, because the request is
                // handed nothing but its id.
                center->saveContext();
                return made<TRAddActivityRequest>([](auto& r) { r.setActivityID("act-e2e"); });
            },
            "POST", "/app/activity", CookieKind::Session, { "trAddActivityRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) {
                // The title was given to the store and not to the request, so its presence in the
                // body proves that the record was read.
                EXPECT_EQ(sentJSON(wire)["title"].stringValue(), "端到端测试活动");
                // The date makes a round trip: 100000 goes into the store as milliseconds and must
                // leave as 100000. A unit slip on one side would give 100 or 100000000.
                EXPECT_EQ(sentJSON(wire)["beginDate"], Value(int64_t(100000)))
                    << "milliseconds, as the store reads them";
                EXPECT_TRUE(server().store().get("activity", "act-e2e"));
            } },
        { "GetMatchListDirect",
            [] {
                // The direct form: one user id and a count of 1, sent as a GET. The check asks for
                // a non-empty list, so u002 must have a match in the seed.
                return made<TRGetMatchListRequest>([](auto& r) {
                    r.setUserID("u002");
                    r.setCount(1);
                });
            },
            "GET", "/app/feature/match", CookieKind::Session, { "trGetMatchListRequestDidReceiveMatchList" },
            isNonEmptyArray },
        { "GetMatchListCandidates",
            [] {
                // Switching to candidates turns the same class into a POST to the same path, with
                // a list of ids in place of one user id. The flag and the list are set together
                // here.
                return made<TRGetMatchListRequest>([](auto& r) {
                    r.setShouldUseCandidate(true);
                    r.setCandiateUserIDs(Value::makeArray({ "u002", "u003", "u004" }));
                });
            },
            "POST", "/app/feature/match", CookieKind::Session, { "trGetMatchListRequestDidReceiveMatchList" },
            isArray },
        { "GetTopMatchList", [] { return made<TRGetTopMatchListRequest>({}, 3); }, "GET",
            "/app/feature/topmatch", CookieKind::Session, { "trGetTopMatchListRequestDidReceiveMatchList" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered.count(), 3u); } },
        { "GetTrendList",
            [] {
                // The check accepts an empty page, so this row does not depend on u002 having any
                // entries of this type.
                return made<TRGetTrendListRequest>([](auto& r) {
                    r.setTrendType(0);
                    r.setUserID("u002");
                    r.setPageIndex(1);
                    r.setCount(10);
                });
            },
            "GET", "/app/activity/user", CookieKind::Session, { "trGetTrendListRequestDidReceiveJsonObject" },
            isArray },
        { "GetComment",
            [] {
                // The topic id and its type belong together: news001 goes with 0 here, and act001
                // with 1 in the AddComment row. Change them as a pair.
                return made<TRGetCommentRequest>([](auto& r) {
                    r.setTopicID("news001");
                    r.setTopicType(0);
                    r.setPage(0);
                    r.setCount(10);
                });
            },
            "GET", "/app/comment/load", CookieKind::Session, { "trGetCommentRequestDidReceiveJsonObject" },
            isNonEmptyArray },
        { "AddComment",
            [] {
                // Writes to act001, not to the news001 topic that GetComment reads, so the added
                // comment stays out of that row's list.
                return made<TRAddCommentRequest>([](auto& r) {
                    r.setType(1);
                    r.setTopicID("act001");
                    r.setContent("一定参加");
                });
            },
            "POST", "/app/activity/comment", CookieKind::Session, { "trAddCommentRequestSucceed" } },
        { "TopComment",
            [] {
                return made<TRTopCommentRequest>([](auto& r) {
                    r.setHelpID("help001");
                    r.setCommentID("c004");
                });
            },
            "POST", "/app/feature/help/detail/comment/top", CookieKind::Session,
            { "trTopCommentRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) {
                // As with "concern", either boolean passes, so the row does not depend on the
                // comment's state before the call.
                EXPECT_TRUE(delivered["top"].isBoolean());
            } },
        { "AddHelpFocus", [] { return made<TRAddHelpFocusRequest>([](auto& r) { r.setHelpID("help001"); }); },
            "POST", "/app/feature/help/detail/comment/focus", CookieKind::Session,
            { "trAddHelpFocusRequestDidReceiveJsonObject" } },
        { "GetNewsList", [] { return made<TRGetNewsListRequest>({}, s("association"), 0, 10); }, "GET",
            "/app/news/paginate", CookieKind::Session, { "trGetNewsListRequestDidReceiveJsonObject" },
            isNonEmptyArray },
        { "GetNewsCover", [] { return made<TRGetNewsCoverRequest>([](auto& r) { r.setCount(4); }); }, "GET",
            "/app/news/cover", CookieKind::Session, { "trGetNewsCoverRequestDidReceiveCoverList" },
            isNonEmptyArray },
        { "GetNews", [] { return made<TRGetNewsRequest>({}, s("news001")); }, "GET", "/app/news/load",
            CookieKind::Session, { "trGetNewsRequestDidReceiveNewsInfo" },
            [](const Value& delivered, const DevServerRequest&) {
                // News is asked for by its id, and the same id must come back; a reply that merely
                // has the right shape is not enough.
                EXPECT_EQ(delivered["_id"].stringValue(), "news001");
            } },
        { "AppreciateNews",
            [] { return made<TRAppreciateNewsRequest>([](auto& r) { r.setNewsId("news002"); }); }, "GET",
            "/app/news/appreciate", CookieKind::Session, { "trAppreciateNewsRequestSucceed" } },
        { "AddNews",
            [] {
                // Adding news is marked Token, while the rows that read or appreciate news are
                // marked Session. Keep that difference when adding a news row.
                return made<TRAddNewsRequest>([](auto& r) {
                    r.setAssociationID("a001");
                    r.setType("association");
                    r.setTitle("端到端新闻");
                    r.setOverview("摘要");
                    r.setContent("<p>正文</p>");
                });
            },
            "POST", "/app/news/add", CookieKind::Token, {} },
        { "GetHelpInfo",
            [] {
                // Type and page must select something in the seed, because the check refuses an
                // empty list.
                return made<TRGetHelpInfoRequest>([](auto& r) {
                    r.setHelpType(1);
                    r.setPageIndex(1);
                    r.setCount(20);
                });
            },
            "GET", "/app/feature/help", CookieKind::Session, { "trGetHelpInfoRequestDidReceiveHelpList" },
            isNonEmptyArray },
        { "GetHelpDetailInfo",
            [] { return made<TRGetHelpDetailInfoRequest>([](auto& r) { r.setHelpID("help001"); }); }, "GET",
            "/app/feature/help/detail", CookieKind::Session,
            { "trGetHelpDetailInfoRequestDidReceiveHelpInfo" },
            [](const Value& delivered, const DevServerRequest&) {
                // help001 is also used by TopComment and AddHelpFocus, so this looks at the id and
                // not at fields those calls could change.
                EXPECT_EQ(delivered["_id"].stringValue(), "help001");
            } },
        { "AddHelpPost",
            [] {
                // The title holds "#" and "&", which would cut off or split a query if they were
                // put into a URL unescaped.
                return made<TRAddHelpPostRequest>([](auto& r) {
                    r.setUserID("u001");
                    r.setAssociationID("a001");
                    r.setTitle("寻找合作伙伴 #1 & 2");
                    r.setContent("详谈");
                    r.setHelpType(0);
                });
            },
            "POST", "/app/feature/help/add", CookieKind::Session,
            { "trAddHelpPostRequestDidReceiveJsonObject" } },
        { "DeleteHelpPost",
            [] { return made<TRDeleteHelpPostRequest>([](auto& r) { r.setHelpID("help015"); }); }, "POST",
            "/app/feature/help/delete", CookieKind::Session,
            { "trDeleteHelpPostRequestDidReceiveJsonObject" } },
        { "GetVoteInfo",
            [] {
                // Like the activity and help lists, this asks for page 1 with up to 20 entries and
                // needs at least one vote in the seed.
                return made<TRGetVoteInfoRequest>([](auto& r) {
                    r.setPageIndex(1);
                    r.setCount(20);
                });
            },
            "GET", "/app/feature/vote", CookieKind::Session, { "trGetVoteInfoRequestDidReceiveVoteList" },
            isNonEmptyArray },
        { "GetVoteDetail", [] { return made<TRGetVoteDetailRequest>({}, s("vote001")); }, "GET",
            "/app/feature/vote/detail", CookieKind::Session, { "trGetVoteDetailRequestDidReceiveJsonObject" },
            isDictionary },
        { "CommitVote",
            [] {
                // The vote is cast on vote003 and not on vote001, which GetVoteDetail reads. The
                // choice goes in as a list of indexes, even for a single one.
                return made<TRCommitVoteRequest>([](auto& r) {
                    r.setVoteID("vote003");
                    r.setUserID("u001");
                    r.setVoteIndexList(Value::makeArray({ 0 }));
                });
            },
            "POST", "/app/feature/vote/commitvote", CookieKind::Session,
            { "trCommitVoteRequestDidReceiveJsonObject" } },
        { "AddVoteInfo",
            [] {
                // Has no operation listed, unlike AddHelpPost with its similar fields: the reply
                // is expected in the raw callbacks alone.
                return made<TRAddVoteInfoRequest>([](auto& r) {
                    r.setUserID("u001");
                    r.setAssociationID("a001");
                    r.setTitle("端到端投票");
                    r.setContent("选一个");
                });
            },
            "POST", "/app/feature/vote/addvote", CookieKind::Session, {} },
        { "DeleteVote",
            [] {
                // A vote of the signed-in member, which only its owner may delete.
                server().store().put("vote", "vote-mine",
                    Value::makeDictionary({ { "_id", "vote-mine" }, { "userId", DevServer::kDemoUserID } }));
                return made<TRDeleteVoteRequest>({}, s("vote-mine"));
            },
            "GET", "/app/feature/vote/deletevote", CookieKind::Session, {},
            [](const Value&, const DevServerRequest&) {
                EXPECT_FALSE(server().store().get("vote", "vote-mine"));
            } },
    };
}

} // namespace standin
