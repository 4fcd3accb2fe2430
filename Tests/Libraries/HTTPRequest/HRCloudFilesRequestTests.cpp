// Cloud Files requests against a loopback stand-in over TLS (the test authority's leaf): it
// hands out a token and URLs pointing at itself, refuses requests without the token, keeps
// containers and objects in memory, and records every raw request line so the escaping shows.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRCloudFilesRequest.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/TestCertificates.h"

#include <httplib.h>

#include <atomic>
#include <ctime>
#include <fstream>

namespace {

const std::string kUser = "member", kKey = "key-1";
// Carries no time zone, and the object listing test expects it to be read as local time. The
// Last-Modified header of a single object says GMT instead.
const std::string kListingDate = "2009-02-03T05:26:32.612278";
// Requests are sorted by these prefixes, so neither may be the beginning of the other.
const std::string kStorage = "/v1/AUTH_test", kCDN = "/cdn/AUTH_test";

TestCertificates& certificates()
{
    static auto* ca = [] {
        auto* made = new TestCertificates;
        CFHTTPReadStream::addTrustedAnchorCertificate(made->rootPEM);
        std::atexit([] { certificates().removeFiles(); });
        return made;
    }();
    return *ca;
}

// Escapes the two characters that would start markup within element text. Working one character at
// a time over the input keeps the ampersands it writes from being escaped again.
std::string xmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out.push_back(c);
    }
    return out;
}

// The server answers on its own threads while the test runs on another. The mutex is held for the
// whole of each served request; lines() and lastLine() take it themselves, but a test that touches
// the containers must lock it first. It is not recursive, so holding it while sending a request or
// calling those two would block forever.
class CloudFilesStandIn {
public:
    struct Object {
        std::string body, type;
        // Keyed by the part of the header name after X-Object-Meta-, which is put back when the
        // object is read.
        std::map<std::string, std::string> meta;
    };
    struct Container {
        // The map's sorted order is the listing order, and paging by marker depends on it.
        std::map<std::string, Object> objects;
        // A container becomes known through its first CDN PUT and stays known when it is disabled
        // later, so it is still listed with the enabled flag off.
        bool cdnKnown { false }, cdnEnabled { false };
        // Reported until a request carries an X-Ttl header; a CDN PUT without one leaves it alone.
        int ttl { 259200 };
    };

    CloudFilesStandIn() : _server(certificates().leafChainPath.c_str(), certificates().leafKeyPath.c_str())
    {
        // One handler serves all methods and paths, and serve() does the routing. HEAD needs no
        // registration of its own because httplib sends it to the GET handlers.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
        _server.Get(".*", handler);
        _server.Put(".*", handler);
        _server.Post(".*", handler);
        _server.Delete(".*", handler);
        // Writes without a body carry no Content-Length, which the server library would refuse
        // before routing; they are answered here, as the service does.
        _server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            // Handled ends the processing here and Unhandled passes the request on to the routes
            // above, so each request reaches serve() once and is recorded once.
            if ((request.method != "PUT" && request.method != "POST") || request.has_header("Content-Length"))
                return httplib::Server::HandlerResponse::Unhandled;
            serve(request, response);
            return httplib::Server::HandlerResponse::Handled;
        });
        // The system picks a free port. It has to be known before the thread starts, because
        // base() builds the URLs handed out at authentication from it.
        port = _server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_server);
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // Waits until the listener runs, so that the fixture's first request and a later stop()
        // both meet a running server.
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~CloudFilesStandIn()
    {
        // The thread returns from listening only after stop(), so joining first would never end.
        // Joining here also keeps the thread from using members that are about to be destroyed.
        _server.stop();
        _thread.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex);
        return _lines;
    }
    std::string lastLine()
    {
        std::lock_guard lock(mutex);
        return _lines.empty() ? "" : _lines.back();
    }

    int port { 0 };
    std::mutex mutex;
    // The latest token issued and the only one accepted. It is empty until the first successful
    // authentication.
    std::string token;
    int tokensIssued { 0 };
    // Atomic, like the flag below, because the tests read and write these without taking the
    // mutex.
    std::atomic<int> refusedTokens { 0 };
    std::atomic<bool> answerWithoutToken { false };
    std::map<std::string, Container> containers;

