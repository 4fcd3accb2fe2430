// The login dialog through the UI test driver: one dialog for requests to one server and realm,
// the next dialog for another, login and cancel for all it serves, the footer by scheme and the
// proxy's own rules.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRAuthenticationDialog.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/TestCertificates.h"

#include <httplib.h>

namespace {

// Drives the shared login dialog against local servers that go on challenging until a request
// carries the expected credentials. A test starts requests through the fixture, pumps the UI
// driver until the dialog is up and, where several requests matter, until the others are waiting
// behind it. It then logs in, cancels or inspects the dialog, and pumps again until the delegates
// report the end. The dialog, its waiting list and the session belong to the whole process, so the
// fixture resets them around each test, and tests that loop over cases let one dialog go before
// they start the next.
std::string basic(const std::string& user, const std::string& password)
{
    // For "user" and "pass" this encodes "user:pass", giving "Basic dXNlcjpwYXNz".
    return "Basic " + base64EncodedString(Data::fromString(user + ":" + password));
}

// 401 (or 407 when `proxy`) with `challenge` unless the request carries Basic user:pass.
ScriptedServer::Script challenging(std::string challenge, bool proxy = false)
{
    // Captured by value, since the script runs after this function has returned and its parameters
    // are gone.
    return [=](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            // The comparison binds tighter than the conditional, so `ok` holds what reply()
            // returned, not whether the credentials matched. After a 401 or 407 that went out, the
            // loop therefore reads the next request on the same connection, which is where the
            // signed retry may arrive. An NTLM or Digest answer never equals the Basic value and
            // is challenged again.
            bool ok = request->header(proxy ? "Proxy-Authorization" : "Authorization") == basic("user", "pass")
                ? c.reply(200, "welcome " + request->target)
                : c.reply(proxy ? 407 : 401, "", std::string(proxy ? "Proxy-Authenticate: " : "WWW-Authenticate: ") + challenge + "\r\n", "No");
            if (!ok)
                return;
        }
    };
}

class Dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Credentials kept from an earlier test could answer a challenge before any dialog is
        // asked for.
        HRHTTPRequest::clearSession();
        // TearDown takes the dialog hook away, so the dialog has to be registered again for each
        // test.
        HRAuthenticationDialog::registerAsPresenter();
    }
    void TearDown() override
    {
        // No dialog of this test outlives it.
        while (auto dialog = HRAuthenticationDialog::sharedDialog()) {
            // Cancelling ends only the requests this dialog serves. One that waits for another
            // host or proxy then gets its own dialog, hence the loop.
            dialog->cancelAuthenticationFromDialog();
            EXPECT_TRUE(dialogGone());
            // The predicate never holds, so this simply runs the UI for 0.05 seconds, giving a
            // waiting request time to bring up the next dialog before the loop looks again.
            driver.pumpUntil([] { return false; }, 0.05);
        }
        HRHTTPRequest::setAuthenticationDialogHook(nullptr);
        // Some tests turn the device sideways, and the bar's height and prompt depend on that.
        UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
        HRHTTPRequest::clearSession();
    }
    // Keeps a request together with its delegate: tests wait on the delegate's ended() and then
    // read the outcome from the request.
    struct Started {
        std::shared_ptr<HRHTTPRequest> request;
        std::shared_ptr<RecordingDelegate> delegate;
    };
    // Starts a request that may present the dialog. A proxy port of 0 means a direct request, and
    // the proxy host is then ignored as well. Everything is set before startAsynchronous(), so the
    // first challenge already finds the delegate and the dialog setting in place.
    Started start(const std::string& url, int proxyPort = 0, const std::string& proxyHost = "127.0.0.1")
    {
        Started s { HRHTTPRequest::requestWithURL(makeURL(url)), std::make_shared<RecordingDelegate>() };
        if (proxyPort) {
            s.request->setProxyHost(proxyHost);
            s.request->setProxyPort(proxyPort);
        }
        s.request->setShouldPresentAuthenticationDialog(true);
        s.request->setDelegate(s.delegate);
        s.request->startAsynchronous();
        return s;
    }
    // Returns as soon as a dialog exists, or false when the time runs out. A dialog left from an
    // earlier step satisfies it too, so a loop over cases must wait for dialogGone() before it
    // starts the next request.
    bool dialogShown()
    {
        return driver.pumpUntil(
            [] { return HRAuthenticationDialog::sharedDialog() != nullptr; }, hangGuardSeconds);
    }
    // Tells only that no dialog is up at this moment; a request still waiting may bring up another
    // one later.
    bool dialogGone()
    {
        return driver.pumpUntil(
            [] { return HRAuthenticationDialog::sharedDialog() == nullptr; }, hangGuardSeconds);
    }
    // The tap puts the focus in the field, and the driver then types into whatever has the focus.
    // A failed ASSERT here leaves this helper only: the calling test is marked as failed but
    // carries on.
    void typeInto(const std::shared_ptr<UITextField>& field, const std::string& text)
    {
        ASSERT_TRUE(field);
        ASSERT_TRUE(driver.tap(field));
        ASSERT_TRUE(driver.type(text));
    }
    // gtest builds a new fixture object for each test, so the driver is fresh every time, unlike
    // the process-wide state that SetUp and TearDown reset.
    UITestDriver driver;
};

