/*
 * Exercises HRHTTPRequest's answers to 401 and 407 challenges by running real requests against
 * scripted loopback servers that check the Authorization or Proxy-Authorization header they
 * receive. A test starts a server with a script, runs one or more requests synchronously or by
 * pumping until a delegate reports the end, then inspects the result and often the server's
 * recorded requests. Those recorded requests show how many rounds were needed and which
 * credentials were sent in which round. Session credentials and the permanent credential storage
 * are set through static functions, so they outlive a single request, and tests clear or replace
 * them around their work.
 */
#include "HTTPRequestTestSupport.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSURLCredentialStorage.h"

#include <filesystem>
#include <sys/stat.h>
#include "Platform/Net/NTLM.h"

namespace {

// Gives the whole header value, scheme included, so scripts and expectations compare one string.
// For "user" and "pass" it encodes "user:pass" and returns "Basic dXNlcjpwYXNz".
std::string basic(const std::string& user, const std::string& password)
{
    return "Basic " + base64EncodedString(Data::fromString(user + ":" + password));
}

// 401 Basic unless the request carries the expected Authorization.
ScriptedServer::Script basicServer(std::string user, std::string password)
{
    // The user and password are captured by copy because the script runs after this function has
    // returned and its parameters are gone.
    return [=](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            // The flag holds what reply returned, not whether the credentials matched. A 401 that
            // reply reports as successful therefore keeps the loop going, and the retry can be
            // read from the same connection.
            bool ok = request->header("Authorization") == basic(user, password)
                ? c.reply(200, "secret")
                : c.reply(401, "no", "WWW-Authenticate: Basic realm=\"Test\"\r\n", "Unauthorized");
            if (!ok)
                return;
        }
    };
}

// Clears the session on both sides of a test. Credentials left by an earlier test would make a
// first request carry Authorization at once and upset the request counts.
class BasicAuth : public ::testing::Test {
protected:
    void SetUp() override { HRHTTPRequest::clearSession(); }
    void TearDown() override { HRHTTPRequest::clearSession(); }
};

TEST_F(BasicAuth, TwoRoundsThenPresentedAtOnce)
{
    ScriptedServer server(basicServer("user", "pass"));
    auto first = HRHTTPRequest::requestWithURL(makeURL(server.url("/private")));
    first->setUsername("user");
    first->setPassword("pass");
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr);
    EXPECT_EQ(first->responseString(), "secret");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Credentials set on the request are held back until the server challenges. Only the second
    // round carries them.
    EXPECT_FALSE(requests[0].has("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization"), basic("user", "pass"));

    auto second = HRHTTPRequest::requestWithURL(makeURL(server.url("/private")));
    second->startSynchronous();
    ASSERT_EQ(second->error(), nullptr);
    // Two requests came from the first exchange, so a total of three means the second object
    // needed a single round, with no 401 in between, although it was given no credentials.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[2].header("Authorization"), basic("user", "pass"));
}

TEST_F(BasicAuth, CloseMatchServesAnotherPathAndOwnCredentialsNeverUseOthers)
{
    ScriptedServer server(basicServer("user", "pass"));
    auto first = HRHTTPRequest::requestWithURL(makeURL(server.url("/a")));
    first->setUsername("user");
    first->setPassword("pass");
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr);

    auto other = HRHTTPRequest::requestWithURL(makeURL(server.url("/b")));
    other->startSynchronous();
    ASSERT_EQ(other->error(), nullptr);
    // This request was given no credentials and asks for a path not used before, so the header can
    // only come from what the session kept for "/a".
    EXPECT_EQ(server.requests().back().header("Authorization"), basic("user", "pass"));

    // Remembers where the next exchange starts. The earlier requests rightly carry user:pass and
    // must stay out of the loop below.
    size_t before = server.requests().size();
    auto own = HRHTTPRequest::requestWithURL(makeURL(server.url("/b")));
    own->setUsername("someone");
    own->setPassword("else");
    own->startSynchronous();
    ASSERT_NE(own->error(), nullptr);
    // The session holds a pair that would have succeeded, yet the request has to fail: a wrong
    // pair of its own is not replaced by a stored one.
    EXPECT_EQ(own->error(), HRAuthenticationError());
    auto requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].header("Authorization"), basic("user", "pass")) << "a request with its own credentials used a stored record";
    }
}

