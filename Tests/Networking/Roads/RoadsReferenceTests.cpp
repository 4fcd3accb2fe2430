// Every HTTP road of the system (the roads' table) beside libcurl on the same loopback servers.
// Certificates: a chain of each kind the test authority makes, then chains made
// from seeded choices (keys weak and strong, SHA-1, constraints, usages, validity, names with
// wildcards, IDN labels and addresses), and whether each road gets an answer is libcurl's
// verdict (libcurl trusting the test roots only). Redirects: each status to the same origin and
// across port, host and scheme, with credential headers and a custom one, and the headers that
// reach the target are the ones libcurl's would, read off the target server's record; then
// seeded methods, statuses and target schemes, where the method and body that reach the target
// and the failure for a scheme other than http and https are libcurl's too.
// TARVO_TRUST_SEEDS and TARVO_REDIRECT_SEEDS set how many seeded chains and redirects.
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/SecTrust.h"
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/SeededChains.h"
#include "Tests/Support/TestCertificates.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

TestCertificates& authority()
{
    static auto* ca = [] {
        auto* made = new TestCertificates;
        SecTrust::addTrustedAnchorCertificate(made->rootPEM);
        CFHTTPReadStream::addTrustedAnchorCertificate(made->rootPEM);
        CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
        NSURLSession::setHostOverride("localhost", "127.0.0.1");
        std::atexit([] { authority().removeFiles(); });
        return made;
    }();
    return *ca;
}

