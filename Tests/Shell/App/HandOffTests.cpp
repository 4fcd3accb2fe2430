// The messaging app's hand-off through the app delegate: URLs to the SDK, and the alerts its
// requests and responses show.
#include "AppFixture.h"

#include "Libraries/Changliao/CLApi.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include <vector>

namespace {

// Drives the app delegate with the messaging app's requests, responses and URLs, and reads the
// outcome from the alert log, the captured console lines and the peer's exchange list. The fixture
// launches the app before each test, so a test starts with a delegate in hand. The first tests
// call the delegate directly; the last two go through ChangliaoPeer, where the answer comes later
// and the run loop has to be pumped for it. The alert log is shared by the whole process, so it is
// cleared ahead of the steps whose alerts are counted.
const auto* const stopTheStandIn = ::testing::AddGlobalTestEnvironment(new StopTheStandIn);

class HandOff : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        UIAlertView::clearLog();
        // Installed before the launch, so lines logged while launching land in _console too. A
        // test that compares the whole of _console therefore also requires a launch that logs
        // nothing there.
        NSLogSetCaptureHook([this](const std::string& line) { _console.push_back(line); });
        _delegate = launch();
        // A fatal failure in SetUp keeps the test body from running, so the tests use _delegate
        // without checking it again.
        ASSERT_NE(_delegate, nullptr);
    }
    void TearDown() override
    {
        // The hook captures this, and the fixture object dies after its test; a line logged later
        // would otherwise be pushed into a destroyed vector.
        NSLogSetCaptureHook(nullptr);
        AppFixture::TearDown();
    }

    std::shared_ptr<ISAppDelegate> _delegate;
    std::vector<std::string> _console;
};

// Empty optionals are handed on as they are, which is how a test builds a message with no title,
// description or thumbnail.
std::shared_ptr<CLMediaMessage> message(std::optional<std::string> title, std::optional<std::string> description,
    std::shared_ptr<Object> mediaObject, std::optional<Data> thumb)
{
    auto made = CLMediaMessage::make();
    made->setTitle(std::move(title));
    made->setDescription(std::move(description));
    made->setMediaObject(std::move(mediaObject));
    made->setThumbData(std::move(thumb));
    return made;
}

