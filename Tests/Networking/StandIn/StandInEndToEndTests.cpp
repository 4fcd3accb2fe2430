// The service client against the real stand-in service, end to end: the sign-in road (passcode,
// sign-in, credentials, working folder, session id, own record in the member's store), every
// endpoint class through the session manager (what reached the service and what the delegate
// heard), and the stand-in's injected faults as the delegate sees them.
#include "../RecordingDelegate.h"

#include "DataModel/Activity.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

DevServer& server()
{
    // One per process: the app's base host is read once, at the first request.
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("standin-e2e-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        return started;
    }();
    return *made;
}

// The service stops before the process's static objects go, its handlers still use some.
class StopTheService final : public ::testing::Environment {
public:
    void TearDown() override { server().stop(); }
};
const auto* const stopTheService = ::testing::AddGlobalTestEnvironment(new StopTheService);

// Queues the request with the shared manager and pumps the main run loop until the manager has
// finished its session (after the last delegate call).
bool run(const std::shared_ptr<TRURLJSONRequest>& request, const std::shared_ptr<RecordingDelegate>& delegate)
{
    request->setDelegate(delegate);
    TRSessionManager::defaultManager()->addURLRequest(request);
    return NSRunLoop::main()->runUntil([&] { return !request->session()->delegate(); }, hangGuardSeconds);
}

std::optional<DelegateEvent> event(const RecordingDelegate& delegate, const std::string& operation)
{
    for (auto& e : delegate.events())
        if (e.operation == operation)
            return e;
    return std::nullopt;
}

struct SignedIn {
    std::string sessionID;
    std::string userID;
};

// The road the sign-in screen takes: passcode by SMS, sign-in, credentials, working folder,
// session id, own record into the member's store.
std::optional<SignedIn> signInRoad()
{
    server();
    auto delegate = RecordingDelegate::make();
    auto invite = TRGetInviteCodeRequest::make();
    invite->setUserName(std::string(DevServer::kDemoName));
    invite->setPhoneNumber(std::string(DevServer::kDemoPhone));
    if (!run(invite, delegate))
        return std::nullopt;
    auto passcode = server().passcodeFor(DevServer::kDemoPhone);
    if (!passcode)
        return std::nullopt;

    auto login = TRLoginRequest::make();
    login->setName(std::string(DevServer::kDemoName));
    login->setPhone(std::string(DevServer::kDemoPhone));
    login->setPassword(*passcode);
    auto loginDelegate = RecordingDelegate::make();
    if (!run(login, loginDelegate))
        return std::nullopt;
    auto signedIn = event(*loginDelegate, "trLoginRequestSucceedWithSessionIDUserID");
    if (!signedIn)
        return std::nullopt;
    SignedIn result { signedIn->object["sessionId"].stringValue(), signedIn->object["userId"].stringValue() };
    TRUtility::updateLoggedinUserID(result.userID, DevServer::kDemoName, DevServer::kDemoPhone, *passcode);
    TRUtility::updateSessionID(result.sessionID);
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRSessionManager::defaultManager()->setSessionID(result.sessionID);

    auto own = TRGetUserInfoRequest::make();
    auto ownDelegate = RecordingDelegate::make();
    if (!run(own, ownDelegate))
        return std::nullopt;
    auto record = event(*ownDelegate, "trGetUserInfoRequestDidReceiveJsonObject");
    if (!record)
        return std::nullopt;
    auto center = TRDataCenter::mainCenter();
    if (!center->newUserWithJsonObject(record->object) || !center->saveContext())
        return std::nullopt;
    TRDataCenter::waitForWriter();
    return result;
}