// Neither a scheme's case nor a host's makes another origin (curl answers both alike): a request
// to the other spelling takes the credentials given for the first at once and shares its kept
// connection.
TEST_F(BasicAuth, NoSpellingOfAnOriginMakesAnotherOne)
{
    CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
    struct Case {
        const char* first;
        const char* then;
    } cases[] = {
        { "http://127.0.0.1", "HTTP://127.0.0.1" },
        { "http://localhost", "http://LOCALHOST" },
        { "http://LocalHost", "HTTP://localhost" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " then " + k.then);
        // The fixture clears the session once per test, not once per case, so each spelling has to
        // start from an empty session here.
        HRHTTPRequest::clearSession();
        ScriptedServer server(basicServer("user", "pass"));
        std::string port = ":" + std::to_string(server.port());
        auto first = HRHTTPRequest::requestWithURL(makeURL(k.first + port + "/a"));
        first->setUsername("user");
        first->setPassword("pass");
        first->startSynchronous();
        ASSERT_EQ(first->error(), nullptr);

        auto other = HRHTTPRequest::requestWithURL(makeURL(k.then + port + "/b"));
        other->startSynchronous();
        ASSERT_EQ(other->error(), nullptr) << other->error()->description();
        EXPECT_EQ(other->responseStatusCode(), 200);
        EXPECT_EQ(other->responseString(), "secret");
        // Sharing is checked from both ends: the client reports the same connection for both
        // requests, and the server below counts only one accepted.
        EXPECT_EQ(other->connectionID(), first->connectionID());
        auto requests = server.requests();
        // The first request takes a 401 and a 200, and the other spelling takes one 200. A fourth
        // request would mean the second spelling was challenged again.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].header("Authorization"), basic("user", "pass"));
        EXPECT_EQ(server.connectionCount(), 1);
    }
    HRHTTPRequest::expirePersistentConnections();
}

// A proxy's host name too: proxy credentials kept in the session for "localhost" go at once to the
// same proxy named "LOCALHOST".
TEST_F(BasicAuth, SessionProxyCredentialsServeEverySpellingOfTheProxy)
{
    CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
    ScriptedServer proxy([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            bool ok = request->header("Proxy-Authorization") == basic("puser", "ppass")
                ? c.reply(200, "via proxy")
                : c.reply(
                    407, "no", "Proxy-Authenticate: Basic realm=\"P\"\r\n", "Proxy Authentication Required");
            if (!ok)
                return;
        }
    });
    // Names under .invalid do not resolve, so a reply can only have come through the proxy.
    auto first = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/a"));
    first->setProxyHost("localhost");
    first->setProxyPort(proxy.port());
    first->setProxyUsername("puser");
    first->setProxyPassword("ppass");
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr) << first->error()->description();

    auto other = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/b"));
    other->setProxyHost("LOCALHOST");
    other->setProxyPort(proxy.port());
    other->startSynchronous();
    ASSERT_EQ(other->error(), nullptr) << other->error()->description();
    EXPECT_EQ(other->responseString(), "via proxy");
    auto requests = proxy.requests();
    // Three requests are the 407 and the 200 for the first object plus one 200 for the second,
    // which set no proxy credentials of its own.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].header("Proxy-Authorization"), basic("puser", "ppass"));
}

