#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/SeedPicture.h"
#include "ViewController/Setting/TRAssociation.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// One answer, taken apart. Status 0 means that no response arrived; a missing envelope with text
// in raw means that the body was not JSON.
struct Reply {
    int status { 0 };
    Value envelope;
    std::string raw;
    // The service's own result code. Refusals such as 401 or 404 arrive here while the HTTP status
    // stays 200.
    long code() const { return long(envelope["code"].intValue()); }
    // Callers copy the result with auto while the temporary Reply still exists; a reference kept
    // from get(...).body() could dangle.
    const Value& body() const { return envelope["body"]; }
};

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(":memory:"); }

    void startServer(const std::string& path)
    {
        auto made = DevServer::make({ path, true });
        ASSERT_TRUE(made.ok()) << made.error().description();
        server = std::move(made.value());
        // The port is known only once the server has started, so the client is made after this. A
        // fatal failure here counts against SetUp, and the test body is then skipped.
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    }

    // Never fails by itself: a failed request or unreadable JSON leaves the fields at their
    // defaults, and the calling test decides whether that is wrong.
    Reply wrap(const httplib::Result& result)
    {
        Reply reply;
        if (!result)
            return reply;
        reply.status = result->status;
        reply.raw = result->body;
        auto parsed = NSJSONSerialization::JSONObjectWithString(result->body);
        if (parsed.ok())
            reply.envelope = parsed.value();
        return reply;
    }
    // The session travels as the cookie "u". The registration token is sent the same way, and an
    // empty value still sends the cookie, with nothing in it.
    httplib::Headers cookie(const std::string& value) { return { { "Cookie", "u=" + value } }; }
    Reply get(const std::string& target, const std::string& session) { return wrap(client->Get(target.c_str(), cookie(session))); }
    Reply post(const std::string& target, const std::string& session, const std::string& json)
    {
        return wrap(client->Post(target.c_str(), cookie(session), json, "application/json"));
    }

    // Does the whole sign-in: requests a passcode, reads it from the server object in place of a
    // text message, and posts it for a session id. The JSON is joined from strings, so name and
    // phone must not need escaping. Without an issued passcode it posts an empty password, and
    // callers notice only by the session they get.
    std::string signIn(const std::string& name = DevServer::kDemoName, const std::string& phone = DevServer::kDemoPhone)
    {
        httplib::Params query { { "name", name }, { "phone", phone } };
        EXPECT_EQ(wrap(client->Get("/app/sys/sms", query, {})).code(), 200);
        auto passcode = server->passcodeFor(phone).value_or("");
        auto reply = post("/app/account/applogin", "", R"({"name":")" + name + R"(","phone":")" + phone + R"(","password":")" + passcode + R"("})");
        return reply.body()["sessionId"].stringValue();
    }

    // Declared before client, so the client is destroyed first, while its server still exists.
    std::unique_ptr<DevServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DevServerTest, SignInWithThePasscodeItSent)
{
    auto session = signIn();
    ASSERT_FALSE(session.empty());
    auto self = get("/app/user/self", session);
    EXPECT_EQ(self.code(), 200);
    EXPECT_EQ(self.body()["_id"].stringValue(), DevServer::kDemoUserID);
    EXPECT_EQ(self.body()["name"].stringValue(), "张伟");
    // Picture addresses point at this server.
    EXPECT_EQ(self.body()["userFace"].stringValue(), "http://127.0.0.1:" + std::to_string(server->port()) + "/app/files/avatar-u001.png");
}