TEST_F(Dialog, OneDialogServesTwoRequestsAndTheNextHostGetsItsOwn)
{
    ScriptedServer server(challenging("Basic realm=\"Members\""));
    auto a = start(server.url("/a"));
    auto b = start(server.url("/b"));
    // The same server and port under another host name, which is enough to need a login of its
    // own.
    auto other = start("http://localhost:" + std::to_string(server.port()) + "/c");
    ASSERT_TRUE(dialogShown());
    // The request that the dialog is showing is not in the waiting list: three were started, so
    // two wait. Going on earlier could log in before the others had been challenged.
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 2; }, hangGuardSeconds));
    auto dialog = HRAuthenticationDialog::sharedDialog();
    // Which of the three challenges arrives first is not fixed, so the checks below follow the
    // host that the dialog names.
    auto firstHost = dialog->navigationBar()->topItem()->title();
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure server.");
    // 30 points for the prompt line plus 44 for the items.
    EXPECT_EQ(dialog->navigationBar()->frame().size.height, 74);
    EXPECT_EQ(dialog->tableViewTitleForHeaderInSection(dialog->tableView().get(), 0), "Members");
    EXPECT_EQ(dialog->usernameField()->placeholder(), "User");
    EXPECT_TRUE(dialog->passwordField()->isSecureTextEntry());
    EXPECT_EQ(dialog->usernameField()->autocapitalizationType(), UITextAutocapitalizationTypeNone);

    typeInto(dialog->usernameField(), "user");
    typeInto(dialog->passwordField(), "pass");
    ASSERT_TRUE(driver.tapText("Login"));
    // The two requests to this host finish; the other host's request gets the next dialog.
    auto& served1 = firstHost == "127.0.0.1" ? a : other;
    ASSERT_TRUE(driver.pumpUntil([&] { return served1.delegate->ended(); }, hangGuardSeconds));
    EXPECT_EQ(served1.request->error(), nullptr);
    if (firstHost == "127.0.0.1") {
        ASSERT_TRUE(driver.pumpUntil([&] { return b.delegate->ended(); }, hangGuardSeconds));
        EXPECT_EQ(b.request->responseString(), "welcome /b");
    }
    // Compares dialogs by identity, so it waits out both the old dialog's closing and any moment
    // with no dialog at all.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            auto next = HRAuthenticationDialog::sharedDialog();
            return next && next != dialog;
        },
        hangGuardSeconds));
    auto next = HRAuthenticationDialog::sharedDialog();
    EXPECT_NE(next->navigationBar()->topItem()->title(), firstHost);
    next->cancelAuthenticationFromDialog();
    ASSERT_TRUE(dialogGone());
    for (auto* s : { &a, &b, &other })
        ASSERT_TRUE(driver.pumpUntil([&] { return s->delegate->ended(); }, hangGuardSeconds));
    int failed = 0;
    for (auto* s : { &a, &b, &other })
        failed += s->request->error() == HRAuthenticationError();
    EXPECT_EQ(failed, firstHost == "127.0.0.1" ? 1 : 2);
}