// libcurl as a careful client uses it: verifying against the given roots only (the test
// authority's by default), following redirects when asked, a body as POST fields under the
// call's method. A scheme it does not speak fails as the URL loading roads fail.
Outcome curlFetch(const Call& call, bool follow, const std::vector<std::string>& resolve = {},
    const std::string& roots = authority().rootPath)
{
    CURL* easy = curl_easy_init();
    curl_slist* list = nullptr;
    for (auto& [name, value] : call.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    curl_slist* resolved = nullptr;
    for (auto& entry : resolve)
        resolved = curl_slist_append(resolved, entry.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved);
    curl_easy_setopt(easy, CURLOPT_CAINFO, roots.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
    if (call.method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (call.method != "GET" || !call.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(call.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, call.body.c_str());
        if (call.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    Outcome answer;
    CURLcode code = curl_easy_perform(easy);
    answer.answered = code == CURLE_OK;
    answer.code = code == CURLE_OK           ? 0
        : code == CURLE_UNSUPPORTED_PROTOCOL ? long(NSURLErrorUnsupportedURL)
                                             : -1L;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    curl_slist_free_all(resolved);
    return answer;
}

// libcurl's answers to the calls, fetched side by side.
std::vector<Outcome> curlFetchAll(const std::vector<Call>& calls, bool follow,
    const std::vector<std::string>& resolve = {}, const std::string& roots = authority().rootPath)
{
    std::vector<Outcome> answers(calls.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = curlFetch(calls[i], follow, resolve, roots); });
    for (auto& thread : threads)
        thread.join();
    return answers;
}

// What one request brought to a server.
struct Seen {
    std::string method;
    std::string body;
    httplib::Headers headers;
};

// An HTTP or HTTPS server on 127.0.0.1 that records every request by path, whatever its method.
class RecordingServer {
public:
    RecordingServer()
        : _server(std::make_unique<httplib::Server>())
    {
        setUp();
    }
    // At the TLS layer's security level 0 the server takes any chain the clients are to judge.
    RecordingServer(const std::string& chain, const std::string& key, bool anyChain = false)
        : _server(anyChain ? std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
            SSL_CTX_set_security_level(&context, 0);
            return SSL_CTX_use_certificate_chain_file(&context, chain.c_str()) == 1
                && SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) == 1;
        })
                           : std::make_unique<httplib::SSLServer>(chain.c_str(), key.c_str()))
    {
        _secure = true;
        setUp();
    }
    explicit RecordingServer(const SeededChain& chain)
        : _server(std::make_unique<httplib::SSLServer>(
            [&chain](SSL_CTX& context) { return chain.serveFrom(context); }))
    {
        _secure = true;
        setUp();
    }
    ~RecordingServer()
    {
        _server->stop();
        _thread.join();
    }
    std::string origin(const std::string& host = "127.0.0.1") const
    {
        return std::string(_secure ? "https://" : "http://") + host + ":" + std::to_string(_port);
    }
    int port() const { return _port; }
    std::optional<Seen> seen(const std::string& path)
    {
        std::lock_guard guard(_lock);
        auto found = _seen.find(path);
        return found == _seen.end() ? std::nullopt : std::optional(found->second);
    }
    // /r/<status>/<place>/<id> sends to /echo/<id> at origins[place]. The route itself is there
    // from the start: the server's thread reads its routes unlocked.
    void redirectTo(std::vector<std::string> origins)
    {
        std::lock_guard guard(_lock);
        _redirectOrigins = std::move(origins);
    }

private:
    void setUp()
    {
        // Clients with many fetches under way may each take a while between two reads: a
        // server that gave up after its usual five seconds would fail them for no fault of theirs.
        _server->set_read_timeout(std::chrono::seconds(hangGuard));
        _server->set_write_timeout(std::chrono::seconds(hangGuard));
        // Every answer closes its connection, so the keep-alive wait is only the wait for a
        // connection's first request: a client starting a burst of fetches, TLS handshakes among
        // them, on a loaded machine sent some of theirs after the usual five seconds, and got an
        // empty reply.
        _server->set_keep_alive_timeout(time_t(hangGuardSeconds));
        // A connection a client keeps for later holds a worker until the keep-alive wait ends:
        // with the usual eight, a table of fetches under way at once queued behind idle ones
        // until some outlived their timeout on a loaded machine.
        _server->new_task_queue = [] { return new httplib::ThreadPool(96); };
        _server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard guard(_lock);
            _seen[request.path] = { request.method, {}, request.headers };
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The body is read after the pre-routing handler has run.
                std::lock_guard guard(_lock);
                _seen[request.path].body = request.body;
            }
            if (request.path.starts_with("/r/")) {
                std::string origin;
                {
                    std::lock_guard guard(_lock);
                    origin = _redirectOrigins.at(std::stoul(request.matches[2]));
                }
                response.set_redirect(
                    origin + "/echo/" + request.matches[3].str(), std::stoi(request.matches[1]));
                return;
            }
            response.set_content(request.path == "/" ? "ok" : "echo", "text/plain");
        };
        for (const char* pattern : { "/", R"(/echo/.*)", R"(/r/(\d+)/(\d+)/(.+))" }) {
            _server->Get(pattern, answer);
            _server->Post(pattern, answer);
            _server->Put(pattern, answer);
            _server->Patch(pattern, answer);
            _server->Delete(pattern, answer);
        }
        _server->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
            response.set_header("Connection", "close");
        });
        _port = _server->bind_to_any_port("127.0.0.1");
        widenListenBacklog(*_server);
        _thread = std::thread([this] { _server->listen_after_bind(); });
        while (!_server->is_running())
            std::this_thread::yield();
    }
    std::unique_ptr<httplib::Server> _server;
    bool _secure { false };
    int _port { 0 };
    std::thread _thread;
    std::mutex _lock;
    std::map<std::string, Seen> _seen;
    std::vector<std::string> _redirectOrigins;
};

int seedCount(const char* variable, int otherwise)
{
    const char* text = std::getenv(variable);
    int seeds = text ? std::atoi(text) : 0;
    return seeds > 0 ? seeds : otherwise;
}