TEST(StandInSignIn, SignsInStoresCredentialsSwitchesTheFolderAndStoresTheOwnRecord)
{
    auto signedIn = signInRoad();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->userID, DevServer::kDemoUserID);
    EXPECT_EQ(signedIn->sessionID.size(), 32u);
    EXPECT_EQ(TRUtility::loggedinUserID(), DevServer::kDemoUserID);
    EXPECT_EQ(TRSessionManager::defaultManager()->sessionID(), signedIn->sessionID);
    auto folder = TRWorkingFolder::sharedWorkingFolder()->dataModelPath();
    EXPECT_NE(folder.find(DevServer::kDemoUserID), std::string::npos) << folder;
    auto me = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->name().stringValue(), DevServer::kDemoName);
    EXPECT_TRUE(std::filesystem::exists(folder + "/TarvoData.sqlite"));

    // The sign-in call carried no Cookie, the own-record call the new session.
    bool sawLogin = false, sawSelf = false;
    for (auto& request : server().requests()) {
        if (request.path == "/app/account/applogin") {
            sawLogin = true;
            EXPECT_EQ(request.headers.count("Cookie"), 0u);
        }
        if (request.path == "/app/user/self" && request.method == "GET") {
            sawSelf = true;
            EXPECT_EQ(request.headers["Cookie"], "u=" + signedIn->sessionID);
        }
    }
    EXPECT_TRUE(sawLogin && sawSelf);
}

TEST(StandInSignIn, AWrongPasscodeIsRefusedWithTheServicesMessage)
{
    server();
    auto login = TRLoginRequest::make();
    login->setName(std::string(DevServer::kDemoName));
    login->setPhone(std::string(DevServer::kDemoPhone));
    login->setPassword(std::string("wrong"));
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(login, delegate));
    ASSERT_EQ(delegate->operations(), std::vector<std::string> { "trDataRequestFailedWithError" });
    auto failure = event(*delegate, "trDataRequestFailedWithError")->error;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, TRURLDataRequestErrorDomain);
    EXPECT_EQ(failure->code, 403);
    EXPECT_EQ(failure->userInfo["message"].stringValue(), "验证码错误");
}

enum class CookieKind { Session, Token, None };

struct EndToEndCase {
    std::string name;
    std::function<std::shared_ptr<TRURLJSONRequest>()> make;
    std::string method;
    std::string path;
    CookieKind cookie;
    std::vector<std::string> operations; // besides the raw envelope and data callbacks
    // What the delegate's operation carried, and what the service was sent, when it matters.
    std::function<void(const Value& delivered, const DevServerRequest& wire)> check = nullptr;
};

void PrintTo(const EndToEndCase& c, std::ostream* os)
{
    *os << c.name;
}

std::optional<std::string> s(const char* text)
{
    return std::string(text);
}

auto isArray = [](const Value& delivered, const DevServerRequest&) { EXPECT_TRUE(delivered.isArray()) << delivered.description(); };
auto isNonEmptyArray = [](const Value& delivered, const DevServerRequest&) {
    ASSERT_TRUE(delivered.isArray()) << delivered.description();
    EXPECT_GT(delivered.count(), 0u);
};
auto isDictionary = [](const Value& delivered, const DevServerRequest&) { EXPECT_TRUE(delivered.isDictionary()) << delivered.description(); };
auto isText = [](const Value& delivered, const DevServerRequest&) {
    ASSERT_TRUE(delivered.isString()) << delivered.description();
    EXPECT_FALSE(delivered.stringValue().empty());
};
auto isNil = [](const Value& delivered, const DevServerRequest&) { EXPECT_TRUE(delivered.isNil()) << delivered.description(); };

Value sentJSON(const DevServerRequest& wire)
{
    return NSJSONSerialization::JSONObjectWithString(wire.body).valueOr(Value("unparsable: " + wire.body));
}