TEST_F(DevServerTest, RefusesWrongPasscodesSessionsAndTokens)
{
    httplib::Params query { { "name", DevServer::kDemoName }, { "phone", DevServer::kDemoPhone } };
    // Issues a passcode first, so the first case is a wrong passcode against an outstanding one.
    client->Get("/app/sys/sms", query, {});
    // The requests are sent while the array is being initialised, from top to bottom; the loop
    // below only compares the replies.
    struct Case {
        const char* what;
        Reply reply;
        long code;
    } cases[] = {
        { "wrong passcode", post("/app/account/applogin", "", R"({"name":"张伟","phone":"13800000001","password":"000000x"})"), 403 },
        { "unknown member", post("/app/account/applogin", "", R"({"name":"无名","phone":"13800000001","password":"1"})"), 404 },
        { "no session", get("/app/user/self", ""), 401 },
        { "stale session", get("/app/message", "deadbeef"), 401 },
        { "session instead of token", post("/app/account/register", signIn(), R"({"name":"新会员"})"), 401 },
        { "token", post("/app/account/register", DevServer::kRegistrationToken, R"({"name":"新会员"})"), 200 },
        { "sms without phone", wrap(client->Get("/app/sys/sms?name=a")), 400 },
        { "unknown path", get("/app/nothing", signIn()), 404 },
    };
    for (const auto& c : cases) {
        // The refusal is in the envelope; the HTTP exchange itself succeeds in all these cases.
        EXPECT_EQ(c.reply.status, 200) << c.what;
        EXPECT_EQ(c.reply.code(), c.code) << c.what;
    }
}

TEST_F(DevServerTest, FaultsShapeTheReplyOfOnePath)
{
    auto session = signIn();
    DevServerFault fault;
    fault.httpStatus = 500;
    fault.times = 1;
    server->setFault("/app/message", fault);
    EXPECT_EQ(get("/app/message", session).status, 500);
    EXPECT_EQ(get("/app/message", session).status, 200) << "a one-time fault is spent";

    // Starting from an empty fault drops the 500 and the one-time count, which would otherwise
    // carry over into this one.
    fault = {};
    fault.code = 512;
    fault.body = DevServerFault::Body::WrongType;
    server->setFault("/app/message", fault);
    auto reply = get("/app/message", session);
    EXPECT_EQ(reply.code(), 512);
    // The code is still readable, but the body is a string where the message list is normally an
    // array.
    EXPECT_TRUE(reply.body().isString());

    fault = {};
    fault.body = DevServerFault::Body::NotJSON;
    server->setFault("/app/message", fault);
    reply = get("/app/message", session);
    // wrap() could not parse the body, so the envelope stays missing; only raw shows what was
    // sent.
    EXPECT_TRUE(reply.envelope.isMissing());
    EXPECT_NE(reply.raw.find("html"), std::string::npos);

    fault = {};
    fault.dropConnection = true;
    server->setFault("/app/message", fault);
    auto dropped = client->Get("/app/message", cookie(session));
    // A dropped connection may surface as a failed request or as an incomplete response. Either is
    // accepted; only a full 200 with a body is not.
    EXPECT_FALSE(dropped && dropped->status == 200 && !dropped->body.empty());

    server->clearFaults();
    EXPECT_EQ(get("/app/message", session).code(), 200);
    EXPECT_GT(get("/app/user/self", session).body().count(), 0u) << "other paths were never affected";
}