TEST_F(BasicAuth, SynchronousWithoutCredentialsFailsWithCode3Unasked)
{
    ScriptedServer server(basicServer("user", "pass"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // The delegate is made able to answer, so the zero count below comes from the request being
    // synchronous and not from a delegate that could not be asked.
    delegate->answerAuthentication();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    request->startSynchronous();
    EXPECT_EQ(request->error(), HRAuthenticationError());
    // The condition is never true, so this pumps for the full 0.05 seconds. A question delivered
    // late would arrive in that time and be counted by the next line.
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->count("authentication"), 0);
}

TEST_F(BasicAuth, AnAsynchronousDelegateIsAskedAndRetries)
{
    ScriptedServer server(basicServer("user", "pass"));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->answerAuthentication();
    // The credentials have to be on the request before the retry is called, since the retry is
    // what sends them.
    delegate->onAuthentication = [](const std::shared_ptr<HRHTTPRequest>& request) {
        request->setUsername("user");
        request->setPassword("pass");
        request->retryUsingSuppliedCredentials();
    };
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "secret");
    EXPECT_EQ(delegate->count("authentication"), 1);
}

// The server offers only a scheme the request cannot build an authentication object for. That ends
// in an internal error with its own message, distinct from the authentication error given for
// missing or refused credentials.
TEST_F(BasicAuth, AnUnknownSchemeFailsWithCode7)
{
    ScriptedServer server(replyingWith(401, "", "WWW-Authenticate: Negotiate\r\n"));
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->startSynchronous();
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error()->code, HRInternalErrorWhileApplyingCredentialsType);
    EXPECT_EQ(request->error()->localizedDescription(), "Failed to get authentication object from response headers");
}

TEST_F(BasicAuth, TwoWaitingRequestsAreServedByOneAnswer)
{
    ScriptedServer server(basicServer("user", "pass"));
    std::vector<std::shared_ptr<HRHTTPRequest>> waiting;
    // Only stores the request and answers nothing, so both requests stay suspended until the test
    // decides which one to answer.
    auto collect = [&](const std::shared_ptr<HRHTTPRequest>& request) { waiting.push_back(request); };
    auto delegate = std::make_shared<RecordingDelegate>();
    auto secondDelegate = std::make_shared<RecordingDelegate>();
    for (auto& d : { delegate, secondDelegate }) {
        d->answerAuthentication();
        d->onAuthentication = collect;
    }
    auto first = HRHTTPRequest::requestWithURL(makeURL(server.url("/a")));
    auto second = HRHTTPRequest::requestWithURL(makeURL(server.url("/b")));
    first->setDelegate(delegate);
    second->setDelegate(secondDelegate);
    first->startAsynchronous();
    second->startAsynchronous();
    // Both requests must already have been challenged and asked before either is answered.
    // Otherwise the second could start after the first had succeeded and send the session's
    // credentials without ever waiting.
    ASSERT_TRUE(pumpUntil([&] { return waiting.size() == 2; }));

    // The user answers once, for the first; the second then finds that answer in the session.
    first->setUsername("user");
    first->setPassword("pass");
    first->retryUsingSuppliedCredentials();
    // The first has to finish before the second retries, so that its accepted credentials are in
    // the session by then.
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    second->retryUsingSuppliedCredentials();
    ASSERT_TRUE(pumpUntil([&] { return secondDelegate->ended(); }));
    EXPECT_EQ(first->error(), nullptr);
    EXPECT_EQ(second->error(), nullptr);
    EXPECT_EQ(second->responseString(), "secret");
    // The second request succeeded with the session's credentials, but they were not written into
    // its own username.
    EXPECT_TRUE(second->username().empty());
    EXPECT_EQ(server.requests().back().header("Authorization"), basic("user", "pass"));
    // The list would grow if the second retry had led to another question.
    EXPECT_EQ(waiting.size(), 2u);
}

// A forward proxy that answers 407 Basic unless the request carries its credentials.
ScriptedServer::Script challengingProxy(std::string expected)
{
    // The expected value is a complete header value, not a user and password pair, so a caller can
    // pass a string no Basic answer equals and get a proxy that refuses everything.
    return [=](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            bool ok = request->header("Proxy-Authorization") == expected
                ? c.reply(200, "via proxy")
                : c.reply(407, "", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "Proxy Authentication Required");
            if (!ok)
                return;
        }
    };
}