std::vector<EndToEndCase> cases()
{
    return {
        { "Register", [] { return made<TRRegisterRequest>({}, s("新会员")); }, "POST", "/app/account/register",
            CookieKind::Token, {} },
        { "GetInviteCode",
            [] {
                return made<TRGetInviteCodeRequest>([](auto& r) {
                    r.setUserName(std::string(DevServer::kDemoName));
                    r.setPhoneNumber(std::string(DevServer::kDemoPhone));
                });
            },
            "GET", "/app/sys/sms", CookieKind::Session, { "trGetInviteRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) { EXPECT_EQ(wire.params.at("name"), DevServer::kDemoName); } },
        { "Feedback", [] { return made<TRFeedbackRequest>([](auto& r) { r.setContent("很好用 & 方便"); }); }, "POST",
            "/app/sys/feedback", CookieKind::Session, { "trFeedbackRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) { EXPECT_EQ(wire.body, "很好用 & 方便"); } },
        { "AboutTarvo", [] { return made<TRAboutTarvoRequest>({}); }, "GET", "/app/sys/aboutTarvo", CookieKind::Session,
            { "trAboutTarvoRequestDidReceiveJSONObject" }, isText },
        { "AboutSystem", [] { return made<TRAboutSystemRequest>({}); }, "GET", "/app/sys/aboutSystem",
            CookieKind::Session, { "trAboutSystemRequestDidReceiveJSONObject" }, isText },
        { "GetOrganization", [] { return made<TRGetOrganizationRequest>({}); }, "GET", "/app/association/organization",
            CookieKind::Session, { "trGetOrganizationRequestDidReceiveOrganizationInfo" }, isDictionary },
        { "GetOrganizationOrder", [] { return made<TRGetOrganizationOrderRequest>({}); }, "GET",
            "/app/association/organizationOrder", CookieKind::Session,
            { "trGetOrganizationOrderRequestDidReceiveOrganizationInfo" }, isNonEmptyArray },
        { "GetAssociationInfo", [] { return made<TRGetAssociationInfoRequest>({}, s("a001"), s("青年企业家协会")); },
            "GET", "/app/association", CookieKind::Token, {} },
        { "UpdateAssociationInfo",
            [] { return made<TRUpdateAssociationInfoRequest>([](auto& r) { r.setAssociationName("青年企业家协会"); }); },
            "POST", "/app/association", CookieKind::Token, {} },
        { "GetGroup", [] { return made<TRGetGroupRequest>({}); }, "GET", "/app/association/group", CookieKind::Session,
            { "trGetGroupRequestDidReceiveGroups" }, isNonEmptyArray },
        { "GetMessage", [] { return made<TRGetMessageRequest>({}); }, "GET", "/app/message", CookieKind::Session,
            { "trGetMessageRequestDidReceiveMessageList" }, isNonEmptyArray },
        { "GetMessageCount", [] { return made<TRGetMessageCountRequest>({}); }, "GET", "/app/message/count",
            CookieKind::Session, {} },
        { "ConsumeMessage", [] { return made<TRConsumeMessageRequest>({}, Value::makeArray({ "m1" })); }, "POST",
            "/app/message", CookieKind::Session, {},
            [](const Value&, const DevServerRequest& wire) { EXPECT_EQ(sentJSON(wire), Value::makeArray({ "m1" })); } },
        { "GetOwnUserInfo", [] { return made<TRGetUserInfoRequest>({}); }, "GET", "/app/user/self", CookieKind::Session,
            { "trGetUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered["_id"].stringValue(), "u001"); } },
        { "GetOtherUserInfo", [] { return made<TRGetUserInfoRequest>({}, s("u002")); }, "GET", "/app/user",
            CookieKind::Session, { "trGetUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered["_id"].stringValue(), "u002"); } },
        { "UpdateUserInfo",
            [] {
                return made<TRUpdateUserInfoRequest>([](auto& r) { r.setUserID(std::string(DevServer::kDemoUserID)); });
            },
            "POST", "/app/user/self", CookieKind::Session, { "trUpdateUserInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest& wire) {
                EXPECT_TRUE(delivered.isNil());
                // The body is the own record as the sign-in stored it.
                EXPECT_EQ(sentJSON(wire)["_id"].stringValue(), "u001");
                EXPECT_EQ(sentJSON(wire)["name"].stringValue(), DevServer::kDemoName);
            } },
        { "GetContactInfo", [] { return made<TRGetContactInfoRequest>({}); }, "GET", "/app/user/directory",
            CookieKind::Session, { "trGetContactInfoRequestDidReceiveContacts" }, isNonEmptyArray },
        { "FollowContact", [] { return made<TRUpdateContactInfoRequest>({}, s("u003"), true, s("同学")); }, "POST",
            "/app/user/directory", CookieKind::Session, {} },
        { "UnfollowContact", [] { return made<TRUpdateContactInfoRequest>({}, s("u003"), false, s("同学")); }, "GET",
            "/app/user/directory/delete", CookieKind::Session, {} },
        { "DeleteFriend", [] { return made<TRDeleteFriendRequest>({}, s("u004")); }, "GET", "/app/user/directory/delete",
            CookieKind::Session, {} },
        { "GetActivityList",
            [] {
                return made<TRGetActivityListRequest>([](auto& r) {
                    r.setPageIndex(1);
                    r.setCount(20);
                });
            },
            "GET", "/app/activity/ongoing", CookieKind::Session, { "trGetActivityListRequestDidReciveActivityList" },
            isNonEmptyArray },
        { "GetSelfActivityList", [] { return made<TRGetSelfActivityListRequest>({}, 1, 20); }, "GET",
            "/app/activity/self", CookieKind::Session, { "trGetSelfActivityListRequestDidReceiveJsonObject" }, isArray },
        { "GetActivityInfo", [] { return made<TRGetActivityInfoRequest>({}, s("act001")); }, "GET", "/app/activity",
            CookieKind::Session, { "trGetActivityInfoRequestDidReceiveJsonObject" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered["_id"].stringValue(), "act001"); } },
        { "ConcernActivity", [] { return made<TRConcernActivityRequest>({}, s("act002")); }, "GET",
            "/app/activity/concern", CookieKind::Session, { "trConcernActivityRequestSucceedWithJsonObject" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_TRUE(delivered["concern"].isBoolean()); } },
        { "JoinActivity", [] { return made<TRJoinActivityRequest>({}, s("act003"), s(R"(["晚宴"])")); }, "GET",
            "/app/activity/join", CookieKind::Session, { "trJoinActivityRequestSucceedWithJsonObject" },
            [](const Value&, const DevServerRequest& wire) { EXPECT_EQ(wire.params.at("part"), R"(["晚宴"])"); } },
        { "ActivityInvite",
            [] {
                return made<TRActivityInviteRequest>([](auto& r) {
                    r.setActivityID("act001");
                    r.setInviteUserIDs(Value::makeArray({ "u002" }));
                });
            },
            "POST", "/app/activity/invite", CookieKind::Session, { "trActivityInviteRequestDidReceiveJsonObject" } },
        { "UploadActivityImage",
            [] {
                return made<TRUploadActivityImageRequest>([](auto& r) {
                    r.setActivityID("act001");
                    r.setImageURL(server().baseURL() + "/app/files/official-act001.png");
                });
            },
            "POST", "/app/activity/upload", CookieKind::Session, { "trUploadActivityImageRequestDidReceiveJsonObject" },
            isNil },
        { "AddActivity",
            [] {
                // The record the request reads at launch from the member's main store.
                auto center = TRDataCenter::mainCenter();
                center->newActivityWithJsonObject(Value::makeDictionary(
                    { { "_id", "act-e2e" }, { "title", "端到端测试活动" }, { "beginDate", int64_t(100000) } }));
                center->saveContext();
                return made<TRAddActivityRequest>([](auto& r) { r.setActivityID("act-e2e"); });
            },
            "POST", "/app/activity", CookieKind::Session, { "trAddActivityRequestDidReceiveJsonObject" },
            [](const Value&, const DevServerRequest& wire) {
                EXPECT_EQ(sentJSON(wire)["title"].stringValue(), "端到端测试活动");
                EXPECT_EQ(sentJSON(wire)["beginDate"], Value(int64_t(100000))) << "milliseconds, as the store reads them";
                EXPECT_TRUE(server().store().get("activity", "act-e2e"));
            } },
        { "GetMatchListDirect",
            [] {
                return made<TRGetMatchListRequest>([](auto& r) {
                    r.setUserID("u002");
                    r.setCount(1);
                });
            },
            "GET", "/app/feature/match", CookieKind::Session, { "trGetMatchListRequestDidReceiveMatchList" },
            isNonEmptyArray },
        { "GetMatchListCandidates",
            [] {
                return made<TRGetMatchListRequest>([](auto& r) {
                    r.setShouldUseCandidate(true);
                    r.setCandiateUserIDs(Value::makeArray({ "u002", "u003", "u004" }));
                });
            },
            "POST", "/app/feature/match", CookieKind::Session, { "trGetMatchListRequestDidReceiveMatchList" }, isArray },
        { "GetTopMatchList", [] { return made<TRGetTopMatchListRequest>({}, 3); }, "GET", "/app/feature/topmatch",
            CookieKind::Session, { "trGetTopMatchListRequestDidReceiveMatchList" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered.count(), 3u); } },
        { "GetTrendList",
            [] {
                return made<TRGetTrendListRequest>([](auto& r) {
                    r.setTrendType(0);
                    r.setUserID("u002");
                    r.setPageIndex(1);
                    r.setCount(10);
                });
            },
            "GET", "/app/activity/user", CookieKind::Session, { "trGetTrendListRequestDidReceiveJsonObject" }, isArray },
        { "GetComment",
            [] {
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
            [](const Value& delivered, const DevServerRequest&) { EXPECT_TRUE(delivered["top"].isBoolean()); } },
        { "AddHelpFocus", [] { return made<TRAddHelpFocusRequest>([](auto& r) { r.setHelpID("help001"); }); }, "POST",
            "/app/feature/help/detail/comment/focus", CookieKind::Session, { "trAddHelpFocusRequestDidReceiveJsonObject" } },
        { "GetNewsList", [] { return made<TRGetNewsListRequest>({}, s("association"), 0, 10); }, "GET",
            "/app/news/paginate", CookieKind::Session, { "trGetNewsListRequestDidReceiveJsonObject" }, isNonEmptyArray },
        { "GetNewsCover", [] { return made<TRGetNewsCoverRequest>([](auto& r) { r.setCount(4); }); }, "GET",
            "/app/news/cover", CookieKind::Session, { "trGetNewsCoverRequestDidReceiveCoverList" }, isNonEmptyArray },
        { "GetNews", [] { return made<TRGetNewsRequest>({}, s("news001")); }, "GET", "/app/news/load",
            CookieKind::Session, { "trGetNewsRequestDidReceiveNewsInfo" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered["_id"].stringValue(), "news001"); } },
        { "AppreciateNews", [] { return made<TRAppreciateNewsRequest>([](auto& r) { r.setNewsId("news002"); }); }, "GET",
            "/app/news/appreciate", CookieKind::Session, { "trAppreciateNewsRequestSucceed" } },
        { "AddNews",
            [] {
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
                return made<TRGetHelpInfoRequest>([](auto& r) {
                    r.setHelpType(1);
                    r.setPageIndex(1);
                    r.setCount(20);
                });
            },
            "GET", "/app/feature/help", CookieKind::Session, { "trGetHelpInfoRequestDidReceiveHelpList" },
            isNonEmptyArray },
        { "GetHelpDetailInfo", [] { return made<TRGetHelpDetailInfoRequest>([](auto& r) { r.setHelpID("help001"); }); },
            "GET", "/app/feature/help/detail", CookieKind::Session, { "trGetHelpDetailInfoRequestDidReceiveHelpInfo" },
            [](const Value& delivered, const DevServerRequest&) { EXPECT_EQ(delivered["_id"].stringValue(), "help001"); } },
        { "AddHelpPost",
            [] {
                return made<TRAddHelpPostRequest>([](auto& r) {
                    r.setUserID("u001");
                    r.setAssociationID("a001");
                    r.setTitle("寻找合作伙伴 #1 & 2");
                    r.setContent("详谈");
                    r.setHelpType(0);
                });
            },
            "POST", "/app/feature/help/add", CookieKind::Session, { "trAddHelpPostRequestDidReceiveJsonObject" } },
        { "DeleteHelpPost", [] { return made<TRDeleteHelpPostRequest>([](auto& r) { r.setHelpID("help015"); }); },
            "POST", "/app/feature/help/delete", CookieKind::Session, { "trDeleteHelpPostRequestDidReceiveJsonObject" } },
        { "GetVoteInfo",
            [] {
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
                return made<TRCommitVoteRequest>([](auto& r) {
                    r.setVoteID("vote003");
                    r.setUserID("u001");
                    r.setVoteIndexList(Value::makeArray({ 0 }));
                });
            },
            "POST", "/app/feature/vote/commitvote", CookieKind::Session, { "trCommitVoteRequestDidReceiveJsonObject" } },
        { "AddVoteInfo",
            [] {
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
            [](const Value&, const DevServerRequest&) { EXPECT_FALSE(server().store().get("vote", "vote-mine")); } },
    };
}

class StandInEndpointTest : public ::testing::TestWithParam<EndToEndCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!TRSessionManager::defaultManager()->sessionID()) {
            ASSERT_TRUE(signInRoad());
        }
    }
};

TEST_P(StandInEndpointTest, ReachesTheServiceAndReportsItsReply)
{
    const EndToEndCase& c = GetParam();
    auto session = TRSessionManager::defaultManager()->sessionID();
    ASSERT_TRUE(session) << "signed in";
    auto request = c.make();
    server().clearRequests();
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(request, delegate));

    auto wire = server().requests();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].method, c.method);
    EXPECT_EQ(wire[0].path, c.path);
    auto cookie = wire[0].headers.count("Cookie") ? wire[0].headers["Cookie"] : std::string("<none>");
    switch (c.cookie) {
    case CookieKind::Session:
        EXPECT_EQ(cookie, "u=" + *session);
        break;
    case CookieKind::Token:
        EXPECT_EQ(cookie, std::string("u=") + DevServer::kRegistrationToken);
        break;
    case CookieKind::None:
        EXPECT_EQ(cookie, "<none>");
        break;
    }

    // The service took the call: the whole envelope came first, with code 200, and no failure.
    auto envelope = event(*delegate, "trJSONRequestDidReceiveJSONObject");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->object["code"], Value(200)) << envelope->object["msg"].stringValue();
    EXPECT_EQ(delegate->operations(), c.operations);
    if (c.check && !c.operations.empty()) {
        auto delivered = event(*delegate, c.operations.back());
        ASSERT_TRUE(delivered);
        c.check(delivered->object, wire[0]);
    } else if (c.check) {
        c.check(Value(), wire[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEndpoint, StandInEndpointTest, ::testing::ValuesIn(cases()),
    [](const auto& info) { return info.param.name; });

// The stand-in's injected faults, as the delegate of a dictionary-form endpoint sees them.
struct FaultCase {
    std::string name;
    DevServerFault fault;
    std::vector<std::string> operations;
    std::optional<std::string> domain; // of the failure's error; none for a failure without one
    long code;
    std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

DevServerFault fault(std::function<void(DevServerFault&)> shape)
{
    DevServerFault made;
    made.times = 1;
    shape(made);
    return made;
}

class StandInFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!TRSessionManager::defaultManager()->sessionID()) {
            ASSERT_TRUE(signInRoad());
        }
    }
};

TEST_P(StandInFaultTest, TheDelegateHearsExactlyOneOutcome)
{
    const FaultCase& c = GetParam();
    server().setFault("/app/news/load", c.fault);
    auto request = TRGetNewsRequest::make(std::string("news001"));
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(request, delegate));
    server().clearFaults();
    EXPECT_EQ(delegate->operations(), c.operations);
    auto failure = event(*delegate, "trDataRequestFailedWithError");
    if (!failure)
        return;
    if (!c.domain) {
        EXPECT_FALSE(failure->error) << failure->error->description();
        return;
    }
    ASSERT_TRUE(failure->error);
    EXPECT_EQ(failure->error->domain, *c.domain);
    EXPECT_EQ(failure->error->code, c.code);
    EXPECT_EQ(failure->error->userInfo["message"].stringValue(), c.message);
}

