// Every HTTP road of the system beside libcurl on the same loopback servers: the service
// client's session, the connection both image loaders use, both URL loading managers and the
// request engine. Certificates: a chain of each kind the test authority makes, and whether each
// road gets an answer is libcurl's verdict (libcurl trusting the test root only). Redirects:
// each status to the same origin and across port, host and scheme, with credential headers and
// a custom one, and the headers that reach the target are the ones libcurl's would, read off
// the target server's record.
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLDataRequest.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/SecTrust.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/TestCertificates.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

bool pump(const std::function<bool()>& done)
{
    return NSRunLoop::main()->runUntil(done, hangGuardSeconds);
}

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

// libcurl as a careful client uses it: verifying against the test root only, following
// redirects when asked.
Answer curlGet(
    const std::string& url, const Headers& headers, bool follow, const std::vector<std::string>& resolve = {})
{
    CURL* easy = curl_easy_init();
    curl_slist* list = nullptr;
    for (auto& [name, value] : headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    curl_slist* resolved = nullptr;
    for (auto& entry : resolve)
        resolved = curl_slist_append(resolved, entry.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved);
    curl_easy_setopt(easy, CURLOPT_CAINFO, authority().rootPath.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    Answer answer;
    answer.answered = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    curl_slist_free_all(resolved);
    return answer;
}

// MARK: The roads

// The service client's session: a data request of its own on the session manager's configuration.
class ServiceRoadRequest final : public TRURLDataRequest {
public:
    static std::shared_ptr<ServiceRoadRequest> make(const NSURLRequest& request)
    {
        auto made = std::shared_ptr<ServiceRoadRequest>(new ServiceRoadRequest);
        made->makeSession();
        made->prepareTask(request);
        return made;
    }
};

struct ServiceListener final : TRURLDataRequestDelegate {
    std::atomic<bool> done { false };
    std::atomic<bool> failedInTransfer { false };
    void trDataRequestSucceedReceiveData(TRURLDataRequest&, const Data&) override { done = true; }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& error) override
    {
        failedInTransfer = error.has_value();
        done = true;
        return true;
    }
};

Answer serviceRoad(const std::string& url, const Headers& headers)
{
    NSURLRequest request(url);
    for (auto& [name, value] : headers)
        request.setValueForHTTPHeaderField(value, name);
    auto listener = std::make_shared<ServiceListener>();
    auto call = ServiceRoadRequest::make(request);
    call->setDelegate(listener);
    EXPECT_TRUE(call->launch());
    EXPECT_TRUE(pump([&] { return listener->done.load(); })) << url;
    auto response = call->dataTask()->response();
    call->finishSession();
    return { !listener->failedInTransfer && response.has_value(), response ? response->statusCode() : 0 };
}

struct ConnectionListener final : NSURLConnectionDelegate {
    bool ended { false };
    long status { 0 };
    bool failed { false };
    void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override
    {
        status = response.statusCode();
    }
    void connectionDidFinishLoading(NSURLConnection&) override { ended = true; }
    void connectionDidFailWithError(NSURLConnection&, const Error&) override { failed = ended = true; }
};

// The connection both image loaders start.
Answer connectionRoad(const std::string& url, const Headers& headers)
{
    NSURLRequest request(url);
    for (auto& [name, value] : headers)
        request.setValueForHTTPHeaderField(value, name);
    auto listener = std::make_shared<ConnectionListener>();
    auto connection = NSURLConnection::make(request, listener);
    EXPECT_TRUE(pump([&] { return listener->ended; })) << url;
    return { !listener->failed, listener->status };
}

Answer operationManagerRoad(const std::string& url, const Headers& headers)
{
    auto manager = ULHTTPRequestOperationManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    for (auto& [name, value] : headers)
        manager->requestSerializer()->setValueForHTTPHeaderField(value, name);
    bool done = false;
    std::optional<NSHTTPURLResponse> response;
    auto finish = [&](const std::shared_ptr<ULHTTPRequestOperation>& operation, const auto&) {
        response = operation->response();
        done = true;
    };
    manager->GET(url, Value(), finish, finish);
    EXPECT_TRUE(pump([&] { return done; })) << url;
    return { response.has_value(), response ? response->statusCode() : 0 };
}

Answer sessionManagerRoad(const std::string& url, const Headers& headers)
{
    auto manager = ULHTTPSessionManager::makeWithBaseURL(std::nullopt);
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    for (auto& [name, value] : headers)
        manager->requestSerializer()->setValueForHTTPHeaderField(value, name);
    bool done = false;
    std::optional<NSHTTPURLResponse> response;
    auto finish = [&](const std::shared_ptr<NSURLSessionDataTask>& task, const auto&) {
        response = task ? task->response() : std::nullopt;
        done = true;
    };
    manager->GET(url, Value(), finish, finish);
    EXPECT_TRUE(pump([&] { return done; })) << url;
    std::atomic<bool> invalid { false };
    manager->setSessionDidBecomeInvalidBlock(
        [&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
    manager->invalidateSessionCancelingTasks(true);
    pump([&] { return invalid.load(); });
    return { response.has_value(), response ? response->statusCode() : 0 };
}

struct Road {
    const char* name;
    std::function<Answer(const std::string&, const Headers&)> get;
    bool requestEngine { false };
};

const std::vector<Road>& roads()
{
    static const std::vector<Road> all {
        { "service client", serviceRoad },
        { "image connection", connectionRoad },
        { "operation manager", operationManagerRoad },
        { "session manager", sessionManagerRoad },
        { "request engine", requestEngineRoad, true },
    };
    return all;
}

// An HTTP or HTTPS server on 127.0.0.1 that records the headers of every request by path.
class RecordingServer {
public:
    RecordingServer()
        : _server(std::make_unique<httplib::Server>())
    {
        setUp();
    }
    RecordingServer(const std::string& chain, const std::string& key)
        : _server(std::make_unique<httplib::SSLServer>(chain.c_str(), key.c_str()))
    {
        _secure = true;
        setUp();
    }
    ~RecordingServer()
    {
        _server->stop();
        _thread.join();
    }
    httplib::Server& server() { return *_server; }
    std::string origin(const std::string& host = "127.0.0.1") const
    {
        return std::string(_secure ? "https://" : "http://") + host + ":" + std::to_string(_port);
    }
    int port() const { return _port; }
    std::optional<httplib::Headers> seen(const std::string& path)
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
        _server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard guard(_lock);
            _seen[request.path] = request.headers;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        _server->Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        _server->Get(R"(/echo/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("echo", "text/plain");
        });
        _server->Get(R"(/r/(\d+)/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::string origin;
            {
                std::lock_guard guard(_lock);
                origin = _redirectOrigins.at(std::stoul(request.matches[2]));
            }
            response.set_redirect(origin + "/echo/" + request.matches[3].str(), std::stoi(request.matches[1]));
        });
        _server->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
            response.set_header("Connection", "close");
        });
        _port = _server->bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server->listen_after_bind(); });
        while (!_server->is_running())
            std::this_thread::yield();
    }
    std::unique_ptr<httplib::Server> _server;
    bool _secure { false };
    int _port { 0 };
    std::thread _thread;
    std::mutex _lock;
    std::map<std::string, httplib::Headers> _seen;
    std::vector<std::string> _redirectOrigins;
};

} // namespace