// Adds the proxy question to the recording delegate. It announces the selector, notes the call
// under "proxy authentication" for counting, and passes the request to the same onAuthentication
// hook used for server challenges, so a test sets one handler for both.
class ProxyAskingDelegate : public RecordingDelegate {
public:
    ProxyAskingDelegate() { answerSelector("proxyAuthenticationNeededForRequest:"); }
    void proxyAuthenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request) override
    {
        note("proxy authentication");
        if (onAuthentication)
            onAuthentication(request);
    }
};

TEST_F(BasicAuth, AForwardProxys407IsAnsweredWithTheProxyCredentials)
{
    ScriptedServer proxy(challengingProxy(basic("proxy", "secret")));
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/page"));
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->setProxyUsername("proxy");
    request->setProxyPassword("secret");
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "via proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].has("Proxy-Authorization"));
    // The proxy's credentials travel only in the proxy header. Were they also sent as
    // Authorization, the origin's header would carry them.
    EXPECT_FALSE(requests[1].has("Authorization"));
    EXPECT_EQ(request->proxyAuthenticationScheme(), kCFHTTPAuthenticationSchemeBasic);

    // Asked asynchronously, the delegate's answer goes through.
    HRHTTPRequest::clearSession();
    // This half depends on the session having just been cleared. The exchange above used the same
    // proxy and pair, which could otherwise answer the 407 and leave the delegate unasked.
    auto delegate = std::make_shared<ProxyAskingDelegate>();
    delegate->onAuthentication = [](const std::shared_ptr<HRHTTPRequest>& r) {
        r->setProxyUsername("proxy");
        r->setProxyPassword("secret");
        r->retryUsingSuppliedCredentials();
    };
    auto asked = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/other"));
    asked->setProxyHost("127.0.0.1");
    asked->setProxyPort(proxy.port());
    asked->setUseSessionPersistence(false);
    asked->setDelegate(delegate);
    asked->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(asked->error(), nullptr);
    EXPECT_EQ(asked->responseString(), "via proxy");
    EXPECT_EQ(delegate->count("proxy authentication"), 1);
}

// A proxy refusing every answer: a refused round asks the delegate and reads the challenge again
// at most once, so the request then waits for the answer (here a cancel, giving code 3).
TEST_F(BasicAuth, ARefusingProxyAsksABoundedNumberOfTimesAndEndsWithCode3)
{
    // A Basic answer begins with "Basic ", so it cannot equal "never" and every round ends in a
    // 407.
    ScriptedServer proxy(challengingProxy("never"));
    auto delegate = std::make_shared<ProxyAskingDelegate>();
    std::vector<std::shared_ptr<HRHTTPRequest>> asked;
    // Records the question without answering it, which leaves the request waiting for as long as
    // the test needs to look at it.
    delegate->onAuthentication = [&](const std::shared_ptr<HRHTTPRequest>& r) { asked.push_back(r); };
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/page"));
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->setProxyUsername("wrong");
    request->setProxyPassword("answer");
    request->setDelegate(delegate);
    request->startAsynchronous();
    // Presented, refused; asked while the challenge is read again and the same answer refused.
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
    asked.back()->cancelAuthentication();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(request->error(), HRAuthenticationError());
    EXPECT_EQ(asked.size(), 2u);
    // These exact counts are the bound being tested: two questions and three requests. A request
    // that kept presenting the refused pair would push both higher.
    EXPECT_EQ(proxy.requests().size(), 3u);
    EXPECT_EQ(delegate->count("failed"), 1);
}

TEST(DigestAuth, StaleNonceIsAnsweredWithoutAskingAgain)
{
    std::atomic<int> round { 0 };
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            int n = ++round;
            std::string auth = request->header("Authorization");
            bool ok;
            // Round 1 offers nonce n1. Round 2 must answer with n1 and is told it is stale, with
            // n2 offered. Round 3 must answer with n2 for user "u" and gets the 200. Any other
            // sequence gets a 403 instead of a new challenge, so a wrong nonce fails the test
            // rather than being retried. The digest value itself is not checked.
            if (n == 1)
                ok = c.reply(401, "", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n", "Unauthorized");
            else if (n == 2 && auth.find("nonce=\"n1\"") != std::string::npos)
                ok = c.reply(401, "", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", stale=true\r\n", "Unauthorized");
            else if (auth.find("nonce=\"n2\"") != std::string::npos && auth.find("username=\"u\"") != std::string::npos)
                ok = c.reply(200, "digest ok");
            else
                ok = c.reply(403, "bad");
            if (!ok)
                return;
        }
    });
    // This test does not use the BasicAuth fixture, so it clears the session itself.
    HRHTTPRequest::clearSession();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/d")));
    request->setUsername("u");
    request->setPassword("p");
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "digest ok");
    // Exactly three rounds show that the pair already given was reused for the new nonce.
    EXPECT_EQ(round.load(), 3);
    HRHTTPRequest::clearSession();
}