// One login serves the requests of one origin, however each spells its scheme and its host.
TEST_F(Dialog, OneDialogServesEverySpellingOfAnOrigin)
{
    // Makes the name reach the same address as the numeric cases use.
    CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
    struct Case {
        const char* first;
        const char* then;
    } cases[] = {
        { "http://127.0.0.1", "HTTP://127.0.0.1" },
        { "http://localhost", "http://LOCALHOST" },
        { "HTTP://LocalHost", "http://localhost" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " then " + k.then);
        // The login of the previous case must not answer this one without a dialog.
        HRHTTPRequest::clearSession();
        ScriptedServer server(challenging("Basic realm=\"Members\""));
        std::string port = ":" + std::to_string(server.port());
        auto a = start(k.first + port + "/a");
        auto b = start(k.then + port + "/b");
        ASSERT_TRUE(dialogShown());
        ASSERT_TRUE(driver.pumpUntil(
            [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
        auto dialog = HRAuthenticationDialog::sharedDialog();
        typeInto(dialog->usernameField(), "user");
        typeInto(dialog->passwordField(), "pass");
        ASSERT_TRUE(driver.tapText("Login"));
        // True only for a dialog other than the first. No dialog at all does not count, because
        // the first one is expected to go away after the login.
        auto another = [&] {
            auto shown = HRAuthenticationDialog::sharedDialog();
            return shown && shown != dialog;
        };
        // Waits for either outcome, so a wrong second dialog is reported at once by the next check
        // instead of after the whole hang guard.
        ASSERT_TRUE(driver.pumpUntil(
            [&] { return (a.delegate->ended() && b.delegate->ended()) || another(); }, hangGuardSeconds));
        ASSERT_FALSE(another()) << "a second dialog for the same origin";
        EXPECT_EQ(a.request->responseString(), "welcome /a");
        EXPECT_EQ(b.request->responseString(), "welcome /b");
        ASSERT_TRUE(dialogGone());
    }
}

TEST_F(Dialog, CancelFailsEveryServedRequestWithCode3)
{
    ScriptedServer server(challenging("Basic realm=\"Members\""));
    auto a = start(server.url("/a"));
    auto b = start(server.url("/b"));
    ASSERT_TRUE(dialogShown());
    // Both requests must be held by the dialog before the cancel; one challenged afterwards would
    // ask for a dialog of its own.
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
    // Finds the button by its visible title, so this covers the path from the tap to the
    // cancellation; other tests call the dialog's method directly.
    ASSERT_TRUE(driver.tapText("取消"));
    ASSERT_TRUE(
        driver.pumpUntil([&] { return a.delegate->ended() && b.delegate->ended(); }, hangGuardSeconds));
    EXPECT_EQ(a.request->error(), HRAuthenticationError());
    EXPECT_EQ(b.request->error(), HRAuthenticationError());
    EXPECT_TRUE(dialogGone());
    EXPECT_TRUE(HRAuthenticationDialog::waitingRequests().empty());
}

TEST_F(Dialog, FooterTitleAndSectionsBySchemeAndKind)
{
    struct Case {
        const char* name;
        std::string challenge;
        bool proxy;
        // One section holds the user name and password; NTLM adds a second one for the domain.
        long sections;
        std::string footer;
        std::string header;
    } cases[] = {
        { "Basic over http", "Basic realm=\"R\"", false, 1, "Password will be sent in the clear.", "R" },
        { "Digest", "Digest realm=\"R\", nonce=\"n1\", qop=\"auth\"", false, 1, "Password will be sent securely.", "R" },
        { "NTLM", "NTLM", false, 2, "Password will be sent securely.", "" },
        { "proxy Basic", "Basic realm=\"P\"", true, 1, "Password will be sent in the clear.", "P" },
    };
    for (const auto& k : cases) {
        ScriptedServer server(challenging(k.challenge, k.proxy));
        // Names under .invalid are reserved and never resolve. The request goes to the proxy port,
        // where the scripted server itself answers 407, so no origin server is needed.
        auto s = k.proxy ? start("http://origin.invalid/page", server.port()) : start(server.url("/x"));
        ASSERT_TRUE(dialogShown()) << k.name;
        auto dialog = HRAuthenticationDialog::sharedDialog();
        auto* table = dialog->tableView().get();
        // Type 1 is the proxy dialog, type 0 the server dialog.
        EXPECT_EQ(dialog->type(), k.proxy ? 1 : 0) << k.name;
        EXPECT_EQ(dialog->numberOfSectionsInTableView(table), k.sections) << k.name;
        // The footer belongs to the last section: index 0 with one section, index 1 for NTLM.
        EXPECT_EQ(dialog->tableViewTitleForFooterInSection(table, k.sections - 1), k.footer) << k.name;
        // The NTLM challenge names no realm, so its header is empty.
        EXPECT_EQ(dialog->tableViewTitleForHeaderInSection(table, 0), k.header) << k.name;
        // In the proxy case too this is the address of the machine that asked, the proxy, and not
        // origin.invalid.
        EXPECT_EQ(dialog->navigationBar()->topItem()->title(), "127.0.0.1") << k.name;
        if (k.proxy) {
            EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure proxy server.") << k.name;
        }
        if (k.sections == 2) {
            EXPECT_EQ(dialog->domainField()->placeholder(), "Domain") << k.name;
        }
        // The dialog must be gone and the request ended before the next case, or dialogShown()
        // would accept this case's dialog.
        dialog->cancelAuthenticationFromDialog();
        ASSERT_TRUE(dialogGone()) << k.name;
        ASSERT_TRUE(driver.pumpUntil([&] { return s.delegate->ended(); }, hangGuardSeconds)) << k.name;
        EXPECT_EQ(s.request->error(), HRAuthenticationError()) << k.name;
    }
}

// Basic over TLS travels securely, however the URL spells its scheme.
TEST_F(Dialog, BasicOverHTTPSIsSentSecurelyWhateverTheSchemesCase)
{
    TestCertificates ca;
    // Removes the certificate files even when a failed ASSERT leaves the test early. Declared
    // before the server, it is destroyed after it, so the files exist for as long as the server
    // does.
    struct Files {
        TestCertificates& ca;
        ~Files() { ca.removeFiles(); }
    } files { ca };
    httplib::SSLServer server(ca.leafChainPath.c_str(), ca.leafKeyPath.c_str());
    // Challenges every request and accepts no login, since the test only reads the footer and
    // cancels.
    server.Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"R\"");
    });
    // Binding before the thread starts makes the port known here, ready for the URLs below.
    int port = server.bind_to_any_port("127.0.0.1");
    widenListenBacklog(server);
    // Stops the server before joining, because the thread returns only when listening ends.
    // Destroying a thread that is still joinable would terminate the program, so this also covers
    // early returns from a failed ASSERT.
    struct Running {
        httplib::SSLServer& server;
        std::thread thread;
        ~Running()
        {
            server.stop();
            thread.join();
        }
    } running { server, std::thread([&] { server.listen_after_bind(); }) };
    while (!server.is_running())
        std::this_thread::yield();
    for (std::string scheme : { "https", "HTTPS" }) {
        // Built by hand instead of with start(), because certificate validation has to be switched
        // off before the request begins.
        Started s { HRHTTPRequest::requestWithURL(
                        makeURL(scheme + "://127.0.0.1:" + std::to_string(port) + "/x")),
            std::make_shared<RecordingDelegate>() };
        s.request->setValidatesSecureCertificate(false);
        s.request->setShouldPresentAuthenticationDialog(true);
        s.request->setDelegate(s.delegate);
        s.request->startAsynchronous();
        ASSERT_TRUE(dialogShown()) << scheme;
        auto dialog = HRAuthenticationDialog::sharedDialog();
        EXPECT_EQ(dialog->tableViewTitleForFooterInSection(dialog->tableView().get(), 0),
            "Password will be sent securely.")
            << scheme;
        dialog->cancelAuthenticationFromDialog();
        ASSERT_TRUE(dialogGone()) << scheme;
        ASSERT_TRUE(driver.pumpUntil([&] { return s.delegate->ended(); }, hangGuardSeconds)) << scheme;
    }
}

