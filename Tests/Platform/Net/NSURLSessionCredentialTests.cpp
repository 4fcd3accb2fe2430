// A credential given for a 401 goes only to the protection space it was given for, with the
// scheme negotiated there: a redirect to another origin carries none, and Digest never turns
// into Basic. Two loopback servers (two origins) and a 302 between them.
#include "NetTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/NSURLCredentialStorage.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Support/HTTPAuthentication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <poll.h>

namespace {

// The test servers check requests against this name too, so the delegate and the servers must go
// on sharing it.
const char* kUser = "member";
// Home is built with the same text as a literal, and KeptOrigin compares with this constant, so a
// change here has to be made in the literal as well.
const char* kPassword = "s3cret";
// A fixed nonce lets digestProves check an answer against the very value the challenge sent, with
// no state kept between the 401 and the retry.
const char* kNonce = "0a4f113b";

// Answers every 401 with the credential of the challenging server's port, and records the
// challenges. Redirects are the delegate's to decide, or the platform's.
class CredentialDelegate final : public NSURLSessionDataDelegate {
public:
    // Keeps only a reference to the signal, so the signal has to outlive the delegate. The tests
    // declare the signal first and wait for the session's invalidation before either goes out of
    // scope.
    CredentialDelegate(Signal& signal, bool decidesRedirects)
        : _signal(signal)
        , _decidesRedirects(decidesRedirects)
    {
    }
    bool URLSessionHandlesHTTPAuthentication() const override { return true; }
    bool URLSessionHandlesRedirects() const override { return _decidesRedirects; }
    // Offers a password only for a port listed in passwords and only on the first attempt. A
    // refused password therefore ends in default handling and a final 401 instead of being offered
    // again without end.
    void URLSessionTaskDidReceiveChallenge(NSURLSession&, NSURLSessionTask&,
        const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler) override
    {
        std::optional<NSURLCredential> credential;
        {
            // The test thread reads challenges and passwords under this same lock while the
            // session is running. The guard's scope ends before the completion handler is called,
            // so whatever the handler sets off can take the lock itself.
            std::lock_guard guard(_signal.lock());
            challenges.push_back(challenge);
            if (auto it = passwords.find(challenge.protectionSpace.port);
                it != passwords.end() && challenge.previousFailureCount == 0)
                credential = NSURLCredential::credentialWithUser(
                    kUser, it->second, NSURLCredentialPersistence::None);
        }
        completionHandler(credential ? NSURLSessionAuthChallengeUseCredential
                                     : NSURLSessionAuthChallengePerformDefaultHandling,
            credential);
    }
    // Turns the end of a task into plain values the test can check. A task that ended without a
    // response gives status 0, which no test takes for a success.
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        _signal.notify([&] {
            failed = error.has_value();
            status = task.response() ? task.response()->statusCode() : 0;
            done = true;
        });
    }
    // The tests wait for this after finishTasksAndInvalidate, and only then let the signal and the
    // delegate go.
    void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) override
    {
        _signal.notify([&] { invalidated = true; });
    }

    // The port is enough of a key because the servers share the loopback host and differ only in
    // port.
    std::map<int, std::string> passwords; // by port
    std::vector<NSURLAuthenticationChallenge> challenges;
    // Stays true once a task has ended, so a test that runs a second task with the same delegate
    // must set it back to false first.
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
    // Guards authorizations and next, which the request handlers and the test thread both use.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> authorizations;
    std::string next;

    // The handlers copy the password and the two helper lambdas, and those hold a pointer to this
    // object, so an Origin must stay where it was built.
    explicit Origin(std::string password)
    {
        // Takes the lock only for its own duration. The handlers call it before onward, which
        // locks the same non-recursive mutex, so the two must not be nested.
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
            // The redirect is used once. When home sends the client from "/digest" to "/digest",
            // the first proven request gets the 302 and the one after it gets "in" with status
            // 200; without this the client would be sent round in a loop.
            next.clear();
        };
        server.server().Get("/basic", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            // The whole header value is compared. A request without the header gives an empty
            // string here and so gets the 401.
            if (request.get_header_value("Authorization") == basicAuthorization(kUser, password))
                return onward(request, r);
            r.status = 401;
            r.set_header("WWW-Authenticate", "Basic realm=\"members\"");
        });
        server.server().Get("/digest", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            // The proof is computed over the method, user, realm, password and nonce, so the realm
            // and nonce given here must equal those in the challenge below.
            if (digestProves(
                    request.get_header_value("Authorization"), "GET", kUser, "members", password, kNonce))
                return onward(request, r);
            r.status = 401;
            r.set_header("WWW-Authenticate", digestChallenge("members", kNonce));
        });
        // Answers 200 whatever the request carries, so a stray Authorization header changes
        // nothing in the reply and shows up only in the recorded list.
        server.server().Get("/open", [=](const httplib::Request& request, httplib::Response& r) {
            record(request);
            r.set_content("open", "text/plain");
        });
    }
    // Prepares the server for the next run: forgets the recorded headers and sets where the next
    // accepted request is sent. An empty address makes the server answer by itself.
    void reset(std::string nextURL)
    {
        // Comes before the lock is taken because the handlers need that lock to finish.
        server.sync();
        std::lock_guard guard(lock);
        authorizations.clear();
        next = std::move(nextURL);
    }
    // Returns a copy, so the caller can walk through it without holding the lock.
    std::vector<std::pair<std::string, std::string>> seen()
    {
        server.sync();
        std::lock_guard guard(lock);
        return authorizations;
    }
};