private:
    // Authentication comes first because it is the one request that cannot have a token yet.
    // Everything else needs the current token and is then passed on by path prefix.
    void serve(const httplib::Request& request, httplib::Response& response)
    {
        std::lock_guard lock(mutex);
        // The target is the undecoded form, while request.path is already decoded. Recording comes
        // before any check, so refused requests appear as well.
        _lines.push_back(request.method + " " + request.target);
        if (request.path == "/v1.0") {
            if (request.get_header_value("X-Auth-User") != kUser || request.get_header_value("X-Auth-Key") != kKey) {
                response.status = 401;
                response.set_content("Bad username or password", "text/plain");
                return;
            }
            response.status = 204;
            // A success without a token. The current token is left as it was, so requests that
            // carry it still work afterwards.
            if (answerWithoutToken)
                return;
            // Numbered from 1, so the fixture's own authentication gets token-1 and the next one
            // token-2. Overwriting the field is what makes the earlier token invalid.
            token = "token-" + std::to_string(++tokensIssued);
            response.set_header("X-Auth-Token", token);
            response.set_header("X-Storage-Url", base() + kStorage);
            response.set_header("X-Cdn-Management-Url", base() + kCDN);
            return;
        }
        // Without the test for empty, a request lacking the header would match the empty token
        // before anyone has authenticated.
        if (token.empty() || request.get_header_value("X-Auth-Token") != token) {
            ++refusedTokens;
            response.status = 401;
            return;
        }
        // What remains after the prefix is empty or starts with a slash:
        // /v1/AUTH_test/photos/a.txt is handed on as /photos/a.txt.
        if (request.path.rfind(kStorage, 0) == 0)
            storage(request, request.path.substr(kStorage.size()), response);
        else if (request.path.rfind(kCDN, 0) == 0)
            cdn(request, request.path.substr(kCDN.size()), response);
        else
            response.status = 404;
    }
    // "/container/object" into its two parts ("" when absent).
    static std::pair<std::string, std::string> split(const std::string& rest)
    {
        if (rest.empty() || rest == "/")
            return {};
        // The search starts at 1 to pass over the leading slash, and only the next slash divides.
        // /photos/2024/a.txt gives "photos" and "2024/a.txt", so object names keep their own
        // slashes.
        auto slash = rest.find('/', 1);
        if (slash == std::string::npos)
            return { rest.substr(1), "" };
        return { rest.substr(1, slash - 1), rest.substr(slash + 1) };
    }
    static uint64_t bytesOf(const Container& c)
    {
        uint64_t total = 0;
        for (auto& [name, object] : c.objects)
            total += object.body.size();
        return total;
    }
    // A parameter that is absent and one that is empty both give "", so a caller that must tell
    // them apart asks has_param itself.
    static std::string param(const httplib::Request& request, const char* name)
    {
        return request.has_param(name) ? request.get_param_value(name) : "";
    }
    // The names after the marker, at most limit of them.
    template <typename Map, typename Emit>
    static void page(const httplib::Request& request, const Map& map, Emit emit)
    {
        // The callback returns whether it wrote the entry, and only written entries use up the
        // limit. With limit 1 and marker 2024/a.txt over 2024/a.txt, 2024/logo.png and readme, the
        // first is skipped, the second is written and the loop stops.
        int limit = request.has_param("limit") ? std::stoi(request.get_param_value("limit")) : 10000;
        std::string marker = param(request, "marker");
        for (auto& [name, value] : map) {
            if (limit == 0)
                break;
            // The marker itself is left out, so the last name of one page can be passed as the
            // marker of the next. It need not exist in the map, since names are only compared.
            if (!marker.empty() && name <= marker)
                continue;
            if (emit(name, value))
                --limit;
        }
    }
    void metaHeaders(const Object& object, httplib::Response& response)
    {
        for (auto& [name, value] : object.meta)
            response.set_header("X-Object-Meta-" + name, value);
    }
    void storage(const httplib::Request& request, const std::string& rest, httplib::Response& response)
    {
        // An empty container name means the account, an empty object name means the container, and
        // with both present the request is about an object. Each level returns before the next
        // begins.
        auto [containerName, objectName] = split(rest);
        if (containerName.empty()) {
            // The totals travel in headers because a HEAD reply has no body. They are added up
            // from the objects on each request, so no counter has to be kept in step.
            if (request.method == "HEAD") {
                uint64_t bytes = 0;
                for (auto& [name, c] : containers)
                    bytes += bytesOf(c);
                response.status = 204;
                response.set_header("X-Account-Container-Count", std::to_string(containers.size()));
                response.set_header("X-Account-Bytes-Used", std::to_string(bytes));
                return;
            }
            std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<account name=\"AUTH_test\">";
            page(request, containers, [&](const std::string& name, const Container& c) {
                body += "<container><name>" + xmlText(name) + "</name><count>" + std::to_string(c.objects.size()) + "</count><bytes>"
                    + std::to_string(bytesOf(c)) + "</bytes></container>";
                return true;
            });
            response.set_content(body + "</account>", "application/xml; charset=utf-8");
            return;
        }
        if (objectName.empty()) {
            if (request.method == "PUT") {
                // The status has to be chosen before the next line, which creates the container;
                // afterwards it would count as existing and the reply would be 202 every time.
                response.status = containers.count(containerName) ? 202 : 201;
                // Indexing creates an empty container if there is none and leaves an existing one
                // with its objects.
                containers[containerName];
                return;
            }
            auto it = containers.find(containerName);
            if (it == containers.end()) {
                response.status = 404;
                return;
            }
            if (request.method == "DELETE") {
                // Refused without changing anything, so the objects have to be deleted first.
                if (!it->second.objects.empty()) {
                    response.status = 409;
                    response.set_content("There was a conflict when trying to complete your request.", "text/plain");
                    return;
                }
                containers.erase(it);
                response.status = 204;
                return;
            }
            if (request.method == "HEAD") {
                response.status = 204;
                response.set_header("X-Container-Object-Count", std::to_string(it->second.objects.size()));
                response.set_header("X-Container-Bytes-Used", std::to_string(bytesOf(it->second)));
                return;
            }
            std::string path = param(request, "path");
            std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"" + xmlText(containerName) + "\">";
            page(request, it->second.objects, [&](const std::string& name, const Object& object) {
                // Keeps only the direct children of the path. For path 2024 the directory is
                // "2024/": 2024/a.txt stays, while readme lacks the prefix and 2024/x/y has
                // another slash after it. An empty path keeps the names without any slash, which
                // is why its presence is tested and not its value.
                if (request.has_param("path")) {
                    std::string directory = path.empty() ? "" : path + "/";
                    if (name.rfind(directory, 0) != 0 || name.find('/', directory.size()) != std::string::npos)
                        return false;
                }
                body += "<object><name>" + xmlText(name) + "</name><hash>" + md5String(object.body) + "</hash><bytes>"
                    + std::to_string(object.body.size()) + "</bytes><content_type>" + xmlText(object.type) + "</content_type><last_modified>"
                    + kListingDate + "</last_modified></object>";
                return true;
            });
            response.set_content(body + "</container>", "application/xml; charset=utf-8");
            return;
        }
        auto it = containers.find(containerName);
        if (it == containers.end()) {
            response.status = 404;
            return;
        }
        auto& objects = it->second.objects;
        if (request.method == "PUT") {
            // Replaces the whole object, so metadata from an earlier PUT does not survive.
            Object object { request.body, request.get_header_value("Content-Type"), {} };
            for (auto& [name, value] : request.headers)
                if (strncasecmp(name.c_str(), "X-Object-Meta-", 14) == 0)
                    object.meta[name.substr(14)] = value;
            objects[objectName] = object;
            response.status = 201;
            response.set_header("ETag", md5String(object.body));
            return;
        }
        // Looked up only after PUT has been dealt with, since PUT may create the object and the
        // methods below need one that exists.
        auto found = objects.find(objectName);
        if (found == objects.end()) {
            response.status = 404;
            return;
        }
        if (request.method == "DELETE") {
            objects.erase(found);
            response.status = 204;
            return;
        }
        if (request.method == "POST") {
            // Clearing first makes a POST replace the metadata instead of merging into it. The
            // body and the content type stay.
            found->second.meta.clear();
            for (auto& [name, value] : request.headers)
                if (strncasecmp(name.c_str(), "X-Object-Meta-", 14) == 0)
                    found->second.meta[name.substr(14)] = value;
            response.status = 202;
            return;
        }
        // GET and HEAD both end here. For HEAD httplib sends the headers, Content-Length included,
        // but leaves out the body.
        response.set_header("ETag", md5String(found->second.body));
        response.set_header("Last-Modified", "Tue, 03 Feb 2009 05:26:32 GMT");
        metaHeaders(found->second, response);
        response.set_content(found->second.body, found->second.type.c_str());
    }
    void cdn(const httplib::Request& request, const std::string& rest, httplib::Response& response)
    {
        auto [containerName, objectName] = split(rest);
        auto uri = [&](const std::string& name) { return "https://cdn.stand-in.test/" + name; };
        if (containerName.empty()) {
            std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<account name=\"AUTH_test\">";
            page(request, containers, [&](const std::string& name, const Container& c) {
                // Containers the CDN has not been told about are passed over, and returning false
                // keeps them from using up the limit.
                if (!c.cdnKnown)
                    return false;
                body += "<container><name>" + xmlText(name) + "</name><cdn_enabled>" + (c.cdnEnabled ? "True" : "False") + "</cdn_enabled><ttl>"
                    + std::to_string(c.ttl) + "</ttl><cdn_url>" + uri(name) + "</cdn_url><log_retention>False</log_retention>"
                    + "<referrer_acl></referrer_acl><useragent_acl></useragent_acl></container>";
                return true;
            });
            response.set_content(body + "</account>", "application/xml; charset=utf-8");
            return;
        }
        auto it = containers.find(containerName);
        // The container must already exist in storage, even for PUT. Other methods also need an
        // earlier CDN PUT, so reading the settings of a plain storage container gives 404.
        if (it == containers.end() || (request.method != "PUT" && !it->second.cdnKnown)) {
            response.status = 404;
            return;
        }
        auto& c = it->second;
        if (request.method == "PUT") {
            // A PUT makes the container known and also switches it on, even if a POST had disabled
            // it.
            c.cdnKnown = c.cdnEnabled = true;
            if (request.has_header("X-Ttl"))
                c.ttl = std::stoi(request.get_header_value("X-Ttl"));
            response.status = 201;
            response.set_header("X-Cdn-Uri", uri(containerName));
            return;
        }
        if (request.method == "POST") {
            // Each header changes only its own setting, so a POST without X-Ttl keeps the time set
            // before.
            if (request.has_header("X-Ttl"))
                c.ttl = std::stoi(request.get_header_value("X-Ttl"));
            if (request.has_header("X-Cdn-Enabled"))
                c.cdnEnabled = request.get_header_value("X-Cdn-Enabled") == "True";
            response.status = 202;
            return;
        }
        response.status = 204;
        response.set_header("X-Cdn-Enabled", c.cdnEnabled ? "True" : "False");
        response.set_header("X-Ttl", std::to_string(c.ttl));
        response.set_header("X-Cdn-Uri", uri(containerName));
    }

    httplib::SSLServer _server;
    std::thread _thread;
    std::vector<std::string> _lines;
};

class CloudFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRCloudFilesRequest::setAuthenticationHost("127.0.0.1:" + std::to_string(standIn.port));
        HRCloudFilesRequest::setUsername(kUser);
        HRCloudFilesRequest::setApiKey(kKey);
        // Returns null on success. A failure here makes GoogleTest skip the test body but still
        // run TearDown, so the settings are restored either way.
        ASSERT_EQ(HRCloudFilesRequest::authenticate(), nullptr);
    }
    // The class-wide settings go back to what the process had (the token and URLs cannot be
    // unset; they point at this stand-in, gone after the test).
    void TearDown() override
    {
        HRCloudFilesRequest::setAuthenticationHost(_host);
        HRCloudFilesRequest::setUsername(_username);
        HRCloudFilesRequest::setApiKey(_key);
    }
    // Hands back the pointer it was given, in its own type, so a test can chain the accessors of
    // the particular request class onto the call. The time limit keeps a stuck request from
    // hanging the run.
    template <typename R>
    std::shared_ptr<R> run(std::shared_ptr<R> request)
    {
        request->setTimeOutSeconds(10);
        request->startSynchronous();
        return request;
    }
    // The request line the stand-in saw last, without the storage or CDN path.
    std::string lastTarget()
    {
        std::string line = standIn.lastLine();
        for (auto& base : { kStorage, kCDN })
            if (auto at = line.find(" " + base); at != std::string::npos)
                return line.substr(0, at + 1) + line.substr(at + 1 + base.size());
        return line;
    }
    CloudFilesStandIn standIn;