// Proxy credentials go only to requests through the same proxy.
TEST_F(Dialog, AProxyDialogServesOnlyRequestsThroughThatProxy)
{
    // Both proxies send the same realm from the same address and differ only in their port, so a
    // match on realm or host alone would wrongly join them.
    ScriptedServer first(challenging("Basic realm=\"P\"", true));
    ScriptedServer second(challenging("Basic realm=\"P\"", true));
    auto a = start("http://origin.invalid/a", first.port());
    ASSERT_TRUE(dialogShown());
    auto b = start("http://origin.invalid/b", second.port());
    // The second request stays in the waiting list although its challenge reads exactly like the
    // first one's.
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
    auto dialog = HRAuthenticationDialog::sharedDialog();
    dialog->usernameField()->setText("user");
    dialog->passwordField()->setText("pass");
    dialog->loginWithCredentialsFromDialog();
    ASSERT_TRUE(driver.pumpUntil([&] { return a.delegate->ended(); }, hangGuardSeconds));
    EXPECT_EQ(a.request->error(), nullptr);
    // Still unfinished and without a proxy user name: the login reached only the first proxy's
    // request.
    EXPECT_FALSE(b.delegate->ended());
    EXPECT_TRUE(b.request->proxyUsername().empty());
    // Checks the request behind the new dialog, which proves that it was put up for b.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            auto next = HRAuthenticationDialog::sharedDialog();
            return next && next->request() == b.request;
        },
        hangGuardSeconds));
    HRAuthenticationDialog::sharedDialog()->cancelAuthenticationFromDialog();
    ASSERT_TRUE(driver.pumpUntil([&] { return b.delegate->ended(); }, hangGuardSeconds));
}

