/*
 * Checks both directions of URL opening on the shared application object: URLs it sends out, and
 * URLs another application sends to it. Outgoing URLs go to a handler registered for their scheme,
 * or back to the delegate when the scheme is the application's own. Incoming ones go to the
 * delegate, and its answer reaches a completion callback. Delivery waits for a later turn of the
 * main run loop, so the tests make the call, check that nothing has arrived, then run the loop
 * until it has.
 */
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

namespace {

// The application's own scheme, from the main bundle's Info.plist.
const std::string kOwnScheme = "cl4f8a2d6e9b1c7035";

struct Opened {
    std::string how;
    std::string url;
    std::string source;
};

// Overrides both delegate operations and records which one was called, so a test can tell the
// order in which the application asks them.
class FullDelegate : public UIApplicationDelegate {
public:
    std::vector<Opened> opened;
    bool answer { true };
    std::optional<bool> applicationOpenURLSourceApplicationAnnotation(UIApplication&, const std::string& url,
        const std::string& sourceApplication, const Value&) override
    {
        opened.push_back({ "openURL", url, sourceApplication });
        return answer;
    }
    std::optional<bool> applicationHandleOpenURL(UIApplication&, const std::string& url) override
    {
        opened.push_back({ "handleOpenURL", url, "" });
        return answer;
    }
};

// Overrides only the older operation and leaves the other to the base class, which makes the
// application fall back. It answers false, so the test can see that a refusal is passed on
// unchanged.
class OlderDelegate : public UIApplicationDelegate {
public:
    std::vector<Opened> opened;
    std::optional<bool> applicationHandleOpenURL(UIApplication&, const std::string& url) override
    {
        opened.push_back({ "handleOpenURL", url, "" });
        return false;
    }
};

class OpenURL : public ::testing::Test {
protected:
    // The application object is shared by all the tests here, so handlers, delegates and opened
    // URLs must not carry over into the next one.
    void TearDown() override { UIApplication::sharedApplication()->reset(); }
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
};

} // namespace

TEST_F(OpenURL, KnowsItsOwnSchemesAndInstalledApplications)
{
    EXPECT_EQ(app->ownURLSchemes(), std::vector<std::string> { kOwnScheme });
    struct Case {
        std::string url;
        bool installed;
        bool canOpen;
    } cases[] = {
        { kOwnScheme + "://", false, true },
        { "CL4F8A2D6E9B1C7035://x", false, true },
        { "changliao://app/x/", false, false },
        { "changliao://app/x/", true, true },
        { "https://example.org", false, true },
        { "no-scheme", false, false },
    };
    for (const auto& c : cases) {
        if (c.installed)
            app->registerURLSchemeHandler("Changliao", [](const std::string&, const std::string&) { });
        else
            app->removeURLSchemeHandler("changliao");
        EXPECT_EQ(app->canOpenURL(c.url), c.canOpen) << c.url << (c.installed ? " installed" : "");
    }
}

TEST_F(OpenURL, AnInstalledApplicationGetsTheURLOnALaterTurn)
{
    std::vector<Opened> received;
    app->registerURLSchemeHandler("changliao", [&](const std::string& url, const std::string& source) {
        received.push_back({ "handler", url, source });
    });
    EXPECT_TRUE(app->openURL("changliao://app/id/sendreq/?"));
    EXPECT_TRUE(received.empty()) << "not inside the opening call";
    // ASSERT stops the test on a timeout, because the next lines read received[0], which would not
    // exist.
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return !received.empty(); }, hangGuardSeconds));
    EXPECT_EQ(received[0].url, "changliao://app/id/sendreq/?");
    EXPECT_EQ(received[0].source, "com.tarvo.member");

    app->removeURLSchemeHandler("changliao");
    EXPECT_FALSE(app->openURL("changliao://app/id/sendreq/?")) << "uninstalled";
    // Both attempts are recorded, the refused one too: one accepted plus one refused makes 2.
    EXPECT_EQ(app->openedURLs().size(), 2u);
}

TEST_F(OpenURL, AnotherApplicationOpeningThisOneReachesTheDelegate)
{
    auto full = std::make_shared<FullDelegate>();
    auto older = std::make_shared<OlderDelegate>();
    std::vector<std::optional<bool>> answers;
    // Runs on a later turn and writes to answers by reference, so each accepted call is waited for
    // before the test returns.
    auto completion = [&](bool handled) { answers.push_back(handled); };

    // A refused URL must not reach the completion either: a false from here would land in
    // answers[0], where true is expected below.
    EXPECT_FALSE(app->openURLFromApplication("other://x", "com.changliao", Value(), completion))
        << "not this application's scheme";

    app->setDelegate(full);
    ASSERT_TRUE(app->openURLFromApplication(kOwnScheme + "://a", "com.changliao", Value(), completion));
    EXPECT_TRUE(full->opened.empty()) << "delivered later, not inside the call";
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return answers.size() == 1; }, hangGuardSeconds));
    ASSERT_EQ(full->opened.size(), 1u);
    EXPECT_EQ(full->opened[0].how, "openURL") << "the newer operation is asked first";
    EXPECT_EQ(full->opened[0].source, "com.changliao");
    EXPECT_EQ(answers[0], true);

    app->setDelegate(older);
    ASSERT_TRUE(app->openURLFromApplication(kOwnScheme + "://b", "com.changliao", Value(), completion));
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return answers.size() == 2; }, hangGuardSeconds));
    ASSERT_EQ(older->opened.size(), 1u);
    EXPECT_EQ(older->opened[0].how, "handleOpenURL");
    EXPECT_EQ(answers[1], false);

    // With no delegate the URL is still accepted, because acceptance depends on the scheme; only
    // the completion tells that nobody handled it.
    app->setDelegate(nullptr);
    ASSERT_TRUE(app->openURLFromApplication(kOwnScheme + "://c", "com.changliao", Value(), completion));
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return answers.size() == 3; }, hangGuardSeconds));
    EXPECT_EQ(answers[2], false) << "no delegate handles nothing";
}

TEST_F(OpenURL, OpeningItsOwnSchemeComesBackToItself)
{
    auto full = std::make_shared<FullDelegate>();
    app->setDelegate(full);
    // No handler is registered for this scheme, so only the application's own route can deliver
    // the URL. The delegate sees the same source identifier that an outside handler gets.
    EXPECT_TRUE(app->openURL(kOwnScheme + "://self"));
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return !full->opened.empty(); }, hangGuardSeconds));
    EXPECT_EQ(full->opened[0].source, "com.tarvo.member");
}