private:
    // Read while the fixture is constructed, which is before SetUp overwrites the settings.
    std::string _host = HRCloudFilesRequest::authenticationHost(), _username = HRCloudFilesRequest::username(),
                _key = HRCloudFilesRequest::apiKey();
};

TEST_F(CloudFiles, AuthenticationKeepsTheTokenAndURLsAndARefusalChangesNothing)
{
    EXPECT_EQ(HRCloudFilesRequest::authToken(), "token-1");
    EXPECT_EQ(HRCloudFilesRequest::storageURL(), standIn.base() + kStorage);
    EXPECT_EQ(HRCloudFilesRequest::cdnManagementURL(), standIn.base() + kCDN);
    auto auth = HRCloudFilesRequest::authenticationRequest();
    EXPECT_EQ(auth->url()->absoluteString(), standIn.base() + "/v1.0");
    EXPECT_EQ(auth->requestHeaders().at("X-Auth-User"), kUser);
    EXPECT_EQ(auth->requestHeaders().at("X-Auth-Key"), kKey);

    // Every factory request carries the token the stand-in asks for.
    auto info = run(HRCloudFilesContainerRequest::accountInfoRequest());
    EXPECT_EQ(info->requestHeaders().at("X-Auth-Token"), "token-1");
    EXPECT_EQ(info->responseStatusCode(), 204);

    HRCloudFilesRequest::setApiKey("wrong key");
    auto refused = HRCloudFilesRequest::authenticate();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(HRCloudFilesRequest::authToken(), "token-1");
    EXPECT_EQ(HRCloudFilesRequest::storageURL(), standIn.base() + kStorage);
    EXPECT_EQ(HRCloudFilesRequest::cdnManagementURL(), standIn.base() + kCDN);
    EXPECT_EQ(run(HRCloudFilesContainerRequest::accountInfoRequest())->responseStatusCode(), 204);
    // A success that hands out no token is no success either.
    HRCloudFilesRequest::setApiKey(kKey);
    standIn.answerWithoutToken = true;
    auto tokenless = HRCloudFilesRequest::authenticate();
    ASSERT_NE(tokenless, nullptr);
    EXPECT_EQ(tokenless->code, HRAuthenticationErrorType);
    EXPECT_EQ(HRCloudFilesRequest::authToken(), "token-1");
    EXPECT_EQ(HRCloudFilesRequest::storageURL(), standIn.base() + kStorage);
    standIn.answerWithoutToken = false;

    // A new token replaces the old one, which the service no longer takes.
    HRCloudFilesRequest::setApiKey(kKey);
    // Built while token-1 is current but sent after the next authentication, so it arrives with a
    // token that has been replaced.
    auto stale = HRCloudFilesContainerRequest::accountInfoRequest();
    ASSERT_EQ(HRCloudFilesRequest::authenticate(), nullptr);
    EXPECT_EQ(HRCloudFilesRequest::authToken(), "token-2");
    EXPECT_EQ(run(stale)->responseStatusCode(), 401);
    // Only the stale request counts. The refused credentials were answered on the authentication
    // path, which returns before the token check.
    EXPECT_EQ(standIn.refusedTokens.load(), 1);
}

TEST_F(CloudFiles, TheFactoriesBuildTheirQueriesAndEscapeNames)
{
    // The cases pin down the query rules. A limit of 0 and an empty marker or path add no
    // parameter, and the prefix argument never shows up. A slash in an object name stays a slash,
    // but in a query value it becomes %2F.
    struct Case {
        std::shared_ptr<HRHTTPRequest> request;
        std::string method, target;
    } cases[] = {
        { HRCloudFilesContainerRequest::listRequest(), "GET", "?format=xml" },
        { HRCloudFilesContainerRequest::listRequestWithLimit(20, "m"), "GET", "?format=xml&limit=20&marker=m" },
        { HRCloudFilesContainerRequest::listRequestWithLimit(0, "a b#c"), "GET", "?format=xml&marker=a%20b%23c" },
        { HRCloudFilesContainerRequest::storageRequestWithMethodContainerNameQueryString("GET", "my files", "?format=json"), "GET",
            "/my%20files?format=json" },
        { HRCloudFilesContainerRequest::createContainerRequest("photos"), "PUT", "/photos" },
        { HRCloudFilesContainerRequest::deleteContainerRequest("a?b"), "DELETE", "/a%3Fb" },
        { HRCloudFilesObjectRequest::listRequestWithContainerLimitMarkerPrefixPath("photos", 0, "a b", "ignored", "photos"), "GET",
            "/photos?format=xml&marker=a%20b&path=photos" },
        { HRCloudFilesObjectRequest::listRequestWithContainerLimitMarkerPrefixPath("photos", 5, "", "", "2024/spring"), "GET",
            "/photos?format=xml&limit=5&path=2024%2Fspring" },
        { HRCloudFilesObjectRequest::listRequestWithContainer("photos"), "GET", "/photos?format=xml" },
        { HRCloudFilesObjectRequest::objectInfoRequest("photos", "2024/a b#1.jpg"), "HEAD", "/photos/2024/a%20b%231.jpg" },
        { HRCloudFilesObjectRequest::containerInfoRequest("photos"), "HEAD", "/photos" },
        { HRCloudFilesCDNRequest::listRequestWithLimit(3, "x", true), "GET", "?format=xml&limit=3&marker=x" },
        { HRCloudFilesCDNRequest::containerInfoRequest("my files"), "HEAD", "/my%20files" },
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.request->url()) << c.target;
        EXPECT_EQ(c.request->requestMethod(), c.method) << c.target;
        run(c.request);
        // What arrived is what was built: the engine sent the escapes as they are.
        EXPECT_EQ(lastTarget(), c.method + " " + c.target);
    }
    EXPECT_EQ(HRCloudFilesObjectRequest::queryStringWithContainer("photos", 0, "", "", ""), "?format=xml");
}