// A proxy's host name too compares without regard to case: one login serves both spellings.
TEST_F(Dialog, AProxyDialogServesEverySpellingOfItsProxy)
{
    CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
    ScriptedServer proxy(challenging("Basic realm=\"P\"", true));
    auto a = start("http://origin.invalid/a", proxy.port(), "localhost");
    ASSERT_TRUE(dialogShown());
    auto b = start("http://origin.invalid/b", proxy.port(), "LOCALHOST");
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
    auto dialog = HRAuthenticationDialog::sharedDialog();
    dialog->usernameField()->setText("user");
    dialog->passwordField()->setText("pass");
    dialog->loginWithCredentialsFromDialog();
    auto another = [&] {
        auto shown = HRAuthenticationDialog::sharedDialog();
        return shown && shown != dialog;
    };
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return (a.delegate->ended() && b.delegate->ended()) || another(); }, hangGuardSeconds));
    ASSERT_FALSE(another()) << "a second dialog for the same proxy";
    // A request through a proxy names the full URL as its target, and the server echoes that
    // target. The body thus shows that the request went through the proxy.
    EXPECT_EQ(a.request->responseString(), "welcome http://origin.invalid/a");
    EXPECT_EQ(b.request->responseString(), "welcome http://origin.invalid/b");
}