// The server side of NTLM: type 1 → type 2 with a fixed challenge, type 3 checked against the
// expected NTProofStr, all on one connection.
TEST(NTLMAuth, LiveRoundOnOneConnectionAlsoForPost)
{
    // The POST pass checks that the handshake also completes when the request has a body. Flags
    // and server are created anew for each method, so a result from GET cannot count for POST.
    for (const char* method : { "GET", "POST" }) {
        std::atomic<bool> verified { false };
        std::atomic<int> negotiatedOn { 0 };
        ScriptedServer server([&](ScriptedConnection& c) {
            Data serverChallenge = Data::fromString("\x01\x23\x45\x67\x89\xab\xcd\xef");
            while (auto request = c.readRequest()) {
                std::string auth = request->header("Authorization");
                bool ok;
                // A request without an NTLM message opens the handshake and gets the bare scheme
                // name. The server's own challenge follows only after the client's type 1 message.
                if (auth.rfind("NTLM ", 0) != 0) {
                    ok = c.reply(401, "", "WWW-Authenticate: NTLM\r\n", "Unauthorized");
                } else {
                    auto message = dataFromBase64EncodedString(auth.substr(5)).value_or(Data());
                    // An NTLM message starts with an 8-byte signature followed by a 4-byte
                    // little-endian type, so 12 bytes are needed to hold both and byte 8 is the
                    // type's low byte.
                    if (message.length() >= 12 && message.bytes()[8] == 1) {
                        // NTLM authenticates a connection rather than a single request, so the
                        // connection is remembered and compared when the type 3 message arrives.
                        negotiatedOn = request->connection;
                        std::vector<uint8_t> type2(48, 0);
                        std::memcpy(type2.data(), "NTLMSSP\0", 8);
                        type2[8] = 2;
                        type2[20] = 0x01, type2[22] = 0x08; // unicode, extended security
                        std::memcpy(type2.data() + 24, serverChallenge.bytes(), 8);
                        // The target information is empty: length 0 at byte 40, and an offset at
                        // byte 44 of 48, the end of the message. The target name's offset at byte
                        // 16 is set the same way. Enlarging the message means moving these
                        // offsets.
                        type2[40] = 0, type2[44] = 48;
                        type2[16] = 48;
                        ok = c.reply(401, "", "WWW-Authenticate: NTLM " + base64EncodedString(Data(type2)) + "\r\n", "Unauthorized");
                    } else {
                        // Check the NT response: NTProofStr over the blob that came with it.
                        const uint8_t* p = message.bytes();
                        // The type 3 message describes its NT response by a little-endian length
                        // at byte 20 and an offset at byte 24. Bytes 0x2c and 0x01 at 20 and 21,
                        // for example, give 0x012c, or 300 bytes.
                        uint16_t ntLength = uint16_t(p[20] | (p[21] << 8));
                        uint32_t ntOffset = uint32_t(p[24] | (p[25] << 8) | (p[26] << 16));
                        Data nt(p + ntOffset, ntLength);
                        // The first 16 bytes are the proof and the rest is the data the client
                        // made it from. Using the client's own blob lets the server recompute the
                        // proof although its contents differ from run to run.
                        Data blob(nt.bytes() + 16, nt.length() - 16);
                        Data input = serverChallenge;
                        input.append(blob);
                        // The domain and user are separate here while the request below gets them
                        // joined by a backslash, so the proof matches only if the client split the
                        // name correctly.
                        Data key = NTLM::ntowfv2("user", "DOMAIN", "secret");
                        Data proof = hmac(DigestAlgorithm::MD5, key.stringView(), input.stringView());
                        verified = std::memcmp(proof.bytes(), nt.bytes(), 16) == 0 && request->connection == negotiatedOn;
                        ok = verified ? c.reply(200, "ntlm ok") : c.reply(401, "", "WWW-Authenticate: NTLM\r\n", "Unauthorized");
                    }
                }
                if (!ok)
                    return;
            }
        });
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/n")));
        request->setRequestMethod(method);
        if (std::string(method) == "POST")
            request->appendPostData(Data::fromString("form=1"));
        request->setUsername("DOMAIN\\user");
        request->setPassword("secret");
        // With session persistence off, the POST pass cannot take over credentials kept from the
        // GET pass.
        request->setUseSessionPersistence(false);
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << method;
        EXPECT_EQ(request->responseString(), "ntlm ok");
        EXPECT_TRUE(verified.load());
        EXPECT_EQ(request->authenticationScheme(), kCFHTTPAuthenticationSchemeNTLM);
    }
}