// A held reply is made when its request arrives and goes out only when let go, so a later
// request on the same path answers first with newer data.
TEST_F(DevServerTest, AHeldReplyKeepsItsDataAndIsOvertaken)
{
    auto session = signIn();
    server->holdReplies("/app/user/self");
    // The thread has a client of its own, because its request stays open while the fixture's
    // client sends others. It captures locals by reference, so it must be joined before the test
    // returns.
    std::thread first([&] {
        httplib::Client own("127.0.0.1", server->port());
        auto reply = wrap(own.Get("/app/user/self", cookie(session)));
        EXPECT_EQ(reply.body()["job"].stringValue(), "董事长") << "made before the change";
    });
    // Waits until the first reply has been made and held. Without this the update could reach the
    // server first, and the held reply would already carry the new job.
    while (server->heldReplyCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto changed = post("/app/user/self", session, R"({"job":"总监"})");
    EXPECT_EQ(changed.code(), 200);
    EXPECT_EQ(get("/app/user/self", session).body()["job"].stringValue(), "总监");
    // Still 1: the update and the second read used the same path and were answered at once, so the
    // hold took only the first request.
    EXPECT_EQ(server->heldReplyCount(), 1);
    // Must come before join(), which would otherwise wait for a reply that nobody lets go.
    server->releaseHeldReplies();
    first.join();
    EXPECT_EQ(server->heldReplyCount(), 0);
}

// An update's empty text empties the stored field (the profile sends an emptied field so).
TEST_F(DevServerTest, AnEmptyTextInTheUpdateIsStoredEmpty)
{
    auto session = signIn();
    // The seeded field has to hold text, or finding it empty afterwards would prove nothing.
    ASSERT_FALSE(get("/app/user/self", session).body()["weibo"].stringValue().empty());
    EXPECT_EQ(post("/app/user/self", session, R"({"weibo":"","interests":[]})").code(), 200);
    auto self = get("/app/user/self", session).body();
    // Compared as a Value, not through stringValue(), so the field must really be an empty string.
    EXPECT_EQ(self["weibo"], Value(""));
    EXPECT_EQ(self["interests"], Value::makeArray());
}

// The service's sex code is 0 for male and 1 for female: the seeded members' codes follow their
// given names (the demo member 张伟 is male).
TEST_F(DevServerTest, SeededMembersCarryTheSexOfTheirNames)
{
    struct Case {
        const char* id;
        const char* name;
        int sex;
    };
    const Case cases[] = { { "u001", "张伟", 0 }, { "u002", "胡磊", 0 }, { "u005", "郭秀英", 1 }, { "u007", "周芳", 1 }, { "u008", "何静", 1 },
        { "u011", "高明", 0 } };
    for (auto& c : cases) {
        // Adds the member's id to any failure below, since the checks carry no message of their
        // own.
        SCOPED_TRACE(c.id);
        auto user = server->store().get("user", c.id);
        ASSERT_TRUE(user);
        EXPECT_EQ((*user)["name"].stringValue(), c.name);
        EXPECT_EQ((*user)["sex"].intValue(), c.sex);
    }
}

TEST_F(DevServerTest, ListsPageAndFilter)
{
    auto session = signIn();
    auto ongoing = get("/app/activity/ongoing?page=1&size=4", session).body();
    // Here page is the position of the first row, counted from 1, and not a page number: 5 with
    // size 4 asks for rows 5 to 8, and of six rows only the fifth and sixth remain.
    auto more = get("/app/activity/ongoing?page=5&size=4", session).body();
    auto history = get("/app/activity/history?page=1&size=50", session).body();
    EXPECT_EQ(ongoing.count(), 4u);
    EXPECT_EQ(more.count(), 2u) << "six ongoing activities, the second page starts at the fifth";
    EXPECT_EQ(history.count(), 8u);
    auto official = get("/app/activity/history?page=1&size=50&tag=OFFICIAL", session).body();
    // Without a row the loop below would pass without checking anything.
    ASSERT_GT(official.count(), 0u);
    for (const auto& activity : *official.array())
        EXPECT_EQ(activity["tag"].stringValue(), "OFFICIAL");
    EXPECT_EQ(get("/app/feature/topmatch?count=3", session).body().count(), 3u);
}

TEST_F(DevServerTest, CommentsAreStoredAndCounted)
{
    auto session = signIn();
    // The count is read first and compared as before + 1, so the test does not depend on the
    // number the seed gives.
    auto before = get("/app/news/load?news_id=news002", session).body()["commentCount"].intValue();
    auto added = post("/app/news/comment", session, R"({"topicId":"news002","content":"好消息","commentedUserId":"u003"})");
    EXPECT_EQ(added.code(), 200);
    EXPECT_EQ(added.body()["commentedUserInfo"]["userId"].stringValue(), "u003");
    auto loaded = get("/app/comment/load?topicId=news002&topicType=news&page=0&count=10", session).body();
    // Exactly one row, so the seed stores no comment records for news002 itself.
    ASSERT_EQ(loaded.count(), 1u);
    EXPECT_EQ(loaded[0]["content"].stringValue(), "好消息");
    EXPECT_EQ(get("/app/news/load?news_id=news002", session).body()["commentCount"].intValue(), before + 1);
    // Refused for the absent content: a comment without commentedUserId is accepted, as the paging
    // test further down relies on.
    EXPECT_EQ(post("/app/news/comment", session, R"({"topicId":"news002"})").code(), 400);
    // A discussion's comments are kept apart from help posts'.
    post("/app/feature/help/detail/comment/add?isDiscuss=true", session, R"({"topicId":"disc010","content":"赞成"})");
    EXPECT_EQ(get("/app/comment/load?topicId=disc010&topicType=help&isDiscuss=true&page=0&count=10", session).body().count(), 1u);
    // The same topic id with the other flag finds nothing, so the flag is part of what a comment
    // is filed under.
    EXPECT_EQ(get("/app/comment/load?topicId=disc010&topicType=help&isDiscuss=false&page=0&count=10", session).body().count(), 0u);
}

TEST_F(DevServerTest, VotesAreCheckedBeforeTheyCount)
{
    auto session = signIn();
    // vote002 takes one choice and is still open; vote003 takes several.
    struct Case {
        // The order of the rows matters, since they are sent one after another as the same member.
        // The fourth gets 200 only if the three refused ones before it recorded nothing, and the
        // fifth gets 403 because the fourth has used up the member's vote.
        const char* vote;
        const char* body;
        long code;
    } cases[] = {
        { "vote002", R"({"userId":"u001","voteIndex":[0,1]})", 400 },
        { "vote002", R"({"userId":"u001","voteIndex":[7]})", 400 },
        { "vote002", R"({"userId":"u001"})", 400 },
        { "vote002", R"({"userId":"u001","voteIndex":[1]})", 200 },
        { "vote002", R"({"userId":"u001","voteIndex":[2]})", 403 },
        { "vote003", R"({"userId":"u001","voteIndex":[0,2]})", 200 },
        { "vote001", R"({"userId":"u001","voteIndex":[0]})", 403 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(std::string("/app/feature/vote/commitvote?voteId=") + c.vote, session, c.body).code(), c.code) << c.vote << " " << c.body;
    auto detail = get("/app/feature/vote/detail?voteId=vote002", session).body();
    // The key is the index of the choice. The total of 3 includes the one vote accepted above, so
    // two came with the seed; a refused vote that counted would show here.
    EXPECT_EQ(detail["optionVotes"]["1"].intValue(), 3);
    EXPECT_EQ(detail["userVoted"].intValue(), 1);
    EXPECT_TRUE(detail["voters"].isMissing()) << "who voted how stays on the server";
}

TEST_F(DevServerTest, UploadedPicturesAreServed)
{
    auto session = signIn();
    auto png = makeSeedPNG(40, 30, 7);
    // The name and the declared type say JPEG while the bytes are PNG, so the Content-Type check
    // below can tell which of them the server goes by.
    httplib::MultipartFormDataItems items { { "file", png, "u001-20261212101010.jpg", "image/jpeg" } };
    auto reply = wrap(client->Post("/app/upload", cookie(session), items));
    ASSERT_EQ(reply.code(), 200);
    auto url = reply.body().stringValue();
    EXPECT_TRUE(url.ends_with("-u001-20261212101010.jpg")) << "the part's file name is kept: " << url;
    // The reply is a full address, but the client is already bound to the host and wants only the
    // path.
    auto path = url.substr(url.find("/app/files/"));
    auto fetched = client->Get(path.c_str());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->body, png);
    EXPECT_EQ(fetched->get_header_value("Content-Type"), "image/png") << "typed by its bytes";
    auto seeded = client->Get("/app/files/official-act001.png");
    ASSERT_TRUE(seeded);
    // A PNG begins with the byte 0x89 followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(seeded->body.substr(1, 3), "PNG");
    // File requests report a missing file by the HTTP status itself, unlike the JSON paths with
    // their envelope code.
    EXPECT_EQ(client->Get("/app/files/none.png")->status, 404);

    // Only uploaded or seeded pictures are attached to an activity.
    EXPECT_EQ(post("/app/activity/upload?activityId=act009", session, "[\"" + url + "\"]").code(), 200);
    // A well-formed list with an address outside this server is refused, and so is the next one,
    // whose element is no string.
    EXPECT_EQ(post("/app/activity/upload?activityId=act009", session, "[\"http://elsewhere/x.jpg\"]").code(), 400);
    EXPECT_EQ(post("/app/activity/upload?activityId=act009", session, "[3]").code(), 400);
}

// Empty parts, other bytes, a picture that does not decode, more than 10 MB or 25 megapixels.
TEST_F(DevServerTest, AnUploadThatIsNoPictureIsRefused)
{
    auto session = signIn();
    auto png = makeSeedPNG(16, 16, 3);
    // Only the size fields are altered, so the upload stays as small as png and is far below the
    // byte limit.
    std::string huge = png;
    // A PNG header claiming 6000 x 5000 pixels.
    huge[16] = 0, huge[17] = 0, huge[18] = char(0x17), huge[19] = char(0x70);
    // Width is at offset 16 and height at 20, both big-endian: 0x1770 is 6000 and 0x1388 is 5000,
    // so the header claims 30 million pixels, above the limit of 25 million.
    huge[20] = 0, huge[21] = 0, huge[22] = char(0x13), huge[23] = char(0x88);
    // The third case opens like a JPEG with no image after it; its length is 4 marker bytes plus
    // 10 letters. The fourth cuts the PNG at 40 bytes, 7 past the end of its signature and header
    // chunk (8 + 25 = 33). The last is a whole PNG that exceeds 10 MiB by its own size.
    std::string cases[] = { "", "plain text", std::string("\xff\xd8\xff\xe0jpeg-bytes", 14), png.substr(0, 40), huge,
        png + std::string(10 * 1024 * 1024, 'x') };
    for (auto& bytes : cases) {
        httplib::MultipartFormDataItems items { { "file", bytes, "a.jpg", "image/jpeg" } };
        auto reply = wrap(client->Post("/app/upload", cookie(session), items));
        EXPECT_EQ(reply.code(), 400) << bytes.size();
        EXPECT_EQ(reply.envelope["msg"].stringValue(), "不是有效的图片") << bytes.size();
    }
}

TEST_F(DevServerTest, FollowAndJoinToggle)
{
    auto session = signIn();
    // Each request flips the state and answers with the new one. Comparing two answers with each
    // other keeps the test independent of the seeded state.
    auto first = get("/app/activity/concern?activityId=act002", session).body()["concern"].boolValue();
    auto second = get("/app/activity/concern?activityId=act002", session).body()["concern"].boolValue();
    EXPECT_NE(first, second);
    // The part parameter is the URL-encoded JSON list ["a"]; the second request leaves it out and
    // still flips the state back.
    auto joined = get("/app/activity/join?activityId=act003&part=%5B%22a%22%5D", session).body()["join"].boolValue();
    EXPECT_NE(get("/app/activity/join?activityId=act003", session).body()["join"].boolValue(), joined);
    EXPECT_EQ(get("/app/activity/concern?activityId=nope", session).code(), 404);
}

// What the screens read from the service, as the stand-in serves it.
class DevServerShapes : public DevServerTest {
protected:
    void SetUp() override
    {
        // The base must run first: signIn() needs both the running server and the client.
        DevServerTest::SetUp();
        session = signIn();
    }
    // Keeps the order of the list, so comparing two results checks the order of the rows as well
    // as their presence.
    std::vector<std::string> ids(const Value& list)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < list.count(); ++i)
            out.push_back(list[i]["_id"].stringValue());
        return out;
    }
    // A picture address of this server that answers with a PNG.
    void expectServedPicture(const Value& url, const std::string& what)
    {
        auto text = url.stringValue();
        auto prefix = server->baseURL() + "/app/files/";
        // rfind with position 0 tests whether the text begins with the prefix. A failure here ends
        // only this helper; the calling test goes on.
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << what << ": " << text;
        auto picture = client->Get(text.substr(server->baseURL().size()).c_str());
        ASSERT_TRUE(picture) << what;
        EXPECT_EQ(picture->status, 200) << what;
        EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png") << what;
    }
    static bool hasLatinLetters(const std::string& text)
    {
        // The cast keeps isalpha defined for bytes above 127. In the default "C" locale the UTF-8
        // bytes of Chinese text are not letters, so only A to Z in either case count.
        return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    }
    std::string session;
};