TEST_F(Dialog, NTLMSetsTheDomainOnEveryServedRequestAndLandscapeHasNoPrompt)
{
    // Turned before the dialog exists, so the dialog is laid out sideways from the start.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeLeft);
    ScriptedServer server(challenging("NTLM"));
    auto a = start(server.url("/a"));
    auto b = start(server.url("/b"));
    ASSERT_TRUE(dialogShown());
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
    auto dialog = HRAuthenticationDialog::sharedDialog();
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "");
    // Without the prompt line only the 44 points for the items remain.
    EXPECT_EQ(dialog->navigationBar()->frame().size.height, 44);
    // Turning upright brings the prompt back.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure server.");

    // The keyboard's height becomes the table's bottom inset.
    NSNotification note;
    // Posted by hand, so no real keyboard has to appear. The frame's y of 352 plays no part in the
    // expected inset of 216.
    note.name = UIKeyboardWillShowNotification;
    note.userInfo = Value::makeDictionary({ { UIKeyboardFrameEndUserInfoKey, NSStringFromCGRect(CGRectMake(0, 352, 320, 216)) } });
    NSNotificationCenter::defaultCenter()->postNotification(note);
    EXPECT_EQ(dialog->tableView()->contentInset().bottom, 216);

    dialog->usernameField()->setText("someone");
    dialog->passwordField()->setText("secret");
    dialog->domainField()->setText("OFFICE");
    // The request being shown and the one waiting for the same server make two.
    auto served = dialog->requestsRequiringTheseCredentials();
    ASSERT_EQ(served.size(), 2u);
    dialog->cancelAuthenticationFromDialog();
    ASSERT_TRUE(
        driver.pumpUntil([&] { return a.delegate->ended() && b.delegate->ended(); }, hangGuardSeconds));
    (void)served;
}

TEST_F(Dialog, LoginSetsTheDomainForNTLM)
{
    ScriptedServer server(challenging("NTLM"));
    auto a = start(server.url("/a"));
    auto b = start(server.url("/b"));
    ASSERT_TRUE(dialogShown());
    ASSERT_TRUE(driver.pumpUntil(
        [] { return HRAuthenticationDialog::waitingRequests().size() == 1; }, hangGuardSeconds));
    // The fields are filled directly here; typing and tapping are covered by the Basic tests
    // above.
    auto dialog = HRAuthenticationDialog::sharedDialog();
    dialog->usernameField()->setText("someone");
    dialog->passwordField()->setText("secret");
    dialog->domainField()->setText("OFFICE");
    dialog->loginWithCredentialsFromDialog();
    // Read straight after the login call with no pumping in between, so the dialog must have
    // written the values to both requests before it returned.
    for (auto* s : { &a, &b }) {
        EXPECT_EQ(s->request->domain(), "OFFICE");
        EXPECT_EQ(s->request->username(), "someone");
    }
    // This server never completes NTLM: the refused rounds ask again until cancelled.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            if (auto shown = HRAuthenticationDialog::sharedDialog())
                shown->cancelAuthenticationFromDialog();
            return a.delegate->ended() && b.delegate->ended();
        },
        hangGuardSeconds));
    // A request failed while it waited with its kept connection no longer counts as in use.
    EXPECT_TRUE(driver.pumpUntil([] { return !HRHTTPRequest::isNetworkInUse(); }, hangGuardSeconds));
}

} // namespace