const std::vector<std::string> kFailed { "trDataRequestFailedWithError" };

INSTANTIATE_TEST_SUITE_P(InjectedFaults, StandInFaultTest,
    ::testing::Values(
        // A bad status is reported once, without an error, even though the envelope says 200
        // and the body is a record: the endpoint hook is not run after it.
        FaultCase { "Status500", fault([](auto& f) { f.httpStatus = 500; }), kFailed, std::nullopt, 0, "" },
        FaultCase { "EnvelopeCode", fault([](auto& f) { f.code = 403; }), kFailed,
            std::string(TRURLDataRequestErrorDomain), 403, "成功" },
        FaultCase { "WrongBodyType", fault([](auto& f) { f.body = DevServerFault::Body::WrongType; }), kFailed,
            std::nullopt, 0, "" },
        FaultCase { "NotJSON", fault([](auto& f) { f.body = DevServerFault::Body::NotJSON; }), kFailed,
            std::string(TRURLDataRequestErrorDomain), 0, "" },
        FaultCase { "DroppedConnection", fault([](auto& f) { f.dropConnection = true; }), kFailed,
            std::string(NSURLErrorDomain), NSURLErrorNetworkConnectionLost, "" },
        // A slow reply is still a reply.
        FaultCase { "Delay", fault([](auto& f) { f.delayMilliseconds = 300; }),
            { "trGetNewsRequestDidReceiveNewsInfo" }, std::nullopt, 0, "" }),
    [](const auto& info) { return info.param.name; });

} // namespace