TEST_F(DevServerShapes, CommentPagesAreNumberedFromOne)
{
    // 25 comments make two full pages of ten and a last one of five.
    for (int n = 1; n <= 25; ++n)
        ASSERT_EQ(post("/app/news/comment", session, R"({"topicId":"news003","content":"评论)" + std::to_string(n) + R"("})").code(), 200);
    auto pageOf = [&](const std::string& query) { return ids(get("/app/comment/load?topicId=news003&topicType=news&" + query, session).body()); };
    // One large page gives the reference order. The others are compared with slices of it, so the
    // test does not fix whether the newest comes first.
    auto all = pageOf("page=1&count=100");
    ASSERT_EQ(all.size(), 25u);
    auto slice = [&](size_t from, size_t to) { return std::vector<std::string>(all.begin() + long(from), all.begin() + long(to)); };
    EXPECT_EQ(pageOf("page=0&count=10"), slice(0, 10)) << "page 0 is the first page too";
    EXPECT_EQ(pageOf("page=1&count=10"), slice(0, 10));
    EXPECT_EQ(pageOf("page=2&count=10"), slice(10, 20));
    EXPECT_EQ(pageOf("page=3&count=10"), slice(20, 25));
    EXPECT_EQ(pageOf("page=2"), slice(10, 20)) << "ten to a page unless asked";
    // Page 4 would start at index 30, beyond the 25 rows, and gives an empty list rather than the
    // last page again.
    EXPECT_TRUE(pageOf("page=4&count=10").empty());
}