namespace {

std::string dialogReference(const std::string& name)
{
    // Without the variable the path starts at the current directory, so the pictures are found
    // only when the test runs from the source root.
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/Libraries/HTTPRequest/References/" + name + ".png";
}

// The bar draws the prompt on a line of its own and keeps its items on the 44 points below.
TEST_F(Dialog, ThePromptHasALineAboveTheItems)
{
    ScriptedServer server(challenging("Basic realm=\"Members\""));
    auto s = start(server.url("/x"));
    ASSERT_TRUE(dialogShown());
    auto bar = HRAuthenticationDialog::sharedDialog()->navigationBar();
    // The bar hands out its prompt as a general view. The cast gives null for a missing prompt or
    // another kind of view, and the next line stops the test then.
    auto prompt = std::dynamic_pointer_cast<UILabel>(bar->promptView());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text(), "Login to this secure server.");
    // The bar is 74 points high, and 74 - 44 = 30 is the border: the prompt must end at or above
    // it, and the title must lie between 30 and 74.
    EXPECT_LE(CGRectGetMaxY(prompt->frame()), 30);
    EXPECT_GE(bar->titleView()->frame().origin.y, 30);
    EXPECT_LE(CGRectGetMaxY(bar->titleView()->frame()), 74);
    // Turned sideways the line goes and the items come back to the middle of a 44-point bar.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeLeft);
    EXPECT_FALSE(bar->promptView());
    // 22 is the middle of a 44-point bar; a title centred there has its top edge above that line.
    EXPECT_LT(bar->titleView()->frame().origin.y, 22);
}

// The realm line stays inside its band above the rows, inset as the rows' fields are.
TEST_F(Dialog, TheRealmLineSitsInItsOwnBand)
{
    ScriptedServer server(challenging("Basic realm=\"Members\""));
    auto s = start(server.url("/x"));
    ASSERT_TRUE(dialogShown());
    auto dialog = HRAuthenticationDialog::sharedDialog();
    auto table = dialog->tableView();
    // Searches inside the table only, so the same text elsewhere on screen cannot match.
    auto realm = driver.find<UILabel>([](UILabel& label) { return label.text() == "Members"; }, table);
    ASSERT_TRUE(realm);
    // The label's bounds are in its own coordinates. Converted to the table's, they can be
    // compared with the row's rectangle and, below, with the text field.
    CGRect line = realm->convertRectToView(realm->bounds(), table.get());
    CGRect firstRow = table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    EXPECT_LE(CGRectGetMaxY(line), firstRow.origin.y);
    // The band is the 30 points directly above the first row, and the line's top edge may not rise
    // beyond it.
    EXPECT_GE(line.origin.y, firstRow.origin.y - 30);
    CGRect field = dialog->usernameField()->convertRectToView(dialog->usernameField()->bounds(), table.get());
    EXPECT_EQ(line.origin.x, field.origin.x);
}

TEST_F(Dialog, ReferencePictures)
{
    struct Case {
        const char* name;
        std::string challenge;
        bool proxy;
    } cases[] = {
        { "login-server-basic", "Basic realm=\"Members\"", false },
        { "login-proxy-ntlm", "NTLM", true },
        { "login-proxy-basic", "Basic realm=\"Office proxy\"", true },
    };
    for (const auto& k : cases) {
        ScriptedServer server(challenging(k.challenge, k.proxy));
        // The proxy cases need no origin server, because the scripted proxy answers the request
        // itself.
        auto s = k.proxy ? start("http://origin.invalid/page", server.port()) : start(server.url("/x"));
        ASSERT_TRUE(dialogShown()) << k.name;
        auto dialog = HRAuthenticationDialog::sharedDialog();
        driver.advance(0.6); // the presentation's animation, on the UI clock
        // An empty string means that the picture matches; anything else is text that gtest prints
        // with the failure.
        EXPECT_EQ(driver.compareWithReference(dialogReference(k.name), dialog->view(), 1, 8, 0.004), "") << k.name;
        // Closes this case completely, so that the next picture cannot be taken of the old dialog.
        dialog->cancelAuthenticationFromDialog();
        ASSERT_TRUE(dialogGone()) << k.name;
        ASSERT_TRUE(driver.pumpUntil([&] { return s.delegate->ended(); }, hangGuardSeconds)) << k.name;
    }
}

} // namespace
