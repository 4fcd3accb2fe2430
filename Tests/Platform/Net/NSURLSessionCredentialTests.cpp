// A credential given for a 401 goes only to the protection space it was given for, with the
// scheme negotiated there: a redirect to another origin carries none, and Digest never turns
// into Basic. Two loopback servers (two origins) and a 302 between them.
#include "NetTestSupport.h"

#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Support/HTTPAuthentication.h"

#include <gtest/gtest.h>

namespace {

const char* kUser = "member";
const char* kPassword = "s3cret";
const char* kNonce = "0a4f113b";

// Answers every 401 with the credential of the challenging server's port, and records the
// challenges. Redirects are the delegate's to decide, or the platform's.
class CredentialDelegate final : public NSURLSessionDataDelegate {
public:
    CredentialDelegate(Signal& signal, bool decidesRedirects)
        : _signal(signal)
        , _decidesRedirects(decidesRedirects)
    {
    }
    bool URLSessionHandlesHTTPAuthentication() const override { return true; }
    bool URLSessionHandlesRedirects() const override { return _decidesRedirects; }
    void URLSessionTaskDidReceiveChallenge(
        NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler) override
    {
        std::optional<NSURLCredential> credential;
        {
            std::lock_guard guard(_signal.lock());
            challenges.push_back(challenge);
            if (auto it = passwords.find(challenge.protectionSpace.port); it != passwords.end() && challenge.previousFailureCount == 0)
                credential = NSURLCredential::credentialWithUser(kUser, it->second, NSURLCredentialPersistence::None);
        }
        completionHandler(credential ? NSURLSessionAuthChallengeUseCredential : NSURLSessionAuthChallengePerformDefaultHandling, credential);
    }
    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        _signal.notify([&] {
            failed = error.has_value();
            status = task.response() ? task.response()->statusCode() : 0;
            done = true;
        });
    }
    void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) override
    {
        _signal.notify([&] { invalidated = true; });
    }

    std::map<int, std::string> passwords; // by port
    std::vector<NSURLAuthenticationChallenge> challenges;
    bool done { false };
    bool failed { false };
    long status { 0 };
    bool invalidated { false };

private:
    Signal& _signal;
    bool _decidesRedirects;
};

// One origin: "/basic" and "/digest" ask for member's password, then send the client on with a
// 302 to the address set as next (or answer themselves when none is set); "/open" asks for
// nothing. Every Authorization header that arrives is recorded with its path.
struct Origin {
    LoopbackHTTPServer server;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> authorizations;
    std::string next;

    explicit Origin(std::string password)
    {
        auto record = [this](const httplib::Request& request) {
            std::lock_guard guard(lock);
            if (request.has_header("Authorization"))
                authorizations.emplace_back(request.path, request.get_header_value("Authorization"));
        };
        auto onward = [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard guard(lock);
            if (!next.empty())
                r.set_redirect(next, 302);
            else
                r.set_content("in", "text/plain");
            next.clear();
        };
        server.server().Get("/basic", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            if (request.get_header_value("Authorization") == basicAuthorization(kUser, password))
                return onward(request, r);
            r.status = 401;
            r.set_header("WWW-Authenticate", "Basic realm=\"members\"");
        });
        server.server().Get("/digest", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            if (digestProves(request.get_header_value("Authorization"), "GET", kUser, "members", password, kNonce))
                return onward(request, r);
            r.status = 401;
            r.set_header("WWW-Authenticate", digestChallenge("members", kNonce));
        });
        server.server().Get("/open", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            r.set_content("open", "text/plain");
        });
    }
    void reset(std::string nextURL)
    {
        server.sync();
        std::lock_guard guard(lock);
        authorizations.clear();
        next = std::move(nextURL);
    }
    std::vector<std::pair<std::string, std::string>> seen()
    {
        server.sync();
        std::lock_guard guard(lock);
        return authorizations;
    }
};

TEST(NSURLSessionCredentials, ACredentialStaysInItsProtectionSpaceWithItsScheme)
{
    Origin home("s3cret"), away("other");
    struct Case {
        const char* name;
        std::string first;   // path at home
        std::string next;    // where home sends the client once it knows it
        bool awayChallenges; // the away server asks (and is given its own password)
    };
    const Case cases[] = {
        { "Basic, then another origin", "/basic", away.server.url("/open"), false },
        { "Digest, then another origin", "/digest", away.server.url("/open"), false },
        { "Digest, then the same origin", "/digest", home.server.url("/digest"), false },
        { "Basic, then another origin that asks", "/basic", away.server.url("/basic"), true },
    };
    for (bool decides : { true, false }) {
        for (auto& c : cases) {
            std::string label = std::string(c.name) + (decides ? " (delegate decides redirects)" : " (platform follows)");
            home.reset(c.next);
            away.reset("");
            Signal signal;
            auto delegate = std::make_shared<CredentialDelegate>(signal, decides);
            delegate->passwords[home.server.port()] = kPassword;
            if (c.awayChallenges)
                delegate->passwords[away.server.port()] = "other";
            auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate, NSOperationQueue::make());
            session->dataTaskWithRequest(NSURLRequest(home.server.url(c.first)))->resume();
            ASSERT_TRUE(signal.waitUntil([&] { return delegate->done; })) << label;
            session->finishTasksAndInvalidate();
            ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; })) << label;

            std::lock_guard guard(signal.lock());
            EXPECT_FALSE(delegate->failed) << label;
            EXPECT_EQ(delegate->status, 200) << label;
            // Home got its own password, always in the scheme it asked for.
            std::string scheme = c.first == "/basic" ? "Basic " : "Digest ";
            for (auto& [path, value] : home.seen())
                EXPECT_EQ(value.rfind(scheme, 0), 0u) << label << ": " << path << " got " << value;
            // Away got nothing unless it asked, and then only its own password.
            auto awaySeen = away.seen();
            if (!c.awayChallenges) {
                EXPECT_TRUE(awaySeen.empty()) << label << ": " << (awaySeen.empty() ? "" : awaySeen[0].second);
            } else {
                ASSERT_EQ(awaySeen.size(), 1u) << label;
                EXPECT_EQ(awaySeen[0].second, basicAuthorization(kUser, "other")) << label;
                // Its challenge named its own space, with no failure carried over from home.
                ASSERT_GE(delegate->challenges.size(), 2u) << label;
                auto& last = delegate->challenges.back();
                EXPECT_EQ(last.protectionSpace.port, away.server.port()) << label;
                EXPECT_EQ(last.previousFailureCount, 0) << label;
            }
        }
    }
}

} // namespace