TEST_F(CloudFiles, ContainersAreCreatedListedCountedAndDeleted)
{
    for (auto name : { "photos", "my files", "backup" })
        EXPECT_EQ(run(HRCloudFilesContainerRequest::createContainerRequest(name))->responseStatusCode(), 201) << name;
    // Five bytes in the only object, which is where the byte totals for the account and for the
    // container below come from.
    run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("photos", "a.txt", "text/plain",
        Data::fromString("12345"), {}, ""));

    auto info = run(HRCloudFilesContainerRequest::accountInfoRequest());
    EXPECT_EQ(info->containerCount(), 3u);
    EXPECT_EQ(info->bytesUsed(), 5u);

    auto list = run(HRCloudFilesContainerRequest::listRequest());
    ASSERT_EQ(list->error(), nullptr);
    auto all = list->containers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "backup");
    EXPECT_EQ(all[1].name, "my files");
    EXPECT_EQ(all[2].name, "photos");
    EXPECT_EQ(all[2].count, 1u);
    EXPECT_EQ(all[2].bytes, 5u);
    // Parsed once: the second call answers from the same parse.
    auto parser = list->xmlParserDelegate();
    EXPECT_EQ(list->containers().size(), 3u);
    EXPECT_EQ(list->xmlParserDelegate(), parser);

    // Two pages: a limit of 1 gives only "backup", and using that name as the marker without a
    // limit gives the other two.
    auto first = run(HRCloudFilesContainerRequest::listRequestWithLimit(1, ""));
    ASSERT_EQ(first->containers().size(), 1u);
    auto rest = run(HRCloudFilesContainerRequest::listRequestWithLimit(0, first->containers()[0].name));
    ASSERT_EQ(rest->containers().size(), 2u);
    EXPECT_EQ(rest->containers()[0].name, "my files");

    auto photos = run(HRCloudFilesObjectRequest::containerInfoRequest("photos"));
    EXPECT_EQ(photos->containerObjectCount(), 1u);
    EXPECT_EQ(photos->containerBytesUsed(), 5u);

    // A container that still holds objects is refused; an empty one goes.
    EXPECT_EQ(run(HRCloudFilesContainerRequest::deleteContainerRequest("photos"))->responseStatusCode(), 409);
    EXPECT_EQ(run(HRCloudFilesContainerRequest::deleteContainerRequest("my files"))->responseStatusCode(), 204);
    // Deleting the same name again finds nothing, which shows that the first call really removed
    // it.
    EXPECT_EQ(run(HRCloudFilesContainerRequest::deleteContainerRequest("my files"))->responseStatusCode(), 404);
    EXPECT_EQ(run(HRCloudFilesContainerRequest::accountInfoRequest())->containerCount(), 2u);
}