TEST_F(DevServerShapes, NewsPagesServeBothListForms)
{
    for (const char* type : { "association", "enterprise", "news", "history", "benefit" }) {
        auto all = ids(get(std::string("/app/news/paginate?type=") + type + "&page=0&count=1000", session).body());
        // Also protects the slices below, which start as far as index 20; a shorter list would put
        // their begin iterator past the end.
        ASSERT_GT(all.size(), 20u) << type << ": more than a first page of each type";
    }
    auto pageOf = [&](const char* type, int page, int count) {
        return ids(get("/app/news/paginate?type=" + std::string(type) + "&page=" + std::to_string(page) + "&count=" + std::to_string(count), session).body());
    };
    // Half-open, with the end cut to the list's size: of 23 rows, 20 to 30 gives the last three.
    // The start is not cut.
    auto slice = [](const std::vector<std::string>& all, size_t from, size_t to) {
        return std::vector<std::string>(all.begin() + long(from), all.begin() + long(std::min(to, all.size())));
    };
    // The news page asks 0 first, then the number received plus one: a position counted from 1.
    for (const char* type : { "association", "enterprise" }) {
        auto all = pageOf(type, 0, 1000);
        EXPECT_EQ(pageOf(type, 0, 10), slice(all, 0, 10)) << type;
        // Position 11 counted from 1 is index 10. Read as an offset from 0 it would start at index
        // 11 and lose a row between the two pages.
        EXPECT_EQ(pageOf(type, 11, 10), slice(all, 10, 20)) << type;
        EXPECT_EQ(pageOf(type, 21, 10), slice(all, 20, 30)) << type;
    }
    // The news list asks 0 with 20 first, then the number it holds with 5: an offset from 0.
    for (const char* type : { "news", "benefit" }) {
        auto all = pageOf(type, 0, 1000);
        EXPECT_EQ(pageOf(type, 0, 20), slice(all, 0, 20)) << type;
        // For these types the same parameter is an offset: 20 rows are held, indexes 0 to 19, so
        // the next request starts at index 20.
        EXPECT_EQ(pageOf(type, 20, 5), slice(all, 20, 25)) << type;
    }
}

