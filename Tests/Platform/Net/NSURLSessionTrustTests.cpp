// A delegate that decides server trust: while it thinks, every other transfer of the process goes
// on; and the request goes only over a connection that shows the chain the delegate trusted.
#include "NetTestSupport.h"

#include "Platform/Net/NSURLCredentialStorage.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Support/TestCertificates.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace {

TestCertificates& authority()
{
    static auto* made = new TestCertificates;
    return *made;
}

// Holds each trust question until the test answers it; trusts whatever chain it was shown.
// Without `decides`, the platform decides and the delegate only hears the ending.
class HoldingDelegate final : public NSURLSessionDataDelegate {
public:
    HoldingDelegate(Signal& signal, bool decides)
        : _signal(signal)
        , _decides(decides)
    {
    }
    bool URLSessionHandlesServerTrustChallenges() const override { return _decides; }
    void URLSessionTaskDidReceiveChallenge(NSURLSession&, NSURLSessionTask&,
        const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completion) override
    {
        _signal.notify([&] {
            ++asked;
            trust = challenge.protectionSpace.serverTrust;
            held = completion;
        });
    }
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& failure) override
    {
        _signal.notify([&] {
            error = failure;
            status = task.response() ? task.response()->statusCode() : 0;
            done = true;
        });
    }
    void answer()
    {
        ChallengeCompletion completion;
        std::optional<SecTrust> shown;
        _signal.notify([&] {
            completion = std::move(held);
            shown = trust;
        });
        completion(NSURLSessionAuthChallengeUseCredential, NSURLCredential::credentialForTrust(*shown));
    }

    int asked { 0 };
    std::optional<SecTrust> trust;
    ChallengeCompletion held;
    bool done { false };
    std::optional<Error> error;
    long status { 0 };

private:
    Signal& _signal;
    bool _decides;
};

// An https server on loopback; with `switching`, every connection after the first shows another
// chain (one the delegate never saw).
class TLSServer {
public:
    explicit TLSServer(bool switching)
        : _server([this, switching](SSL_CTX& context) {
            auto& ca = authority();
            if (SSL_CTX_use_certificate_chain_file(&context, ca.leafChainPath.c_str()) != 1
                || SSL_CTX_use_PrivateKey_file(&context, ca.leafKeyPath.c_str(), SSL_FILETYPE_PEM) != 1)
                return false;
            if (switching)
                SSL_CTX_set_cert_cb(
                    &context,
                    [](SSL* ssl, void* self) {
                        auto& ca = authority();
                        if (static_cast<TLSServer*>(self)->_connections++ == 0)
                            return 1;
                        return int(SSL_use_certificate_chain_file(ssl, ca.wrongHostChainPath.c_str()) == 1
                            && SSL_use_PrivateKey_file(ssl, ca.wrongHostKeyPath.c_str(), SSL_FILETYPE_PEM)
                                == 1);
                    },
                    this);
            return true;
        })
    {
        _server.Get("/ok", [this](const httplib::Request&, httplib::Response& response) {
            ++_requests;
            response.set_content("ok", "text/plain");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~TLSServer()
    {
        _server.stop();
        _thread.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(_port) + "/ok"; }
    int requests() const { return _requests; }

private:
    std::atomic<int> _connections { 0 };
    std::atomic<int> _requests { 0 };
    httplib::SSLServer _server;
    int _port { 0 };
    std::thread _thread;
};

struct Fetch {
    Signal signal;
    std::shared_ptr<HoldingDelegate> delegate;
    std::shared_ptr<NSURLSession> session;

    explicit Fetch(const std::string& url, double timeout = 60, bool decides = true)
        : delegate(std::make_shared<HoldingDelegate>(signal, decides))
        , session(NSURLSession::sessionWithConfiguration(nullptr, delegate, NSOperationQueue::make()))
    {
        NSURLRequest request(url);
        request.setTimeoutInterval(timeout);
        session->dataTaskWithRequest(request)->resume();
    }
    ~Fetch()
    {
        // The cancelled task's ending comes on the delegate queue and touches the signal.
        session->invalidateAndCancel();
        done();
    }
    bool asked()
    {
        return signal.waitUntil([&] { return delegate->asked > 0; });
    }
    bool done(std::chrono::milliseconds within = hangGuard)
    {
        return signal.waitUntil([&] { return delegate->done; }, within);
    }
};

} // namespace

// Plain http on another session, and https the platform decides, both end while a delegate still
// holds its trust answer; the held transfer then ends with its answer.
TEST(NSURLSessionTrust, ADelegateThinkingHoldsBackNoOtherTransfer)
{
    TLSServer secure(false);
    LoopbackHTTPServer plain;
    plain.server().Get(
        "/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    Fetch held(secure.url(), 120);
    ASSERT_TRUE(held.asked());

    SecTrust::addTrustedAnchorCertificate(authority().rootPEM);
    for (const std::string& url : { plain.url("/ok"), secure.url() }) {
        Fetch other(url, 60, false);
        // The held answer would keep it for the held request's whole timeout.
        ASSERT_TRUE(other.done(std::chrono::seconds(60))) << url;
        std::lock_guard guard(other.signal.lock());
        EXPECT_FALSE(other.delegate->error) << url;
        EXPECT_EQ(other.delegate->status, 200) << url;
    }

    std::lock_guard guard(held.signal.lock());
    EXPECT_FALSE(held.delegate->done);
}

TEST(NSURLSessionTrust, TheHeldTransferEndsWithItsAnswer)
{
    TLSServer secure(false);
    Fetch fetch(secure.url());
    ASSERT_TRUE(fetch.asked());
    EXPECT_EQ(secure.requests(), 0); // nothing is sent before the answer
    fetch.delegate->answer();
    ASSERT_TRUE(fetch.done());
    std::lock_guard guard(fetch.signal.lock());
    EXPECT_FALSE(fetch.delegate->error);
    EXPECT_EQ(fetch.delegate->status, 200);
    EXPECT_EQ(fetch.delegate->asked, 1);
    EXPECT_EQ(secure.requests(), 1);
}

// The delegate trusted the chain it was shown; the connection the request would go over shows
// another: nothing is sent, and the task fails as a refused chain does.
TEST(NSURLSessionTrust, TheRequestGoesOnlyOverTheChainTheDelegateTrusted)
{
    TLSServer secure(true);
    Fetch fetch(secure.url());
    ASSERT_TRUE(fetch.asked());
    fetch.delegate->answer();
    ASSERT_TRUE(fetch.done());
    std::lock_guard guard(fetch.signal.lock());
    ASSERT_TRUE(fetch.delegate->error);
    EXPECT_EQ(fetch.delegate->error->code, NSURLErrorSecureConnectionFailed);
    EXPECT_EQ(secure.requests(), 0);
}

// A cancel while the delegate thinks ends the task once, as cancelled; the late answer is dropped.
TEST(NSURLSessionTrust, ACancelWhileTheDelegateThinksEndsTheTaskOnce)
{
    TLSServer secure(false);
    Signal signal;
    auto delegate = std::make_shared<HoldingDelegate>(signal, true);
    auto session = NSURLSession::sessionWithConfiguration(nullptr, delegate, NSOperationQueue::make());
    auto task = session->dataTaskWithRequest(NSURLRequest(secure.url()));
    task->resume();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->asked > 0; }));
    task->cancel();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->done; }));
    delegate->answer();
    session->finishTasksAndInvalidate();
    std::lock_guard guard(signal.lock());
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, NSURLErrorCancelled);
    EXPECT_EQ(secure.requests(), 0);
}