// Runs four cases twice, once for each way of deciding redirects. Both servers live through all
// eight runs and are reset before each, while the signal, delegate and session are new every time.
TEST(NSURLSessionCredentials, ACredentialStaysInItsProtectionSpaceWithItsScheme)
{
    // The passwords differ on purpose: if home's were sent to away's "/basic", it would be refused
    // there, and the recorded value would show which one was sent.
    Origin home("s3cret"), away("other");
    struct Case {
        const char* name;
        std::string first; // path at home
        std::string next; // where home sends the client once it knows it
        bool awayChallenges; // the away server asks (and is given its own password)
    };
    // The addresses contain the ports of the running servers, so this table can only be built
    // after both origins.
    const Case cases[] = {
        { "Basic, then another origin", "/basic", away.server.url("/open"), false },
        { "Digest, then another origin", "/digest", away.server.url("/open"), false },
        { "Digest, then the same origin", "/digest", home.server.url("/digest"), false },
        { "Basic, then another origin that asks", "/basic", away.server.url("/basic"), true },
    };
    for (bool decides : { true, false }) {
        for (auto& c : cases) {
            std::string label
                = std::string(c.name) + (decides ? " (delegate decides redirects)" : " (platform follows)");
            home.reset(c.next);
            away.reset("");
            Signal signal;
            auto delegate = std::make_shared<CredentialDelegate>(signal, decides);
            // Filled in before the session exists, so no callback can be reading the map yet and
            // no lock is needed.
            delegate->passwords[home.server.port()] = kPassword;
            if (c.awayChallenges)
                delegate->passwords[away.server.port()] = "other";
            // An ephemeral configuration keeps its credentials in memory, so a password accepted
            // in one run is not stored for the next.
            auto session = NSURLSession::sessionWithConfiguration(
                NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate,
                NSOperationQueue::make());
            session->dataTaskWithRequest(NSURLRequest(home.server.url(c.first)))->resume();
            ASSERT_TRUE(signal.waitUntil([&] { return delegate->done; })) << label;
            // Lets the finished task's session close down; the wait below then makes sure the
            // delegate's last callback has come before the results are read.
            session->finishTasksAndInvalidate();
            ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; })) << label;

            std::lock_guard guard(signal.lock());
            EXPECT_FALSE(delegate->failed) << label;
            // A redirect that was not followed would leave 302 here, and an unanswered challenge
            // 401, so 200 shows that the client went the whole way.
            EXPECT_EQ(delegate->status, 200) << label;
            // Home got its own password, always in the scheme it asked for.
            std::string scheme = c.first == "/basic" ? "Basic " : "Digest ";
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The space at the end of the scheme keeps a longer scheme name from matching.
            for (auto& [path, value] : home.seen())
                EXPECT_EQ(value.rfind(scheme, 0), 0u) << label << ": " << path << " got " << value;
            // Away got nothing unless it asked, and then only its own password.
            auto awaySeen = away.seen();
            if (!c.awayChallenges) {
                EXPECT_TRUE(awaySeen.empty())
                    << label << ": " << (awaySeen.empty() ? "" : awaySeen[0].second);
            } else {
                // Only requests with an Authorization header are recorded. The first one to away
                // must come without it and get the 401, and the retry brings away's own password,
                // which makes exactly one entry. Two entries would mean that something was sent
                // before away asked.
                ASSERT_EQ(awaySeen.size(), 1u) << label;
                EXPECT_EQ(awaySeen[0].second, basicAuthorization(kUser, "other")) << label;
                // Its challenge named its own space, with no failure carried over from home.
                ASSERT_GE(delegate->challenges.size(), 2u) << label;
                // Home's challenge comes first and away's second, so the last one recorded is
                // away's.
                auto& last = delegate->challenges.back();
                EXPECT_EQ(last.protectionSpace.port, away.server.port()) << label;
                // The delegate gives a password only when this count is 0, so a count carried over
                // from home would also leave away's challenge unanswered.
                EXPECT_EQ(last.previousFailureCount, 0) << label;
            }
        }
    }
}