TEST_F(DevServerShapes, NewsPicturesAreDictionariesWithAURL)
{
    auto news = get("/app/news/paginate?type=association&page=0&count=3", session).body();
    ASSERT_EQ(news.count(), 3u);
    for (size_t i = 0; i < news.count(); ++i) {
        ASSERT_TRUE(news[i]["images"].isArray());
        ASSERT_GT(news[i]["images"].count(), 0u);
        ASSERT_TRUE(news[i]["images"][0].isDictionary()) << news[i]["images"].description();
        // The address is fetched too, so a well-formed link to a picture the server does not have
        // fails here.
        expectServedPicture(news[i]["images"][0]["url"], news[i]["_id"].stringValue());
    }
    auto covers = get("/app/news/cover?type=association&count=3", session).body();
    ASSERT_GT(covers.count(), 0u);
    expectServedPicture(covers[0]["url"], "cover");
}

TEST_F(DevServerShapes, ActivitiesCarryPostersSponsorLogosAndChineseTexts)
{
    auto activities = get("/app/activity/ongoing?page=1&size=50", session).body();
    ASSERT_GT(activities.count(), 0u);
    for (size_t i = 0; i < activities.count(); ++i) {
        const Value& activity = activities[i];
        auto id = activity["_id"].stringValue();
        expectServedPicture(activity["url"], id + " poster");
        for (const char* list : { "diamondInfo", "sponsorInfo2" }) {
            ASSERT_TRUE(activity[list].isDictionary()) << id << " " << list;
            ASSERT_GT(activity[list].count(), 0u) << id << " " << list;
            // Both lists map a sponsor's name to the address of its logo; the count above makes
            // sure that the loop has something to check.
            for (const auto& [name, logo] : *activity[list].dictionary()) {
                EXPECT_FALSE(name.empty());
                expectServedPicture(logo, id + " " + list + " " + name);
            }
        }
        EXPECT_FALSE(hasLatinLetters(activity["type"].stringValue())) << id << ": " << activity["type"].stringValue();
        ASSERT_TRUE(activity["serviceInfo"].isDictionary());
        // Only the titles are held to this; the texts under them may contain Latin letters.
        for (const auto& [title, text] : *activity["serviceInfo"].dictionary())
            EXPECT_FALSE(hasLatinLetters(title)) << id << ": " << title;
    }
}