// The server repeats the bare challenge and never sends a type 2 message, so the handshake cannot
// complete. The request has to give up with the authentication error within three requests instead
// of starting over.
TEST(NTLMAuth, NoThirdRound)
{
    ScriptedServer server(replyingWith(401, "", "WWW-Authenticate: NTLM\r\n"));
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/n")));
    request->setUsername("user");
    request->setPassword("wrong");
    request->setUseSessionPersistence(false);
    request->startSynchronous();
    EXPECT_EQ(request->error(), HRAuthenticationError());
    EXPECT_LE(server.requests().size(), 3u);
}

} // namespace

namespace {

TEST(KeychainAuth, PermanentCredentialsAreReadBackByANewStorageAndUsed)
{
    // The UUID gives the run its own folder, so the file cannot hold credentials from an earlier
    // run.
    auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + "/Library/Credentials/URLCredentials.plist");
    auto first = NSURLCredentialStorage::storageWithFile(path);
    HRHTTPRequest::setCredentialStorage(first);
    HRHTTPRequest::clearSession();
    ScriptedServer server(basicServer("saved", "secret"));
    auto url = *makeURL(server.url("/k"));
    // The first request applies its own credentials and keeps them permanently.
    auto request = HRHTTPRequest::requestWithURL(url);
    request->setUsername("saved");
    request->setPassword("secret");
    request->setUseKeychainPersistence(true);
    // Keeping the pair out of the session leaves the storage file as the only place the later
    // request can find it.
    request->setUseSessionPersistence(false);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits from the mode. What remains must be read and write for
    // the owner alone, since the file holds a password.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new storage on the same file reads them, and a request without credentials uses them.
    auto second = NSURLCredentialStorage::storageWithFile(path);
    HRHTTPRequest::setCredentialStorage(second);
    // The realm is part of the lookup and has to equal the one basicServer sends in its challenge,
    // "Test".
    auto saved = HRHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "Test");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->user, "saved");
    auto later = HRHTTPRequest::requestWithURL(url);
    later->setUseKeychainPersistence(true);
    later->setUseSessionPersistence(false);
    later->startSynchronous();
    EXPECT_EQ(later->error(), nullptr);
    EXPECT_EQ(later->responseString(), "secret");
    HRHTTPRequest::removeCredentialsForHost("127.0.0.1", server.port(), "http", "Test");
    NSURLProtectionSpace space;
    space.host = "127.0.0.1", space.port = server.port(), space.protocol = "http", space.realm = "Test";
    // A third storage is opened on the path so that the check reads the file. Asking the second
    // one could only show that its own state had changed.
    EXPECT_FALSE(NSURLCredentialStorage::storageWithFile(path)->defaultCredentialForProtectionSpace(space));
    // The storage is shared by all requests, so the one tied to the temporary file is taken out
    // before that file is deleted.
    HRHTTPRequest::setCredentialStorage(nullptr);
    // Three steps up from URLCredentials.plist pass Credentials and Library and reach the UUID
    // folder, which is removed whole. The number of steps must follow the path built at the start:
    // one more would remove the temporary directory itself.
    std::filesystem::remove_all(stringByDeletingLastPathComponent(stringByDeletingLastPathComponent(stringByDeletingLastPathComponent(path))));
}

} // namespace