// Each kind of chain the test authority makes, served by its own server: every road gets an
// answer exactly when libcurl does.
TEST(RoadsReference, CertificatesAsLibcurlJudgesThem)
{
    auto& ca = authority();
    struct Kind {
        const char* name;
        std::string chain, key;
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
    };
    int answeredByCurl = 0;
    for (auto& kind : kinds) {
        RecordingServer server(kind.chain, kind.key);
        std::string url = server.origin() + "/";
        Answer reference = curlGet(url, {}, false);
        answeredByCurl += reference.answered;
        for (auto& road : roads()) {
            Answer answer = road.get(url, {});
            EXPECT_EQ(answer.answered, reference.answered) << road.name << ", " << kind.name;
            if (answer.answered && reference.answered) {
                EXPECT_EQ(answer.status, reference.status) << road.name << ", " << kind.name;
            }
        }
    }
    EXPECT_EQ(answeredByCurl, 1); // only the good chain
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
            Answer reference = curlGet(start(curlTag), headers, true, resolve);
            auto curlSeen = serverOf(to).seen("/echo/" + curlTag);
            ASSERT_TRUE(reference.answered && curlSeen) << what;
            for (auto& [name, value] : headers)
                crossedByCurl += crosses && curlSeen->count(name);
            for (auto& road : roads()) {
                std::string tag = "road-" + std::to_string(++id);
                Answer answer = road.get(start(tag), headers);
                auto seen = serverOf(to).seen("/echo/" + tag);
                if (road.requestEngine && status == 308) {
                    EXPECT_FALSE(seen) << road.name << ", " << what;
                    EXPECT_EQ(answer.status, 308) << road.name << ", " << what;
                    continue;
                }
                ASSERT_TRUE(seen) << road.name << ", " << what;
                EXPECT_EQ(answer.status, reference.status) << road.name << ", " << what;
                for (auto& [name, value] : headers) {
                    bool expected = curlSeen->count(name) != 0;
                    if (name == "Proxy-Authorization" && crosses)
                        expected = false;
                    // The engine builds its Cookie header anew for every hop, from its cookies,
                    // and gives Proxy-Authorization to a proxy only.
                    if (road.requestEngine
                        && (status != 307 || name == "Cookie" || name == "Proxy-Authorization"))
                        expected = false;
                    EXPECT_EQ(seen->count(name) != 0, expected) << road.name << ", " << what << ": " << name;
                    if (seen->count(name) && expected) {
                        EXPECT_EQ(seen->find(name)->second, value)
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
