// Sharing an item to the Changliao app: the sheet, the page URL (served by the stand-in) and the
// web-page message the real messaging library hands to the Changliao stand-in.
#include "ActivityFixture.h"

#include "Libraries/Changliao/CLApi.h"
#include "Networking/TRURLConstants.h"
#include "Platform/UIKit/UIApplication.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "ViewController/Activity/TRChangliaoShare.h"

#include <httplib.h>

namespace {

// Drives TRChangliaoShare from a sheet button index to the record that reaches the peer, and
// checks page URLs both as text and by fetching them. SetUp registers an app id and installs the
// peer; sending tests then go through shareAndCollect, which recognises a delivery by the growth
// of peer.exchanges(). The CLApi registration and the shared UIApplication outlive a test object,
// so both are reset before and after each test.
class ShareTests : public ActivityFixture {
protected:
    void SetUp() override
    {
        ActivityFixture::SetUp();
        CLApi::resetForTesting();
        UIApplication::sharedApplication()->reset();
        UIActionSheet::clearLog();
        // shareAndCollect expects this id inside the opened URL, so the two strings must change
        // together.
        ASSERT_TRUE(CLApi::registerApp(std::string("cl-share-tests")));
        peer.install();
    }
    void TearDown() override
    {
        // Undone in the reverse of SetUp: the peer goes before the library it listens to is reset,
        // and the base fixture goes last.
        peer.uninstall();
        CLApi::resetForTesting();
        UIApplication::sharedApplication()->reset();
        ActivityFixture::TearDown();
    }
    // Shares through the helper and waits for the Changliao stand-in to collect the record.
    Value shareAndCollect(long buttonIndex, const std::optional<std::string>& title, const std::string& id)
    {
        // Counted before the share, so a record delivered during the call itself still counts as
        // new.
        size_t before = peer.exchanges().size();
        auto request = TRChangliaoShare::shareForButtonIndex(buttonIndex, title, kTRShareActivityPath, id);
        // A button without a scene must yield no request; otherwise the wait below would run out
        // and fail the test.
        if (!request)
            return Value();
        EXPECT_TRUE(driver.pumpUntil([&] { return peer.exchanges().size() > before; }, hangGuardSeconds));
        // EXPECT_TRUE does not stop the function, so this keeps back() from reading an empty list
        // or an earlier share's record.
        if (peer.exchanges().size() <= before)
            return Value();
        EXPECT_EQ(peer.exchanges().back().url, "changliao://app/cl-share-tests/sendreq/?");
        return peer.exchanges().back().record;
    }

    TemporaryPasteboards pasteboards;
    ChangliaoPeer peer;
};

// Letters, digits and - _ . ~ pass unchanged; other characters become one %XX per UTF-8 byte, so 活
// turns into %E6%B4%BB. A space is %20 rather than +, and a literal + is %2B. An empty id still
// leaves "id=" in place.
TEST_F(ShareTests, PageURLEscapesTheIdAsAQueryValue)
{
    const std::string base = TRBaseHost() + "/app/share/activity?id=";
    struct Case {
        std::string id;
        std::string expected;
    } cases[] = {
        { "act001", "act001" },
        { "5370b4c1e4b0a1b2c3d4e5f6", "5370b4c1e4b0a1b2c3d4e5f6" },
        { "a-b_c.d~e", "a-b_c.d~e" },
        { "", "" },
        { "a&b=c", "a%26b%3Dc" },
        { "x?y#z", "x%3Fy%23z" },
        { "a b/c+d%", "a%20b%2Fc%2Bd%25" },
        { "活动", "%E6%B4%BB%E5%8A%A8" },
    };
    for (auto& c : cases)
        EXPECT_EQ(TRChangliaoShare::pageURL(kTRShareActivityPath, c.id), base + c.expected) << c.id;
    EXPECT_EQ(TRChangliaoShare::pageURL(kTRShareNewsPath, "n1"), TRBaseHost() + "/app/share/news?id=n1");
}

TEST_F(ShareTests, TheSheetOffersTimelineFriendsAndCancel)
{
    auto view = UIView::make(CGRect { 0, 0, 320, 568 });
    driver.window()->addSubview(view);
    auto sheet = TRChangliaoShare::showShareSheet({}, view);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->title(), "分享");
    EXPECT_EQ(sheet->tag(), TRChangliaoShare::kShareSheetTag);
    ASSERT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "分享到畅聊圈");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "分享给畅聊好友");
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "取消");
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    sheet->dismissWithClickedButtonIndex(2, false);
}

TEST_F(ShareTests, EachButtonSendsItsSceneThroughTheMessagingLibrary)
{
    struct Case {
        long index;
        // Scene numbers run opposite to the buttons: button 0 sends scene 1 and button 1 sends
        // scene 0, so an index cannot stand in for a scene. Cancel (2) and the out-of-range -1 and
        // 3 have none.
        std::optional<int> scene;
    } cases[] = { { 0, 1 }, { 1, 0 }, { 2, std::nullopt }, { -1, std::nullopt }, { 3, std::nullopt } };
    for (auto& c : cases) {
        EXPECT_EQ(TRChangliaoShare::sceneForButtonIndex(c.index), c.scene) << c.index;
        // Exchanges and opened URLs pile up across the loop, so each case compares with its own
        // starting counts.
        size_t before = peer.exchanges().size();
        size_t opened = UIApplication::sharedApplication()->openedURLs().size();
        auto record = shareAndCollect(c.index, "新春联谊会", "act001");
        if (!c.scene) {
            // Gives a wrongly queued send the chance to happen before the counts are compared.
            driver.settle();
            EXPECT_EQ(peer.exchanges().size(), before) << "nothing is sent for " << c.index;
            EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().size(), opened) << "no app is opened";
            continue;
        }
        EXPECT_EQ(record["scene"], Value(std::to_string(*c.scene))) << c.index;
        EXPECT_EQ(record["title"], Value("新春联谊会"));
        EXPECT_EQ(record["mediaUrl"], Value(TRBaseHost() + "/app/share/activity?id=act001"));
        EXPECT_EQ(record["objectType"], Value("5")) << "a web page";
    }
}

TEST_F(ShareTests, ANilTitleSendsTheLinkOnly)
{
    auto record = shareAndCollect(1, std::nullopt, "act002");
    // The key must be absent, not present with empty text.
    EXPECT_TRUE(record["title"].isMissing());
    EXPECT_EQ(record["mediaUrl"], Value(TRBaseHost() + "/app/share/activity?id=act002"));
}

TEST_F(ShareTests, TheStandInServesTheSharedPage)
{
    auto url = TRChangliaoShare::pageURL(kTRShareActivityPath, "act001");
    // Cuts the host off, leaving "/app/share/activity?id=act001" to ask of the local port.
    auto path = url.substr(TRBaseHost().size());
    httplib::Client client("127.0.0.1", activityStandIn().port());
    // The page is drawn from the store on the stand-in's own threads, which take their time on a
    // loaded machine: wait as long as for any reply.
    client.set_read_timeout(hangGuard);
    auto page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>"), std::string::npos);
    // The id goes out as no%20such%26id, so its & does not split the query.
    auto missing = client.Get(TRChangliaoShare::pageURL(kTRShareActivityPath, "no such&id").substr(TRBaseHost().size()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

} // namespace