TEST_F(CloudFiles, ObjectsAreWrittenReadListedCopiedUpdatedAndDeleted)
{
    run(HRCloudFilesContainerRequest::createContainerRequest("photos"));
    run(HRCloudFilesContainerRequest::createContainerRequest("backup"));
    // The last argument is an ETag that must not be sent when the data is passed in memory; the
    // header count below checks this.
    auto put = run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("photos", "2024/a.txt",
        "text/plain", Data::fromString("first object"), { { "Color", "red" }, { "Owner", "Li" } }, "ignored"));
    ASSERT_EQ(put->responseStatusCode(), 201);
    EXPECT_EQ(put->requestHeaders().count("ETag"), 0u);

    // A file streams from disk.
    auto file = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".png");
    std::string picture(300000, 'p');
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the request reads it.
    std::ofstream(file, std::ios::binary) << picture;
    auto filePut = run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeFileMetadataEtag("photos", "2024/logo.png",
        "image/png", file, {}, ""));
    ASSERT_EQ(filePut->responseStatusCode(), 201);
    EXPECT_TRUE(filePut->shouldStreamPostDataFromDisk());
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
    run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("photos", "readme", "text/plain",
        Data::fromString("top"), {}, ""));

    auto get = run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("photos", "2024/a.txt"));
    ASSERT_EQ(get->responseStatusCode(), 200);
    // Puts the object together from the reply: the name as it was asked for, the hash, type, date
    // and metadata from the headers, and the data from the body.
    auto object = get->object();
    EXPECT_EQ(object.name, "2024/a.txt");
    EXPECT_EQ(object.hash, md5String("first object"));
    EXPECT_EQ(object.bytes, 12u);
    EXPECT_EQ(object.contentType, "text/plain");
    ASSERT_TRUE(object.lastModified);
    // The header states GMT, so the expected value is the same in every time zone: 05:26:32 on 3
    // February 2009.
    EXPECT_EQ(object.lastModified->timeIntervalSince1970, 1233638792.0);
    EXPECT_EQ(object.metadata, (std::map<std::string, std::string> { { "Color", "red" }, { "Owner", "Li" } }));
    EXPECT_EQ(object.data.toString(), "first object");
    auto logo = run(HRCloudFilesObjectRequest::objectInfoRequest("photos", "2024/logo.png"));
    // The reply to a HEAD carries the size without the body, so the upload's length can be checked
    // without loading it again.
    EXPECT_EQ(logo->responseHeaders()->at("Content-Length"), std::to_string(picture.size()));

    // Listings: everything, one pseudo-directory, and a page after a marker.
    auto list = run(HRCloudFilesObjectRequest::listRequestWithContainer("photos"));
    auto objects = list->objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].name, "2024/a.txt");
    EXPECT_EQ(objects[0].hash, md5String("first object"));
    EXPECT_EQ(objects[0].bytes, 12u);
    EXPECT_EQ(objects[0].contentType, "text/plain");
    ASSERT_TRUE(objects[0].lastModified);
    std::tm local {};
    // Years count from 1900 and months from 0, so 109 and 1 mean February 2009. The -1 leaves it
    // to mktime to work out whether daylight saving applies.
    local.tm_year = 109, local.tm_mon = 1, local.tm_mday = 3, local.tm_hour = 5, local.tm_min = 26, local.tm_sec = 32, local.tm_isdst = -1;
    // The listing date has no zone, so the expected value goes through local time. Its fraction
    // .612278 is within the tolerance whether it is cut to milliseconds or kept whole.
    EXPECT_NEAR(objects[0].lastModified->timeIntervalSince1970, static_cast<double>(std::mktime(&local)) + 0.612, 0.001);
    EXPECT_EQ(objects[1].bytes, picture.size());
    EXPECT_EQ(list->objects().size(), 3u);
    // "readme" lies outside the pseudo-directory, which leaves two of the three objects.
    auto directory = run(HRCloudFilesObjectRequest::listRequestWithContainerLimitMarkerPrefixPath("photos", 0, "", "", "2024"));
    ASSERT_EQ(directory->objects().size(), 2u);
    EXPECT_EQ(directory->objects()[1].name, "2024/logo.png");
    // The marker removes 2024/a.txt and the limit stops the page before readme.
    auto after = run(HRCloudFilesObjectRequest::listRequestWithContainerLimitMarkerPrefixPath("photos", 1, "2024/a.txt", "", ""));
    ASSERT_EQ(after->objects().size(), 1u);
    EXPECT_EQ(after->objects()[0].name, "2024/logo.png");

    // A copy: the object read back is written to another container as it is.
    ASSERT_EQ(run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObject("backup", object))->responseStatusCode(), 201);
    auto copied = run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("backup", "2024/a.txt"))->object();
    EXPECT_EQ(copied.data.toString(), "first object");
    EXPECT_EQ(copied.metadata, object.metadata);
    EXPECT_EQ(copied.contentType, "text/plain");

    // Metadata replaced by a POST.
    object.metadata = { { "Color", "blue" } };
    EXPECT_EQ(run(HRCloudFilesObjectRequest::postObjectRequestWithContainerObject("photos", object))->responseStatusCode(), 202);
    // Owner was set by the PUT and must be gone now: the POST replaces the set. A HEAD is enough
    // because metadata travels in headers.
    EXPECT_EQ(run(HRCloudFilesObjectRequest::objectInfoRequest("photos", "2024/a.txt"))->object().metadata,
        (std::map<std::string, std::string> { { "Color", "blue" } }));

    EXPECT_EQ(run(HRCloudFilesObjectRequest::deleteObjectRequestWithContainer("photos", "2024/a.txt"))->responseStatusCode(), 204);
    EXPECT_EQ(run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("photos", "2024/a.txt"))->responseStatusCode(), 404);
    EXPECT_EQ(run(HRCloudFilesObjectRequest::containerInfoRequest("photos"))->containerObjectCount(), 2u);
}

TEST_F(CloudFiles, NamesWithSpacesHashesAndQuestionMarksReachTheirOwnObject)
{
    run(HRCloudFilesContainerRequest::createContainerRequest("my files"));
    // An unescaped # would end the URL's path, so a request for the second name would reach "a"
    // instead. Having both objects makes such a mix-up visible.
    for (auto name : { "a", "a#b?c d.txt" }) {
        auto put = run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("my files", name,
            "text/plain", Data::fromString(std::string("body of ") + name), {}, ""));
        ASSERT_EQ(put->responseStatusCode(), 201) << name;
    }
    // The hash, the question mark and the space arrive as %23, %3F and %20.
    EXPECT_EQ(standIn.lastLine(), "PUT " + kStorage + "/my%20files/a%23b%3Fc%20d.txt");

    auto get = run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("my files", "a#b?c d.txt"));
    EXPECT_EQ(get->object().name, "a#b?c d.txt");
    EXPECT_EQ(get->object().data.toString(), "body of a#b?c d.txt");
    EXPECT_EQ(run(HRCloudFilesObjectRequest::deleteObjectRequestWithContainer("my files", "a#b?c d.txt"))->responseStatusCode(), 204);
    // The plain "a" is still there.
    EXPECT_EQ(run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("my files", "a"))->responseString(), "body of a");
    // Locked only after the last request, because the server needs the same mutex to answer one.
    std::lock_guard lock(standIn.mutex);
    EXPECT_EQ(standIn.containers["my files"].objects.size(), 1u);
}