// A server space's scheme and any space's host compare without regard to case, in the storage and
// in a file written while the key kept their case.
TEST(NSURLCredentialStorage, ASpacesSchemeAndHostCompareWithoutRegardToCase)
{
    // Builds a space that differs from the others only in what is passed in. For a proxy the proxy
    // type is set in place of the protocol, and the first argument is ignored.
    auto space = [](const std::string& protocol, const std::string& host, bool proxy = false) {
        NSURLProtectionSpace s;
        s.host = host, s.port = 8080, s.realm = "Members";
        if (proxy)
            s.proxyType = NSURLProtectionSpaceHTTPProxy;
        else
            s.protocol = protocol;
        s.authenticationMethod = NSURLAuthenticationMethodHTTPBasic;
        return s;
    };
    struct Case {
        const char* name;
        // Three spellings of one space, so that saving, looking up and removing must each fold
        // case. If only the lookup did, the removal would miss the entry.
        NSURLProtectionSpace stored, asked, removed;
    } cases[] = {
        { "scheme", space("HTTP", "127.0.0.1"), space("http", "127.0.0.1"), space("Http", "127.0.0.1") },
        { "host", space("http", "LocalHost"), space("http", "localhost"), space("http", "LOCALHOST") },
        { "both", space("http", "localhost"), space("HTTP", "LOCALHOST"), space("Http", "Localhost") },
        { "proxy host", space("", "Proxy.Test", true), space("", "proxy.test", true),
            space("", "PROXY.TEST", true) },
    };
    auto fm = NSFileManager::defaultManager();
    std::string path
        = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".plist");
    for (const auto& k : cases) {
        // A session credential is held by the storage alone and a permanent one is also written to
        // the file, so each spelling is tried along both ways.
        for (auto persistence :
            { NSURLCredentialPersistence::ForSession, NSURLCredentialPersistence::Permanent }) {
            SCOPED_TRACE(std::string(k.name)
                + (persistence == NSURLCredentialPersistence::Permanent ? ", permanent" : ""));
            auto storage = NSURLCredentialStorage::storageWithFile(path);
            ASSERT_TRUE(storage
                            ->setDefaultCredential(
                                NSURLCredential::credentialWithUser(kUser, kPassword, persistence), k.stored)
                            .ok());
            auto found = storage->defaultCredentialForProtectionSpace(k.asked);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->password, kPassword);
            EXPECT_TRUE(storage->removeCredential(k.removed).ok());
            // Asks with the spelling used for saving, which would still find the entry if the
            // removal had gone by exact text. It also shows that the shared file holds no match
            // for the next round.
            EXPECT_FALSE(storage->defaultCredentialForProtectionSpace(k.stored));
        }
    }

    // Keys as they stand in a file: kind, scheme, host, port and realm, with the authentication
    // method added below. The capitals in them must be folded on reading, since the lookup uses
    // the small-letter form.
    struct Written {
        std::string key;
        NSURLProtectionSpace asked;
    } written[] = {
        { "server:HTTP|127.0.0.1|8080|Members|", space("http", "127.0.0.1") },
        { "server:HTTP|LocalHost|8080|Members|", space("http", "localhost") },
        { "proxy:http|Proxy.Test|8080|Members|", space("", "proxy.test", true) },
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.key);
        Value entries = Value::makeDictionary();
        // No "format" entry is set, which is what marks the file as one written by an earlier
        // release.
        entries.set(w.key + NSURLAuthenticationMethodHTTPBasic,
            Value::makeDictionary({ { "user", Value(kUser) }, { "password", Value(kPassword) } }));
        auto bytes = NSPropertyListSerialization::dataWithPropertyList(entries, NSPropertyListFormat::XML);
        ASSERT_TRUE(bytes.ok());
        ASSERT_TRUE(fm->createFileAtPath(path, *bytes).ok());
        auto found
            = NSURLCredentialStorage::storageWithFile(path)->defaultCredentialForProtectionSpace(w.asked);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->user, kUser);
    }
    (void)fm->removeItemAtPath(path);
}