// One path, two shapes: the trail is the member's activity records with "type" carrying the
// action, which the trend feed reads (the own list then shows the action as the kind).
TEST_F(DevServerShapes, AMembersActivityTrailCarriesTheActionAsItsType)
{
    auto trail = get("/app/activity/user?userId=u002&page=0&size=50", session).body();
    ASSERT_GT(trail.count(), 0u);
    for (size_t i = 0; i < trail.count(); ++i) {
        // A trail record's _id is the activity's own id, so it can be used to fetch the stored
        // activity and compare the copied fields, with beginDate appearing as activityDate.
        auto stored = get("/app/activity?activityId=" + trail[i]["_id"].stringValue(), session).body();
        EXPECT_EQ(trail[i]["activityId"], stored["_id"]);
        EXPECT_EQ(trail[i]["title"], stored["title"]);
        EXPECT_EQ(trail[i]["activityDate"], stored["beginDate"]);
        auto action = trail[i]["type"].stringValue();
        EXPECT_TRUE(action == "JOIN" || action == "FOLLOW") << action;
    }
}

TEST_F(DevServerShapes, OnlyUnreadMessagesAreListedAndFollowedPostsAreAmongThem)
{
    auto messages = get("/app/message", session).body();
    ASSERT_GT(messages.count(), 0u);
    std::set<std::string> friendTopics;
    for (size_t i = 0; i < messages.count(); ++i) {
        EXPECT_FALSE(messages[i]["read"].boolValue()) << messages[i]["_id"].stringValue();
        if (messages[i]["messageType"].stringValue() != "FRIEND")
            continue;
        const Value& content = messages[i]["content"];
        auto type = content["topicType"].stringValue(), topic = content["topicId"].stringValue();
        // Collects the kinds met, so that the check after the loop can show that both branches
        // below ran at least once.
        friendTopics.insert(type);
        if (type == "help") {
            // Opens what the notice points to, so a notice about a record that does not exist
            // fails.
            EXPECT_EQ(get("/app/feature/help/detail?helpId=" + topic, session).code(), 200) << topic;
        } else if (type == "activity") {
            EXPECT_EQ(get("/app/activity?activityId=" + topic, session).code(), 200) << topic;
        }
    }
    EXPECT_TRUE(friendTopics.count("help") && friendTopics.count("activity"));
    EXPECT_EQ(get("/app/message/count", session).body()["total"].intValue(), int64_t(messages.count()));

    // Consumed messages are no longer served.
    auto consumed = messages[0]["_id"].stringValue();
    EXPECT_EQ(post("/app/message", session, "[\"" + consumed + "\"]").code(), 200);
    auto after = ids(get("/app/message", session).body());
    // messages is still the list as read before the post. Exactly one fewer shows that only the
    // named message was consumed.
    EXPECT_EQ(after.size(), messages.count() - 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), consumed), 0);
}