TEST_F(CloudFiles, LineBreaksInMetadataCannotWriteHeadersOfTheirOwn)
{
    run(HRCloudFilesContainerRequest::createContainerRequest("photos"));
    // Sent unescaped, the line breaks would end the header early and the rest of each string would
    // become a header of its own.
    auto put = run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("photos", "a.txt",
        "text/plain", Data::fromString("a"), { { "Note\r\nX-Object-Meta-Forged", "x\r\nX-Object-Meta-Also: y" } }, ""));
    ASSERT_EQ(put->responseStatusCode(), 201);
    // Both the name and the value get %0D%0A in place of the line break, while the colon and the
    // space in the value stay as they are.
    EXPECT_EQ(put->requestHeaders().at("X-Object-Meta-Note%0D%0AX-Object-Meta-Forged"), "x%0D%0AX-Object-Meta-Also: y");
    // One metadata header arrived (the stand-in's server library decodes escapes in values).
    std::lock_guard lock(standIn.mutex);
    auto& meta = standIn.containers["photos"].objects["a.txt"].meta;
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.begin()->first, "Note%0D%0AX-Object-Meta-Forged");
}

TEST_F(CloudFiles, CDNSettingsArePutPostedReadAndListed)
{
    run(HRCloudFilesContainerRequest::createContainerRequest("site"));
    run(HRCloudFilesContainerRequest::createContainerRequest("other"));

    struct Case {
        std::shared_ptr<HRCloudFilesCDNRequest> request;
        std::string method, enabled, ttl; // "-" for a header not sent
    } cases[] = {
        { HRCloudFilesCDNRequest::putRequestWithContainer("other"), "PUT", "-", "-" },
        { HRCloudFilesCDNRequest::putRequestWithContainerTtl("site", 3600), "PUT", "-", "3600" },
        { HRCloudFilesCDNRequest::postRequestWithContainerCdnEnabledTtl("site", false, 0), "POST", "False", "-" },
        { HRCloudFilesCDNRequest::postRequestWithContainerCdnEnabledTtl("site", true, 7200), "POST", "True", "7200" },
    };
    for (auto& c : cases) {
        // Returns "-" for a missing header, which sets it apart from one that was sent with an
        // empty value.
        auto header = [&](const char* name) {
            auto it = c.request->requestHeaders().find(name);
            return it == c.request->requestHeaders().end() ? std::string("-") : it->second;
        };
        EXPECT_EQ(c.request->requestMethod(), c.method);
        EXPECT_EQ(header("X-Cdn-Enabled"), c.enabled);
        EXPECT_EQ(header("X-Ttl"), c.ttl);
        EXPECT_LT(run(c.request)->responseStatusCode(), 300);
    }
    // Shows the state after the last POST for "site", which switched it back on and raised the
    // time from 3600 to 7200.
    auto info = run(HRCloudFilesCDNRequest::containerInfoRequest("site"));
    EXPECT_TRUE(info->cdnEnabled());
    EXPECT_EQ(info->cdnTTL(), 7200u);
    EXPECT_EQ(info->cdnURI(), "https://cdn.stand-in.test/site");
    // Switches the container off without sending a time, so the listing below still shows the
    // initial 259200.
    run(HRCloudFilesCDNRequest::postRequestWithContainerCdnEnabledTtl("other", false, 0));
    EXPECT_FALSE(run(HRCloudFilesCDNRequest::containerInfoRequest("other"))->cdnEnabled());
    // A container the CDN never saw.
    run(HRCloudFilesContainerRequest::createContainerRequest("private"));
    EXPECT_EQ(run(HRCloudFilesCDNRequest::containerInfoRequest("private"))->responseStatusCode(), 404);

    auto list = run(HRCloudFilesCDNRequest::listRequest());
    auto containers = list->containers();
    // "private" exists in storage but is missing here, since it never had a CDN PUT.
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_EQ(containers[0].name, "other");
    EXPECT_FALSE(containers[0].cdnEnabled);
    EXPECT_EQ(containers[0].ttl, 259200u);
    EXPECT_EQ(containers[1].name, "site");
    EXPECT_TRUE(containers[1].cdnEnabled);
    EXPECT_EQ(containers[1].ttl, 7200u);
    EXPECT_EQ(containers[1].cdnURL, "https://cdn.stand-in.test/site");
    EXPECT_FALSE(containers[1].logRetention);
    auto parser = list->xmlParserDelegate();
    list->containers();
    EXPECT_EQ(list->xmlParserDelegate(), parser);
    // "private" sorts between "other" and "site". It is passed over without using up the limit of
    // 1, so the page still holds "site".
    auto paged = run(HRCloudFilesCDNRequest::listRequestWithLimit(1, "other", false));
    ASSERT_EQ(paged->containers().size(), 1u);
    EXPECT_EQ(paged->containers()[0].name, "site");
}