// A file that lives as long as the object.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& text)
        : _path((std::filesystem::temp_directory_path()
            / ("tarvo-roots-" + std::to_string(std::random_device {}()) + ".pem"))
                    .string())
    {
        std::ofstream(_path) << text;
    }
    ~TemporaryFile() { std::filesystem::remove(_path); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace

// Each kind of chain the test authority makes, served by its own server: every road gets an
// answer exactly when libcurl does.
TEST(RoadsReference, CertificatesAsLibcurlJudgesThem)
{
    auto& ca = authority();
    CFHTTPReadStream::setHostOverride("www.loopback.test", "127.0.0.1");
    NSURLSession::setHostOverride("www.loopback.test", "127.0.0.1");
    struct Kind {
        const char* name;
        std::string chain, key;
        std::string host { "127.0.0.1" };
    } kinds[] = {
        { "good", ca.leafChainPath, ca.leafKeyPath },
        { "expired", ca.expiredChainPath, ca.expiredKeyPath },
        { "not yet valid", ca.notYetValidChainPath, ca.notYetValidKeyPath },
        { "wrong host", ca.wrongHostChainPath, ca.wrongHostKeyPath },
        { "self-signed", ca.selfSignedPath, ca.selfSignedKeyPath },
        { "untrusted root", ca.untrustedChainPath, ca.untrustedKeyPath },
        { "issued by a leaf", ca.underLeafChainPath, ca.underLeafKeyPath },
        { "client authentication only", ca.clientOnlyChainPath, ca.clientOnlyKeyPath },
        { "under an e-mail sub-CA", ca.underEmailCAChainPath, ca.underEmailCAKeyPath },
        { "768-bit RSA key", ca.weakKeyChainPath, ca.weakKeyKeyPath },
        { "signed with SHA-1", ca.sha1SignedChainPath, ca.sha1SignedKeyPath },
        { "partial wildcard", ca.partialWildcardChainPath, ca.partialWildcardKeyPath, "www.loopback.test" },
        { "whole-label wildcard", ca.wildcardChainPath, ca.wildcardKeyPath, "www.loopback.test" },
    };
    int answeredByCurl = 0;
    for (auto& kind : kinds) {
        RecordingServer server(kind.chain, kind.key, true);
        Call call(server.origin(kind.host) + "/");
        Outcome reference
            = curlFetch(call, false, { kind.host + ":" + std::to_string(server.port()) + ":127.0.0.1" });
        answeredByCurl += reference.answered;
        for (auto& road : roads()) {
            Outcome answer = runCalls(road, { call }).front();
            EXPECT_EQ(answer.answered, reference.answered) << road.name << ", " << kind.name;
            if (answer.answered && reference.answered) {
                EXPECT_EQ(answer.status, reference.status) << road.name << ", " << kind.name;
            }
        }
    }
    EXPECT_EQ(answeredByCurl, 2); // the good chain and the whole-label wildcard
}

// Chains made from seeded choices, each served for the host it was made for (every name reaches
// 127.0.0.1): every road gets an answer exactly when libcurl does, trusting the seeds' roots.
TEST(RoadsReference, SeededChainsAsLibcurlJudgesThem)
{
    const std::vector<std::string> hosts { "127.0.0.1", "localhost", "www.example.test", "a.b.example.test",
        "xn--bcher-kva.example.test" };
    authority();
    for (auto& host : hosts) {
        CFHTTPReadStream::setHostOverride(host, "127.0.0.1");
        NSURLSession::setHostOverride(host, "127.0.0.1");
    }
    std::vector<std::unique_ptr<SeededChain>> chains;
    std::vector<std::unique_ptr<RecordingServer>> servers;
    std::vector<Call> calls;
    std::vector<std::string> resolve;
    std::string roots;
    for (int seed = 1; seed <= seedCount("TARVO_TRUST_SEEDS", 24); ++seed) {
        auto& chain = *chains.emplace_back(std::make_unique<SeededChain>(unsigned(seed), hosts));
        std::string root = chain.rootPEM();
        SecTrust::addTrustedAnchorCertificate(root);
        CFHTTPReadStream::addTrustedAnchorCertificate(root);
        roots += root;
        auto& server = *servers.emplace_back(std::make_unique<RecordingServer>(chain));
        calls.emplace_back(server.origin(chain.host()) + "/");
        resolve.push_back(chain.host() + ":" + std::to_string(server.port()) + ":127.0.0.1");
    }
    TemporaryFile rootsFile(roots);
    std::vector<Outcome> reference = curlFetchAll(calls, false, resolve, rootsFile.path());
    for (auto& road : roads()) {
        std::vector<Outcome> answers = runCalls(road, calls);
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(answers[i].answered, reference[i].answered)
                << road.name << " (error " << answers[i].code << "), " << chains[i]->description();
            if (answers[i].answered && reference[i].answered) {
                EXPECT_EQ(answers[i].status, reference[i].status)
                    << road.name << ", " << chains[i]->description();
            }
        }
    }
    // Both verdicts come up, so the rows compare something.
    auto answeredByCurl
        = std::count_if(reference.begin(), reference.end(), [](const Outcome& a) { return a.answered; });
    EXPECT_GT(answeredByCurl, 0);
    EXPECT_LT(answeredByCurl, long(chains.size()));
}