// Host names fold as DNS folds them, ASCII letters only: two internationalised names that full
// case mapping would make one ("ΑΣ-b.test" lower-cases to "ας-b.test") stay two spaces, in the
// storage and in a file written before.
TEST(NSURLCredentialStorage, HostsFoldOnlyTheirASCIILetters)
{
    auto space = [](const std::string& host) {
        NSURLProtectionSpace s;
        s.host = host, s.port = 443, s.protocol = "https", s.realm = "Members";
        s.authenticationMethod = NSURLAuthenticationMethodHTTPBasic;
        return s;
    };
    // The first four pairs differ outside ASCII, so they stay apart even where full case mapping
    // would join them, as with "Straße" and "STRASSE". The last two differ only in ASCII letters:
    // "ΑΣ-B.TEST" folds to "ΑΣ-b.test" and is found.
    struct Case {
        const char *stored, *asked;
        bool found;
    } cases[] = {
        { "ας-b.test", "ΑΣ-b.test", false },
        { "ΑΣ-b.test", "ας-b.test", false },
        { "ας-b.test", "ασ-b.test", false },
        { "Straße.TEST", "STRASSE.test", false },
        { "ΑΣ-B.TEST", "ΑΣ-b.test", true },
        { "ας-B.Test", "ας-b.test", true },
    };
    auto fm = NSFileManager::defaultManager();
    std::string path
        = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".plist");
    for (const auto& c : cases) {
        for (auto persistence :
            { NSURLCredentialPersistence::ForSession, NSURLCredentialPersistence::Permanent }) {
            SCOPED_TRACE(std::string(c.stored) + " asked as " + c.asked
                + (persistence == NSURLCredentialPersistence::Permanent ? ", permanent" : ""));
            (void)fm->removeItemAtPath(path);
            // Begins with the file gone, because a permanent entry would otherwise reach the next
            // case: the first case saves "ας-b.test", and the second asks for just that name and
            // expects to find nothing.
            auto storage = NSURLCredentialStorage::storageWithFile(path);
            ASSERT_TRUE(
                storage
                    ->setDefaultCredential(
                        NSURLCredential::credentialWithUser(kUser, kPassword, persistence), space(c.stored))
                    .ok());
            EXPECT_EQ(storage->defaultCredentialForProtectionSpace(space(c.asked)).has_value(), c.found);
            if (persistence == NSURLCredentialPersistence::Permanent) {
                // A second storage on the same path knows only what the file says, so this checks
                // the written key and not the first storage's memory.
                auto reread = NSURLCredentialStorage::storageWithFile(path);
                EXPECT_EQ(reread->defaultCredentialForProtectionSpace(space(c.asked)).has_value(), c.found);
                // A file the storage writes itself carries its format number, so a host outside
                // ASCII is read back from it, unlike from the files without a number tried below.
                EXPECT_TRUE(reread->defaultCredentialForProtectionSpace(space(c.stored)));
            }
        }
    }
    // Files of earlier releases: one kept the host as given, the previous one folded it fully, so
    // "ας-b.test" may have been written for "ΑΣ-b.test". A key whose host is not all ASCII is
    // not trusted (the member is asked again); an ASCII host reads as before.
    struct Earlier {
        const char* host;
        NSURLProtectionSpace asked;
        bool found;
    } earlier[] = {
        { "ας-b.test", space("ας-b.test"), false },
        { "ας-b.test", space("ΑΣ-b.test"), false },
        { "ΑΣ-B.Test", space("ΑΣ-b.test"), false },
        { "Plain-B.Test", space("plain-b.test"), true },
    };
    for (const auto& e : earlier) {
        SCOPED_TRACE(std::string("earlier file, ") + e.host + " asked as " + e.asked.host);
        Value entries = Value::makeDictionary();
        // Written by hand without a "format" entry. The first row asks for exactly the host in the
        // key and still expects nothing, so it is the missing format together with the non-ASCII
        // host that decides, not a mismatch of names.
        entries.set(
            std::string("server:https|") + e.host + "|443|Members|" + NSURLAuthenticationMethodHTTPBasic,
            Value::makeDictionary({ { "user", Value(kUser) }, { "password", Value(kPassword) } }));
        auto bytes = NSPropertyListSerialization::dataWithPropertyList(entries, NSPropertyListFormat::XML);
        ASSERT_TRUE(bytes.ok());
        (void)fm->removeItemAtPath(path);
        ASSERT_TRUE(fm->createFileAtPath(path, *bytes).ok());
        auto written = NSURLCredentialStorage::storageWithFile(path);
        EXPECT_EQ(written->defaultCredentialForProtectionSpace(e.asked).has_value(), e.found);
    }
    (void)fm->removeItemAtPath(path);
}