// What a notice says agrees with what it carries: a comment notice names its author, a follow
// notice the member it opens; the association's introduction names the association and the site
// the about screen links under it.
TEST_F(DevServerShapes, NoticesAndTheIntroductionAgreeWithWhatTheyCarry)
{
    size_t checked = 0;
    // Read from the store and not by request, so messages that the unread list leaves out are
    // checked as well.
    for (const auto& message : server->store().list("message")) {
        const Value& content = message["content"];
        std::string text = content["msg"].stringValue(), named;
        if (message["messageType"].stringValue() == "COMMENT")
            named = content["commentUser"]["name"].stringValue();
        else if (message["messageType"].stringValue() == "FRIEND" && content["topicType"].stringValue() == "user")
            named = (*server->store().get("user", content["topicId"].stringValue()))["name"].stringValue();
        else
            continue;
        ++checked;
        // The blank after the name belongs to the match, so a name that is only the beginning of a
        // longer one does not pass.
        EXPECT_EQ(text.rfind(named + " ", 0), 0u) << text << " is about " << named;
    }
    // Guards against a loop that skipped everything, for example after a message type was renamed.
    EXPECT_GE(checked, 7u);
    auto about = get("/app/sys/aboutTarvo", session).body().stringValue();
    EXPECT_NE(about.find(TRAssociationShortName), std::string::npos) << about;
    EXPECT_NE(about.find(TRAssociationWebHost), std::string::npos) << about;
}

TEST(DevServerStore, KeepsItsRecordsAcrossRestarts)
{
    // The process id keeps test processes running side by side off each other's file; the removal
    // below clears one left by an earlier process with the same id.
    auto path = std::filesystem::temp_directory_path() / ("devserver-" + std::to_string(::getpid()) + ".sqlite");
    std::filesystem::remove(path);
    {
        auto server = DevServer::make({ path.string(), true });
        ASSERT_TRUE(server.ok());
        // Written without starting the server. The object is destroyed at the end of this block,
        // so the next one opens a file that nobody else holds.
        server.value()->store().put("feedback", "f1", Value::makeDictionary({ { "content", "保留" } }));
    }
    auto reopened = DevServer::make({ path.string(), true });
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ((*reopened.value()->store().get("feedback", "f1"))["content"].stringValue(), "保留");
    // 40 members of the association, 24 of the directory's own seed and 5 guests of a sister association.
    EXPECT_EQ(reopened.value()->store().count("user"), 69u) << "an existing store is not seeded twice";
    // SQLite may keep -wal and -shm files beside the database; removing one that is absent is no
    // error. The store is still open here, which POSIX allows for a deleted file.
    for (auto suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(path.string() + suffix);
}

TEST(DevServerStore, AnIssuedPasscodeSignsInAfterARestart)
{
    auto path = std::filesystem::temp_directory_path() / ("devserver-passcode-" + std::to_string(::getpid()) + ".sqlite");
    std::filesystem::remove(path);
    std::string passcode;
    {
        auto server = DevServer::make({ path.string(), true });
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(server.value()->start().ok());
        httplib::Client client("127.0.0.1", server.value()->port());
        httplib::Params query { { "name", DevServer::kDemoName }, { "phone", DevServer::kDemoPhone } };
        ASSERT_TRUE(client.Get("/app/sys/sms", query, {}));
        passcode = server.value()->passcodeFor(DevServer::kDemoPhone).value_or("");
        // An empty passcode would make the comparison after the restart meaningless.
        ASSERT_FALSE(passcode.empty());
    }
    auto server = DevServer::make({ path.string(), true });
    ASSERT_TRUE(server.ok());
    // This server was never asked for a passcode, so the value can only have come from the file.
    EXPECT_EQ(server.value()->passcodeFor(DevServer::kDemoPhone), std::optional(passcode));
    ASSERT_TRUE(server.value()->start().ok());
    // A new client, because the second server has a port of its own choosing.
    httplib::Client client("127.0.0.1", server.value()->port());
    auto login = client.Post("/app/account/applogin",
        R"({"name":"张伟","phone":"13800000001","password":")" + passcode + R"("})", "application/json");
    ASSERT_TRUE(login);
    auto envelope = NSJSONSerialization::JSONObjectWithString(login->body).valueOr(Value());
    EXPECT_EQ(envelope["code"].intValue(), 200) << login->body;
    EXPECT_FALSE(envelope["body"]["sessionId"].stringValue().empty());
    for (auto suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(path.string() + suffix);
}

TEST(DevServerStore, ReportsAnUnopenableFile)
{
    // The directory is absent and SQLite creates only the file, never its directories, so the
    // error must come from make(), before any start().
    auto made = DevServer::make({ "/nonexistent-dir/x/devserver.sqlite", true });
    EXPECT_FALSE(made.ok());
}

} // namespace