TEST_F(HandOff, EachKnownRequestShowsItsAlertAndOthersNothing)
{
    auto extend = CLAppExtendObject::object();
    extend->setExtInfo(std::string("ext=1"));
    // Not an extension object, so the case that uses it expects the extension line to read (null).
    auto image = CLImageObject::object();
    struct Case {
        const char* what;
        std::shared_ptr<BaseReq> request;
        std::string title;
        std::string text;
        long tag;
    };
    auto show = [](std::shared_ptr<CLMediaMessage> m) {
        auto req = ShowMessageFromCLReq::make();
        req->setMessage(std::move(m));
        return req;
    };
    // Missing strings print as (null), while a missing thumbnail prints as 0 bytes; the 1234-byte
    // thumbnail prints its exact size. Only the content request tags its alert, with 1000.
    const std::vector<Case> cases {
        { "get message", GetMessageFromCLReq::make(), "畅聊请求App提供内容",
            "畅聊请求App提供内容，App要调用sendResp:GetMessageFromCLResp返回给畅聊", 1000 },
        { "show an extension message", show(message("标题一", "内容一", extend, Data(std::vector<uint8_t>(1234, 7)))),
            "畅聊请求App显示内容", "标题：标题一 \n内容：内容一 \n附带信息：ext=1 \n缩略图:1234 bytes\n\n", 0 },
        { "show a message without its fields", show(message({}, {}, image, {})), "畅聊请求App显示内容",
            "标题：(null) \n内容：(null) \n附带信息：(null) \n缩略图:0 bytes\n\n", 0 },
        { "launch", LaunchFromCLReq::make(), "从畅聊启动", "这是从畅聊启动的消息", 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        UIAlertView::clearLog();
        _delegate->onReq(c.request);
        ASSERT_EQ(UIAlertView::log().size(), 1u);
        auto alert = UIAlertView::log()[0];
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.text);
        EXPECT_EQ(alert->tag(), c.tag);
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
        // Dismissed here so that no alert is still up when the next case shows its own.
        EXPECT_TRUE(driver.tapAlertButton("OK"));
    }
    UIAlertView::clearLog();
    // The app sends this request type itself, as the timeline test does, so receiving one must
    // show nothing; neither must a null request.
    _delegate->onReq(SendMessageToCLReq::make());
    _delegate->onReq(nullptr);
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(HandOff, ASendResultShowsItsErrorCodeAndOtherResponsesNothing)
{
    // The code is printed unchanged, sign included: -2 gives "errcode:-2".
    for (int code : { 0, -2 }) {
        UIAlertView::clearLog();
        auto resp = SendMessageToCLResp::make();
        resp->setErrCode(code);
        _delegate->onResp(resp);
        ASSERT_EQ(UIAlertView::log().size(), 1u);
        EXPECT_EQ(UIAlertView::log()[0]->title(), "发送媒体消息结果");
        EXPECT_EQ(UIAlertView::log()[0]->message(), "errcode:" + std::to_string(code));
        EXPECT_TRUE(driver.tapAlertButton("OK"));
    }
    UIAlertView::clearLog();
    _delegate->onResp(GetMessageFromCLResp::make());
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(HandOff, AURLOfAnotherSchemeIsRefusedAndLoggedAsNotHandled)
{
    auto general = UIPasteboard::generalPasteboard();
    // Compared with a later reading rather than with a fixed number, since earlier tests may have
    // changed the pasteboard.
    long before = general->changeCount();
    auto application = UIApplication::sharedApplication();
    EXPECT_EQ(_delegate->applicationOpenURLSourceApplicationAnnotation(*application, "other://x", "com.example.other", Value()), false);
    EXPECT_EQ(_delegate->applicationHandleOpenURL(*application, "other://x"), false);
    // Both entry points refuse the URL, yet together they may log just this one line.
    EXPECT_EQ(_console, std::vector<std::string> { "url other://x isSuc 0" });
    EXPECT_EQ(general->changeCount(), before);
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(HandOff, TheMessagingAppsStandInLaunchesTheAppAndAsksItToShowAMessage)
{
    ChangliaoPeer peer;
    peer.install();
    // Stays empty until the callback runs, which tells "no answer yet" from "answered false".
    std::optional<bool> launched;
    ASSERT_TRUE(ChangliaoPeer::startExchange(TRChangliaoAppID(), ChangliaoPeer::launchRecord(),
        {}, [&](bool handled) { launched = handled; }));
    ASSERT_TRUE(driver.pumpUntil([&] { return launched.has_value(); }, hangGuardSeconds));
    EXPECT_TRUE(*launched);
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->title(), "从畅聊启动");
    EXPECT_TRUE(driver.tapAlertButton("OK"));
    EXPECT_EQ(_console.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with the app's own URL scheme.
    EXPECT_EQ(_console[0].rfind("url " + std::string(TRChangliaoAppID()) + "://", 0), 0u) << _console[0];
    // The expected ending is 8 characters long, counting its leading space.
    EXPECT_EQ(_console[0].substr(_console[0].size() - 8), " isSuc 1") << _console[0];

    // Drops the launch alert, so that the single alert counted below belongs to the second
    // exchange.
    UIAlertView::clearLog();
    std::optional<bool> shown;
    ASSERT_TRUE(ChangliaoPeer::startExchange(TRChangliaoAppID(),
        ChangliaoPeer::showMessageRecord(std::string("活动分享"), std::string("年会"), std::string("id=42"), std::string("http://x"),
            Data(std::vector<uint8_t>(10, 1))),
        {}, [&](bool handled) { shown = handled; }));
    ASSERT_TRUE(driver.pumpUntil([&] { return shown.has_value(); }, hangGuardSeconds));
    EXPECT_TRUE(*shown);
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->message(), "标题：活动分享 \n内容：年会 \n附带信息：id=42 \n缩略图:10 bytes\n\n");
}

TEST_F(HandOff, AShareToTheTimelineShowsTheMessagingAppsAnswer)
{
    ChangliaoPeer peer;
    peer.install();
    for (int result : { 0, -2 }) {
        SCOPED_TRACE(result);
        UIAlertView::clearLog();
        // Set before the request goes out, so the peer already has this result when it answers.
        // The same number must come back in the alert's text.
        peer.setAnswer(ChangliaoPeer::Answer { result, std::string("account-1") });
        auto page = CLWebpageObject::object();
        page->setWebpageUrl(standIn().baseURL() + "/app/share/news?id=n1");
        auto req = SendMessageToCLReq::make();
        auto thumb = UIImageJPEGRepresentation(UIImage::imageNamed("Icon.png"), 0.6);
        ASSERT_TRUE(thumb.ok());
        req->setMessage(message(std::string("商会新闻"), std::string("年会"), page, thumb.value()));
        req->setScene(1);
        ASSERT_TRUE(CLApi::sendReq(req));
        // A true result from sendReq does not bring the answer with it; the alert appears only
        // while the loop is pumped.
        ASSERT_TRUE(driver.pumpUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
        EXPECT_EQ(UIAlertView::log()[0]->title(), "发送媒体消息结果");
        EXPECT_EQ(UIAlertView::log()[0]->message(), "errcode:" + std::to_string(result));
        EXPECT_TRUE(driver.tapAlertButton("OK"));
    }
    // The peer lives outside the loop, so its list holds both passes: one exchange for result 0
    // and one for -2.
    EXPECT_EQ(peer.exchanges().size(), 2u);
}

} // namespace