// A file the storage cannot take as its own is never lost: a later release's format is neither
// read nor rewritten, entries that are not credentials are kept as they are and never read as
// ones, and a damaged file is moved aside before a new one is written. Each is told in a log line.
TEST(NSURLCredentialStorage, FilesOfALaterFormatOrDamagedOnesAreKeptAndOtherEntriesLeftAlone)
{
    NSURLProtectionSpace asked;
    asked.host = "members.test", asked.port = 443, asked.protocol = "https", asked.realm = "Members";
    asked.authenticationMethod = NSURLAuthenticationMethodHTTPBasic;
    // Differs from asked only in its host. It must find nothing at first, and later serves as the
    // space for the newly saved credentials.
    NSURLProtectionSpace other = asked;
    other.host = "other.test";
    std::string key = "server:https|members.test|443|Members|" + std::string(NSURLAuthenticationMethodHTTPBasic);
    auto credential = [](const char* user, const char* password) {
        return Value::makeDictionary({ { "user", Value(user) }, { "password", Value(password) } });
    };
    // Uses EXPECT and returns empty data on failure, since the ASSERT macros can only be used in
    // functions that return void.
    auto plist = [](const Value& entries) {
        auto bytes = NSPropertyListSerialization::dataWithPropertyList(entries, NSPropertyListFormat::XML);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? *bytes : Data();
    };
    // Three ways of not being a credential: a dictionary under an unrelated key, a plain string,
    // and an entry whose key is well formed but which has a user and no password.
    Value notCredentials = Value::makeDictionary({ { "preferences", Value::makeDictionary({ { "theme", Value("dark") } }) },
        { "lastSync", Value("2026-12-01") },
        { "server:https|half.test|443|Members|" + std::string(NSURLAuthenticationMethodHTTPBasic),
            Value::makeDictionary({ { "user", Value("no password") } }) } });
    // Takes the entries by value, so each case gets its own copy to add to. A missing Value as
    // format leaves the key out, which makes an earlier release's file.
    auto withEntries = [&](Value entries, Value format) {
        for (auto& [k, v] : *notCredentials.dictionary())
            entries.set(std::string(k), v);
        if (!format.isMissing())
            entries.set("format", format);
        return entries;
    };
    // The format is matched by type as well as by value: the number 2 is read and rewritten, while
    // the string "2" is treated like the unknown number 3. In both of those the file must stay
    // byte for byte as it was.
    struct Case {
        const char* name;
        Data bytes;
        bool readsCredential; // the member's credential is found
        bool rewritten; // a permanent credential saved afterwards writes the file
        bool movedAside;
        const char* logged; // part of the log line, or null for none
    } cases[] = {
        { "a later release's format", plist(withEntries(Value::makeDictionary({ { key, credential(kUser, kPassword) } }), Value(3))),
            false, false, false, "format this release does not know" },
        { "a format that is no number", plist(withEntries(Value::makeDictionary({ { key, credential(kUser, kPassword) } }), Value("2"))),
            false, false, false, "format this release does not know" },
        { "this release's format", plist(withEntries(Value::makeDictionary({ { key, credential(kUser, kPassword) } }), Value(2))),
            true, true, false, nullptr },
        { "an earlier release's file", plist(withEntries(Value::makeDictionary({ { key, credential(kUser, kPassword) } }), Value())),
            true, true, false, nullptr },
        { "a damaged file", Data::fromString("<?xml version=\"1.0\"?><plist><dict><key>server:"), false, true, true,
            "is damaged" },
        { "a list at the top", plist(Value::makeArray({ Value("server:") })), false, true, true, "is damaged" },
    };
    auto fm = NSFileManager::defaultManager();
    std::vector<std::string> lines;
    std::mutex linesLock;
    // The hook takes the lock because a log line may come from a thread other than the test's.
    NSLogSetCaptureHook([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so a file moved aside in one case cannot be taken for that
        // of another, and removing the folder clears up both.
        std::string folder = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
        ASSERT_TRUE(fm->createDirectoryAtPath(folder, true).ok());
        std::string path = stringByAppendingPathComponent(folder, "URLCredentials.plist");
        ASSERT_TRUE(fm->createFileAtPath(path, c.bytes).ok());
        {
            std::lock_guard guard(linesLock);
            lines.clear();
        }
        auto storage = NSURLCredentialStorage::storageWithFile(path);
        auto found = storage->defaultCredentialForProtectionSpace(asked);
        EXPECT_EQ(found.has_value(), c.readsCredential);
        if (found) {
            EXPECT_EQ(found->password, kPassword);
        }
        EXPECT_FALSE(storage->defaultCredentialForProtectionSpace(other));
        {
            std::lock_guard guard(linesLock);
            // A line counts only if it has both the expected words and the path, so that the log
            // says which file is meant. For a case with no expected words this gives false, and
            // the list must then be empty as well.
            bool told = std::any_of(lines.begin(), lines.end(),
                [&](auto& line) { return c.logged && line.find(c.logged) != std::string::npos && line.find(path) != std::string::npos; });
            EXPECT_EQ(told, c.logged != nullptr);
            if (!c.logged) {
                EXPECT_TRUE(lines.empty());
            }
        }
        // Session credentials never touch the file; a permanent one writes it when it may.
        EXPECT_TRUE(storage->setDefaultCredential(NSURLCredential::credentialWithUser("s", "t"), other).ok());
        auto saved = storage->setDefaultCredential(
            NSURLCredential::credentialWithUser("new", "pw", NSURLCredentialPersistence::Permanent), other);
        // Where the file may not be rewritten, the save has to report failure instead of seeming
        // to have stored the credential.
        EXPECT_EQ(saved.ok(), c.rewritten);
        auto now = dataWithContentsOfFile(path);
        ASSERT_TRUE(now.ok());
        if (!c.rewritten) {
            EXPECT_EQ(*now, c.bytes) << "never rewritten";
        } else {
            auto written = NSPropertyListSerialization::propertyListWithData(*now);
            ASSERT_TRUE(written.ok());
            // The file is written in the current format whatever it was before, so an earlier
            // release's file gains the number 2 here.
            EXPECT_EQ((*written)["format"], Value(2));
            EXPECT_EQ((*written)["server:https|other.test|443|Members|" + std::string(NSURLAuthenticationMethodHTTPBasic)],
                credential("new", "pw"));
            // Entries that are no credentials stay as they were; none is read as one.
            bool keptOthers = !c.movedAside;
            // After a damaged file was moved aside the new one starts empty, so looking up these
            // keys gives a missing Value. In the other rewritten cases each entry must equal the
            // one put in.
            for (auto& [k, v] : *notCredentials.dictionary())
                EXPECT_EQ((*written)[std::string(k)], keptOthers ? v : Value()) << std::string(k);
            auto reread = NSURLCredentialStorage::storageWithFile(path);
            EXPECT_TRUE(reread->defaultCredentialForProtectionSpace(other));
            // The member's credential must outlive the rewrite when it could be read before, and
            // must not appear when it could not.
            EXPECT_EQ(reread->defaultCredentialForProtectionSpace(asked).has_value(), c.readsCredential);
        }
        auto aside = dataWithContentsOfFile(path + ".corrupt");
        // Checked for all cases, so that a file which is merely in an unknown format is not moved
        // aside either.
        EXPECT_EQ(aside.ok(), c.movedAside);
        if (aside.ok()) {
            EXPECT_EQ(*aside, c.bytes) << "the damaged file is kept whole";
        }
        (void)fm->removeItemAtPath(folder);
    }
    // The hook refers to the local list and its lock, so it is taken out before they go out of
    // scope.
    NSLogSetCaptureHook(nullptr);
}

// One server that keeps its connections: records every request (head and body) and answers
// "/auth" with a 401 until it carries member's password; anything else with "ok".
struct KeptOrigin {
    struct Seen {
        std::string head;
        std::string body;
    };
    // Guards requests and connections, which the connection handlers write and the test reads.
    std::mutex lock;
    std::vector<Seen> requests;
    int connections { 0 };
    // Atomic because the handlers look at it while waiting, without taking the lock.
    std::atomic<bool> stopping { false };
    // Declared last, so it is built after and destroyed before the members that serve uses.
    RawLoopbackServer server { [this](int fd) { serve(fd); } };

    // Runs before any member is destroyed, so a handler waiting on an idle connection sees the
    // flag after at most one 50 ms poll and returns.
    ~KeptOrigin() { stopping = true; }
    std::vector<Seen> seen()
    {
        std::lock_guard guard(lock);
        return requests;
    }

private:
    // Reads exactly `length` bytes, giving up when the test ends.
    bool readExactly(int fd, std::string& into, size_t length)
    {
        // The length is the total size wanted, counting what the string already holds: head.size()
        // + 1 reads one more byte, and a length of 0 succeeds at once without touching the socket.
        while (into.size() < length) {
            pollfd probe { fd, POLLIN, 0 };
            // A result of 0 means that 50 ms passed with nothing to read. The wait is cut up like
            // this because a kept connection may stay silent until the test ends.
            if (::poll(&probe, 1, 50) == 0) {
                if (stopping)
                    return false;
                continue;
            }
            char c;
            // One byte at a time, so that reading a head never swallows the start of its body or
            // of the next request. A closed connection reads as 0 bytes and ends the handler.
            if (::read(fd, &c, 1) != 1)
                return false;
            into.push_back(c);
        }
        return true;
    }
    // Handles one connection from start to end, answering request after request until the client
    // closes it or the test stops. Counting at the start lets the test tell a reused connection
    // from a second one.
    void serve(int fd)
    {
        {
            std::lock_guard guard(lock);
            ++connections;
        }
        for (;;) {
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos)
                if (!readExactly(fd, head, head.size() + 1))
                    return;
            size_t length = 0;
            // 16 is the length of "Content-Length: ", so the number is read from just behind it:
            // "Content-Length: 10" gives 10 for "first-body". Without the header the length stays
            // 0 and no body is read.
            if (auto at = head.find("Content-Length: "); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
            std::string body;
            if (!readExactly(fd, body, length))
                return;
            // The spaces and "HTTP/" tie the match to the request line, so a longer path or a
            // header that mentions "/auth" does not count.
            bool auth = head.find(" /auth HTTP/") != std::string::npos;
            bool allowed = !auth
                || head.find("Authorization: " + basicAuthorization(kUser, kPassword) + "\r\n")
                    != std::string::npos;
            {
                // Recorded before the reply goes out, so that by the time the client has its
                // answer the request is already in the list.
                std::lock_guard guard(lock);
                requests.push_back({ head, body });
            }
            // The lengths keep the connection usable, since they tell the client where a reply
            // ends. A HEAD reply states a length of 2 but sends no body; an "ok" there would be
            // taken for the start of the next reply.
            std::string reply = allowed ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n")
                    + (head.rfind("HEAD ", 0) == 0 ? "" : "ok")
                                        : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
                                          "realm=\"members\"\r\nContent-Length: 0\r\n\r\n";
            if (::write(fd, reply.data(), reply.size()) != ssize_t(reply.size()))
                return;
        }
    }
};

// Transfers reuse the loading thread's easy handles and the kept connection: nothing of one
// request (method, body, headers, credential) may go out with the next.
TEST(NSURLSessionCredentials, TheNextRequestOnAKeptConnectionCarriesNothingOfThePrevious)
{
    struct Step {
        std::string method;
        std::string path;
        std::string body; // none when empty
        std::string header; // "X-Name" sent with the value "on"
    };
    // Both steps run in one session against one server, and their header names differ, so anything
    // left over from the first can be seen in the second.
    struct Case {
        const char* name;
        Step first, second;
    };
    const Case cases[] = {
        { "POST with a body and a credential, then a plain GET", { "POST", "/auth", "first-body", "X-First" },
            { "GET", "/open", "", "X-Second" } },
        { "PUT with a body, then a GET with a credential", { "PUT", "/open", "put-body", "X-First" },
            { "GET", "/auth", "", "X-Second" } },
        { "GET with a credential, then a POST with a body", { "GET", "/auth", "", "X-First" },
            { "POST", "/open", "post-body", "X-Second" } },
        { "DELETE, then HEAD", { "DELETE", "/open", "", "X-First" }, { "HEAD", "/open", "", "X-Second" } },
    };
    for (auto& c : cases) {
        // A new server for every case, so the connection count and the request list start from
        // nothing.
        KeptOrigin origin;
        Signal signal;
        auto delegate = std::make_shared<CredentialDelegate>(signal, false);
        auto session = NSURLSession::sessionWithConfiguration(
            NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate, NSOperationQueue::make());
        for (const Step* step : { &c.first, &c.second }) {
            {
                std::lock_guard guard(signal.lock());
                delegate->passwords[origin.server.port()] = kPassword;
                // Without this the wait in the second step would end at once on the first step's
                // result, before the second request was answered.
                delegate->done = false;
            }
            NSURLRequest request(origin.server.url(step->path));
            request.setHTTPMethod(step->method);
            if (!step->body.empty())
                request.setHTTPBody(Data::fromString(step->body));
            request.setValueForHTTPHeaderField("on", step->header);
            session->dataTaskWithRequest(request)->resume();
            ASSERT_TRUE(signal.waitUntil([&] { return delegate->done; })) << c.name;
            std::lock_guard guard(signal.lock());
            EXPECT_FALSE(delegate->failed) << c.name;
            EXPECT_EQ(delegate->status, 200) << c.name;
        }
        session->finishTasksAndInvalidate();
        ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; })) << c.name;

        auto seen = origin.seen();
        {
            std::lock_guard guard(origin.lock);
            // The checks below mean something only if both steps went over the same connection, so
            // a second one fails the test.
            EXPECT_EQ(origin.connections, 1) << c.name;
        }
        // The second step's requests are the last one (or two, after a 401).
        size_t secondRequests = c.second.path == "/auth" ? 2 : 1;
        // The extra one stands for the first step, which takes one request or two depending on its
        // own path, so the total is only given a lower bound.
        ASSERT_GE(seen.size(), secondRequests + 1) << c.name;
        // Counts from the end. For the PUT followed by a GET of "/auth" there are three requests,
        // and this looks at indexes 1 and 2: the GET that gets the 401 and its retry.
        for (size_t i = seen.size() - secondRequests; i < seen.size(); ++i) {
            const auto& [head, body] = seen[i];
            std::string label = std::string(c.name) + ": " + head;
            EXPECT_EQ(head.rfind(c.second.method + " " + c.second.path + " HTTP/1.1\r\n", 0), 0u) << label;
            EXPECT_EQ(body, c.second.body) << label;
            // A length header on a request without a body would be left over from the step before,
            // and a missing one would mean that the second step's own body was not announced.
            EXPECT_EQ(head.find("Content-Length:") != std::string::npos, !c.second.body.empty()) << label;
            EXPECT_NE(head.find(c.second.header + ": on\r\n"), std::string::npos) << label;
            EXPECT_EQ(head.find(c.first.header + ":"), std::string::npos) << label;
            // Only the retry after the 401 may carry the credential. In the first case the GET of
            // "/open" follows an accepted credential on the same connection and must still go out
            // without one.
            bool credentialDue = c.second.path == "/auth" && i == seen.size() - 1;
            EXPECT_EQ(head.find("Authorization:") != std::string::npos, credentialDue) << label;
        }
    }
}

} // namespace