// A GET answered by 301, 302, 303, 307 or 308 to the same origin, another port, another host,
// from http to https and from https to http, carrying a cookie, credentials and a custom header.
// Every road follows as libcurl does, and the target sees the headers libcurl's target sees,
// with rules of our own: Proxy-Authorization never crosses an origin either, and the request
// engine keeps only User-Agent and Accept after a 301, 302 or 303, sends only its own cookies
// after a 307, gives Proxy-Authorization to a proxy only, and does not follow a 308.
TEST(RoadsReference, RedirectsCarryTheHeadersLibcurlsCarry)
{
    auto& ca = authority();
    RecordingServer plain, other;
    RecordingServer secure(ca.leafChainPath, ca.leafKeyPath);
    struct Place {
        const char* name;
        std::string origin;
    };
    const std::vector<Place> places {
        { "http", plain.origin() },
        { "another port", other.origin() },
        { "another host", plain.origin("localhost") },
        { "https", secure.origin() },
    };
    auto serverOf = [&](size_t place) -> RecordingServer& {
        return place == 1 ? other : place == 3 ? secure : plain;
    };
    std::vector<std::string> origins;
    for (const Place& place : places)
        origins.push_back(place.origin);
    for (RecordingServer* server : { &plain, &other, &secure })
        server->redirectTo(origins);
    const Headers headers { { "Cookie", "u=S" }, { "Authorization", "Bearer t0ken" },
        { "Proxy-Authorization", "Basic cDpx" }, { "X-Trace", "kept" } };
    const std::pair<size_t, size_t> moves[] = { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 3, 3 }, { 3, 0 } };
    const std::vector<std::string> resolve { "localhost:" + std::to_string(plain.port()) + ":127.0.0.1" };
    int id = 0;
    int crossedByCurl = 0;
    for (int status : { 301, 302, 303, 307, 308 }) {
        for (auto [from, to] : moves) {
            bool crosses = places[from].origin != places[to].origin;
            std::string what
                = std::to_string(status) + " from " + places[from].name + " to " + places[to].name;
            auto start = [&](const std::string& tag) {
                return places[from].origin + "/r/" + std::to_string(status) + "/" + std::to_string(to) + "/"
                    + tag;
            };
            std::string curlTag = "curl-" + std::to_string(++id);
            Outcome reference = curlFetch(Call(start(curlTag), headers), true, resolve);
            auto curlSeen = serverOf(to).seen("/echo/" + curlTag);
            ASSERT_TRUE(reference.answered && curlSeen) << what;
            for (auto& [name, value] : headers)
                crossedByCurl += crosses && curlSeen->headers.count(name);
            for (auto& road : roads()) {
                std::string tag = "road-" + std::to_string(++id);
                Outcome answer = runCalls(road, { Call(start(tag), headers) }).front();
                auto seen = serverOf(to).seen("/echo/" + tag);
                if (road.requestEngine && status == 308) {
                    EXPECT_FALSE(seen) << road.name << ", " << what;
                    EXPECT_EQ(answer.status, 308) << road.name << ", " << what;
                    continue;
                }
                ASSERT_TRUE(seen) << road.name << ", " << what;
                EXPECT_EQ(answer.status, reference.status) << road.name << ", " << what;
                for (auto& [name, value] : headers) {
                    bool expected = curlSeen->headers.count(name) != 0;
                    if (name == "Proxy-Authorization" && crosses)
                        expected = false;
                    // The engine builds its Cookie header anew for every hop, from its cookies,
                    // and gives Proxy-Authorization to a proxy only.
                    if (road.requestEngine
                        && (status != 307 || name == "Cookie" || name == "Proxy-Authorization"))
                        expected = false;
                    EXPECT_EQ(seen->headers.count(name) != 0, expected)
                        << road.name << ", " << what << ": " << name;
                    if (seen->headers.count(name) && expected) {
                        EXPECT_EQ(seen->headers.find(name)->second, value)
                            << road.name << ", " << what << ": " << name;
                    }
                }
            }
        }
    }
    // libcurl itself carries the custom header (and Proxy-Authorization) across, so the rows
    // above compare something on both sides.
    EXPECT_GT(crossedByCurl, 0);
}