namespace {

// Challenges with `challenge` until a request carries credentials of that scheme for "u", then
// answers "/start" with a 302 to `next()` and any other path with 200.
ScriptedServer::Script guardedRedirect(std::string challenge, std::function<std::string()> next)
{
    return [=](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            std::string auth = request->header("Authorization");
            bool digest = challenge.rfind("Digest", 0) == 0;
            // For Digest only the scheme and username are looked at, not the computed response.
            // That is enough here because the tests ask where credentials are sent, not whether
            // the digest is right.
            bool authorized = digest ? auth.rfind("Digest ", 0) == 0 && auth.find("username=\"u\"") != std::string::npos
                                     : auth == basic("u", "p");
            // The credential check comes before the path, so the redirect is sent only to a
            // request that has already authenticated. By then the client holds both a pair and a
            // negotiated scheme that it could wrongly carry along.
            bool ok = !authorized ? c.reply(401, "", "WWW-Authenticate: " + challenge + "\r\n", "Unauthorized")
                : request->target == "/start" ? c.reply(302, "", "Location: " + next() + "\r\n", "Found")
                                              : c.reply(200, "inside");
            if (!ok)
                return;
        }
    };
}

// Credentials given for one server, and the scheme negotiated there, stay with that server: a
// redirect to another origin that challenges finds none for it.
TEST_F(BasicAuth, CredentialsStayWithTheirOriginAcrossARedirect)
{
    const std::string digest = "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
    struct Case {
        const char* name;
        std::string challenge;
        bool sameOrigin;
    } cases[] = {
        { "Basic, to another origin", "Basic realm=\"A\"", false },
        { "Digest, to another origin", digest, false },
        { "Digest, on the same origin", digest, true },
    };
    for (const auto& k : cases) {
        HRHTTPRequest::clearSession();
        // This server is declared before the one that redirects to it. Locals are destroyed in
        // reverse order, so the script that refers to it by reference goes first.
        ScriptedServer other(replyingWith(401, "", "WWW-Authenticate: Basic realm=\"B\"\r\n"));
        ScriptedServer first(guardedRedirect(k.challenge, [&] { return k.sameOrigin ? std::string("/next") : other.url("/landing"); }));
        auto request = HRHTTPRequest::requestWithURL(makeURL(first.url("/start")));
        request->setUsername("u");
        request->setPassword("p");
        request->startSynchronous();
        if (k.sameOrigin) {
            ASSERT_EQ(request->error(), nullptr) << k.name;
            // The guard applies to "/next" as well, so this body shows that the credentials did
            // follow a redirect within the same origin.
            EXPECT_EQ(request->responseString(), "inside") << k.name;
        } else {
            EXPECT_EQ(request->error(), HRAuthenticationError()) << k.name;
            // Without this check the loop below would pass on an empty list if the redirect had
            // never been followed.
            ASSERT_FALSE(other.requests().empty()) << k.name;
            for (auto& got : other.requests())
                EXPECT_FALSE(got.has("Authorization")) << k.name << ": " << got.header("Authorization");
        }
        // The first server only ever sees the scheme it asked for.
        std::string scheme = k.challenge.substr(0, k.challenge.find(' ') + 1);
        // The scheme is cut from the challenge up to and including the first space, so "Basic
        // realm..." gives "Basic ". Requests without the header are skipped, since the opening
        // round is expected to have none.
        for (auto& got : first.requests()) {
            if (got.has("Authorization")) {
                EXPECT_EQ(got.header("Authorization").rfind(scheme, 0), 0u) << k.name << ": " << got.header("Authorization");
            }
        }
    }
}

} // namespace