TEST_F(CloudFiles, RepliesThatAreNotListingsGiveEmptyLists)
{
    run(HRCloudFilesContainerRequest::createContainerRequest("photos"));
    // The < followed by a space is not well-formed XML, so parsing this body has to fail.
    run(HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag("photos", "notes.txt", "text/plain",
        Data::fromString("not < a listing"), {}, ""));
    // A HEAD has no body; a text object is no XML.
    auto head = run(HRCloudFilesObjectRequest::containerInfoRequest("photos"));
    EXPECT_TRUE(head->objects().empty());
    // A body that does not parse gives an empty list but is not reported as a failure of the
    // request, which did succeed.
    EXPECT_EQ(head->error(), nullptr);
    // The slash in the container name reaches the server as it is, so a container request can
    // fetch an object's text and then be asked for a listing.
    auto text = run(HRCloudFilesContainerRequest::storageRequestWithMethodContainerNameQueryString("GET", "photos/notes.txt", ""));
    EXPECT_EQ(text->responseString(), "not < a listing");
    EXPECT_TRUE(text->containers().empty());
    EXPECT_EQ(text->error(), nullptr);
    auto objectText = run(HRCloudFilesObjectRequest::getObjectRequestWithContainer("photos", "notes.txt"));
    EXPECT_TRUE(objectText->objects().empty());
    EXPECT_EQ(objectText->error(), nullptr);
}

// The container listing's fields, from a document of its own.
TEST(CloudFilesListing, ContainerFieldsBooleansAndLargeSizes)
{
    auto delegate = std::make_shared<HRCloudFilesContainerXMLParserDelegate>();
    // The size 5000000000 does not fit into 32 bits, so a narrower field or conversion would show.
    // The second container leaves out the numbers and writes "true" in lower case.
    auto parser = NSXMLParser::make(Data::fromString("<account><container><name>site</name><count>3</count><bytes>5000000000</bytes>"
                                                     "<cdn_enabled>True</cdn_enabled><ttl>86400</ttl><cdn_url>https://cdn/site</cdn_url>"
                                                     "<log_retention>False</log_retention><referrer_acl>r</referrer_acl>"
                                                     "<useragent_acl>u</useragent_acl></container>"
                                                     "<container><name>b</name><cdn_enabled>true</cdn_enabled><log_retention>True</log_retention>"
                                                     "</container></account>"));
    // The delegate collects the containers during parse(), so it has to be set beforehand.
    parser->setDelegate(delegate);
    ASSERT_TRUE(parser->parse());
    ASSERT_EQ(delegate->containerObjects.size(), 2u);
    auto& c = delegate->containerObjects[0];
    EXPECT_EQ(c.name, "site");
    EXPECT_EQ(c.count, 3u);
    EXPECT_EQ(c.bytes, 5000000000u);
    EXPECT_TRUE(c.cdnEnabled);
    EXPECT_EQ(c.ttl, 86400u);
    EXPECT_EQ(c.cdnURL, "https://cdn/site");
    EXPECT_FALSE(c.logRetention);
    EXPECT_EQ(c.referrerACL, "r");
    EXPECT_EQ(c.useragentACL, "u");
    // Only "True" exactly is YES.
    EXPECT_FALSE(delegate->containerObjects[1].cdnEnabled);
    EXPECT_TRUE(delegate->containerObjects[1].logRetention);
}

// Names carrying references read as the service wrote them; a listing whose bytes its encoding
// cannot hold fails, and no container read after the error is kept.
TEST(CloudFilesListing, NamesWithReferencesAndListingsWithEncodingErrors)
{
    // Each case gives the expected result of parse() and the names collected by then. A failed
    // parse can still leave containers that ended before the error, as "a" does in the invalid
    // byte case.
    struct Case {
        const char* name;
        // In the last case the literal is split after \x92 because a hex escape takes in all the
        // hex digits that follow, and the letter b is one of them.
        std::string xml;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        { "predefined and character references",
            "<account><container><name>a&amp;b &lt;&#x4E2D;&#233;</name></container></account>", true,
            { "a&b <中é" } },
        { "an internal entity of the listing's DTD",
            "<!DOCTYPE account [<!ENTITY site \"my "
            "site\">]><account><container><name>&site;/1</name></container></account>",
            true, { "my site/1" } },
        { "an external entity is never read",
            "<!DOCTYPE account [<!ENTITY x SYSTEM "
            "\"file:///etc/passwd\">]><account><container><name>n&x;</name></container></account>",
            true, { "n" } },
        { "a byte UTF-8 cannot hold",
            "<account><container><name>a</name></container><container><name>b\xFF</name></container></"
            "account>",
            false, { "a" } },
        { "an encoding name libxml2 does not know, iconv does",
            "<?xml version=\"1.0\" encoding=\"UTF_8\"?><account><container><name>a\x92"
            "b</name></container></account>",
            false, {} },
    };
    for (const auto& k : cases) {
        // A new delegate for each case, since it gathers containers and names from one document
        // must not count in the next.
        auto delegate = std::make_shared<HRCloudFilesContainerXMLParserDelegate>();
        auto parser = NSXMLParser::make(Data::fromString(k.xml));
        parser->setDelegate(delegate);
        EXPECT_EQ(parser->parse(), k.ok) << k.name;
        std::vector<std::string> names;
        // Collected whether or not the parse succeeded, so the failing cases also check what was
        // kept.
        for (const auto& container : delegate->containerObjects)
            names.push_back(container.name);
        EXPECT_EQ(names, k.names) << k.name;
    }
}

} // namespace