namespace {

// What a redirect brings to its target, as the platform's rule has it: a 303 (but for HEAD) and a
// POST's 301 or 302 go on as a GET without the body, the rest keep method and body. The engine's
// own rule: only a 307 keeps them, and it leaves a 308 as its answer. libcurl keeps the name of a
// method it was given to send (PUT, PATCH, DELETE) on every hop, with or without the body, which
// is no road's rule: for those the rule is the reference; for GET, HEAD and POST it is checked to be
// libcurl's.
struct Hop {
    bool follows { true };
    std::string method, body;
};

Hop hopAfter(const Call& call, int status, bool requestEngine)
{
    if (requestEngine) {
        if (status == 308)
            return { false, {}, {} };
        if (status != 307)
            return { true, "GET", {} };
        return { true, call.method, call.body };
    }
    if ((status == 303 && call.method != "HEAD")
        || ((status == 301 || status == 302) && call.method == "POST"))
        return { true, "GET", {} };
    return { true, call.method, call.body };
}

} // namespace

// Seeded redirects: a method (with a body where it takes one), a status and now and then a
// target of another scheme, which points at the plain server so that a road following it as
// HTTP shows. Every road ends as libcurl does: answered with the target's status, or for a scheme
// other than http and https refused with the URL loading code for an unsupported URL and nothing
// sent; and what reaches the target is the hop's rule above.
TEST(RoadsReference, SeededRedirectsEndAsLibcurlsDo)
{
    auto& ca = authority();
    RecordingServer plain, other;
    RecordingServer secure(ca.leafChainPath, ca.leafKeyPath);
    const std::string plainHost = "127.0.0.1:" + std::to_string(plain.port());
    struct Place {
        const char* name;
        std::string origin;
        RecordingServer* server;
        bool http;
    };
    const std::vector<Place> places {
        { "http", plain.origin(), &plain, true },
        { "another port", other.origin(), &other, true },
        { "https", secure.origin(), &secure, true },
        { "capital scheme", "HTTP://" + plainHost, &plain, true },
        { "ftp", "ftp://" + plainHost, &plain, false },
        { "gopher", "gopher://" + plainHost, &plain, false },
        { "file", "file://", &plain, false },
    };
    std::vector<std::string> origins;
    for (const Place& place : places)
        origins.push_back(place.origin);
    for (RecordingServer* server : { &plain, &other, &secure })
        server->redirectTo(origins);
    const char* methods[] = { "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE" };
    const int statuses[] = { 301, 302, 303, 307, 308 };
    struct Case {
        Call call;
        int status;
        size_t to;
        std::string what;
    };
    std::mt19937 random { 89 };
    std::vector<Case> cases;
    for (int round = 0; round < seedCount("TARVO_REDIRECT_SEEDS", 30); ++round) {
        std::string method = methods[random() % std::size(methods)];
        int status = statuses[random() % std::size(statuses)];
        size_t from = random() % 3;
        size_t to = random() % 3 == 0 ? 3 + random() % 4 : random() % 3;
        std::string body = method == "GET" || method == "HEAD" || method == "DELETE"
            ? std::string()
            : "payload=" + std::to_string(random() % 100000);
        std::string url
            = places[from].origin + "/r/" + std::to_string(status) + "/" + std::to_string(to) + "/";
        cases.push_back({ Call(url, {}, method, body), status, to,
            method + " " + std::to_string(status) + " from " + places[from].name + " to "
                + places[to].name });
    }
    auto tagged = [&](const std::string& tag) {
        std::vector<Call> calls;
        for (size_t i = 0; i < cases.size(); ++i) {
            calls.push_back(cases[i].call);
            calls.back().url += tag + "-" + std::to_string(i);
        }
        return calls;
    };
    auto seenAt = [&](size_t i, const std::string& tag) {
        return places[cases[i].to].server->seen("/echo/" + tag + "-" + std::to_string(i));
    };
    // A road's ending beside the one the rule and the target's answer give.
    auto check = [&](const std::string& who, bool requestEngine, size_t i, const Outcome& answer,
                     const std::string& tag) {
        const Case& c = cases[i];
        Hop hop = hopAfter(c.call, c.status, requestEngine);
        bool refused = hop.follows && !places[c.to].http;
        auto seen = seenAt(i, tag);
        std::string what
            = who + ", " + c.what + " (error " + std::to_string(answer.code) + " " + answer.error + ")";
        EXPECT_EQ(answer.answered, !refused) << what;
        EXPECT_EQ(answer.code == NSURLErrorUnsupportedURL, refused) << what;
        if (!refused) {
            EXPECT_EQ(answer.status, hop.follows ? 200 : c.status) << what;
        }
        EXPECT_EQ(seen.has_value(), hop.follows && !refused) << what;
        if (seen) {
            EXPECT_EQ(seen->method, hop.method) << what;
            EXPECT_EQ(seen->body, hop.body) << what;
        }
    };
    // libcurl's rule for the methods it is given as such is the platform's.
    std::vector<Call> curlCalls;
    std::vector<size_t> curlCases;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& method = cases[i].call.method;
        if (method == "GET" || method == "HEAD" || method == "POST") {
            curlCalls.push_back(cases[i].call);
            curlCalls.back().url += "curl-" + std::to_string(i);
            curlCases.push_back(i);
        }
    }
    std::vector<Outcome> reference = curlFetchAll(curlCalls, true);
    int refusedByCurl = 0;
    for (size_t k = 0; k < curlCases.size(); ++k) {
        refusedByCurl += reference[k].code == NSURLErrorUnsupportedURL;
        check("libcurl", false, curlCases[k], reference[k], "curl");
    }
    for (size_t r = 0; r < roads().size(); ++r) {
        const Road& road = roads()[r];
        std::string tag = "road" + std::to_string(r);
        std::vector<Outcome> answers = runCalls(road, tagged(tag));
        for (size_t i = 0; i < cases.size(); ++i)
            check(road.name, road.requestEngine, i, answers[i], tag);
    }
    EXPECT_GT(refusedByCurl, 0);
}

// A burst of https calls at once on every road, each answered, as libcurl answers the call. A road
// whose delegate decides trust makes a handshake of its own to show the chain before the call's:
// that probe had a connect timeout of the request's interval, which counted the time it waited
// behind the other handshakes on the loading thread, and the delegate roads failed with "SSL
// connection timeout" where the others answered. `TARVO_TRUST_BURST` sets the calls per road.
TEST(RoadsReference, ABurstOfHandshakesIsAnsweredOnEveryRoad)
{
    auto& ca = authority();
    RecordingServer server(ca.leafChainPath, ca.leafKeyPath);
    Call call(server.origin() + "/");
    // Within it the delegate is to answer as well, and each of its answers takes a trust
    // evaluation, one at a time on its session's queue (up to 40 ms each under the sanitizers).
    call.interval = 60;
    Outcome reference = curlFetch(call, false);
    ASSERT_TRUE(reference.answered) << reference.error;
    const int burst = seedCount("TARVO_TRUST_BURST", 80);
    for (auto& road : roads()) {
        auto started = std::chrono::steady_clock::now();
        auto outcomes = runCalls(road, std::vector<Call>(size_t(burst), call));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        int answered = 0;
        std::string failure;
        for (auto& outcome : outcomes) {
            answered += outcome.answered && outcome.status == reference.status;
            if (!outcome.answered && failure.empty())
                failure = outcome.error;
        }
        EXPECT_EQ(answered, burst) << road.name << " (the burst took " << took << " s): " << failure;
    }
}
