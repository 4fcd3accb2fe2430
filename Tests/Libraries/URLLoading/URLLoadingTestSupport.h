// Fixtures for the URL loading tests: a loopback HTTP server with the routes the tests need,
// its TLS twin, waiting on the main run loop, a session manager let go at the end, a temporary
// directory and a held download body.
#pragma once

#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// After the server library, as every test file includes the framework (its name server header
// defines DELETE, which then names the managers' DELETE alike everywhere).
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Tools/DevServer/ListenBacklog.h"

// Pumps the main run loop until the predicate holds (false when the guard runs out first).
inline bool waitFor(const std::function<bool()>& predicate, double seconds = hangGuardSeconds)
{
    return NSRunLoop::main()->runUntil(predicate, seconds);
}

// What a handler saw, for the test to check after the reply arrived.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    std::string body;
};

// An HTTP (or, with a chain and key, HTTPS) server on 127.0.0.1 at a free port. Routes:
// "/json" a JSON object, "/html" an HTML page, "/missing" a 404 with a JSON body, "/broken" a 500
// HTML page, "/echo" the request as JSON (method, path, query, headers, body), "/space" a " "
// JSON body, "/utf16" UTF-16 JSON, "/plist" an XML property list, "/xml" an XML document,
// "/upload" the parts of a multipart body as JSON, "/bytes?n=N" N bytes. Tests add routes of their own before calling url().
class TestHTTPServer {
public:
    TestHTTPServer()
        : _server(std::make_unique<httplib::Server>())
    {
        setUp();
    }
    TestHTTPServer(const std::string& chain, const std::string& key)
        : _server(std::make_unique<httplib::SSLServer>(chain.c_str(), key.c_str()))
    {
        setUp();
    }
    ~TestHTTPServer()
    {
        while (!_server->is_running())
            std::this_thread::yield();
        _server->stop();
        _thread.join();
    }
    httplib::Server& server() { return *_server; }
    void start()
    {
        if (_started)
            return;
        _started = true;
        _port = _server->bind_to_any_port("127.0.0.1");
        widenListenBacklog(*_server);
        _thread = std::thread([this] { _server->listen_after_bind(); });
        while (!_server->is_running())
            std::this_thread::yield();
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1")
    {
        start();
        std::lock_guard guard(_lock);
        return std::string(_secure ? "https://" : "http://") + host + ":" + std::to_string(_port) + path;
    }
    int port() { start(); return _port; }
    void setKeepsConnections(bool keep) { _keepAlive = keep; }
    std::vector<SeenRequest> seen()
    {
        std::lock_guard guard(_lock);
        return _seen;
    }
    int requestCount()
    {
        std::lock_guard guard(_lock);
        return int(_seen.size());
    }

private:
    void setUp()
    {
        _secure = dynamic_cast<httplib::SSLServer*>(_server.get()) != nullptr;
        // A delegate deciding trust holds the handshake while the main loop answers; on a loaded
        // machine that outlasts the server's default five seconds, and it would drop the client.
        _server->set_read_timeout(time_t(hangGuardSeconds));
        _server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            SeenRequest seen { request.method, request.path, {}, {}, request.body };
            for (auto& [name, value] : request.params)
                seen.query += (seen.query.empty() ? "" : "&") + name + "=" + value;
            for (auto& [name, value] : request.headers)
                seen.headers[name] = value;
            std::lock_guard guard(_lock);
            _seen.push_back(std::move(seen));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Each reply closes its connection unless a test keeps them, so stopping never waits
        // for an idle keep-alive.
        _server->set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
            if (!_keepAlive)
                response.set_header("Connection", "close");
        });
        auto& s = *_server;
        s.Get("/json", [](const httplib::Request&, httplib::Response& r) { r.set_content(R"({"name":"会员","count":3,"items":[1,2,null]})", "application/json"); });
        s.Get("/html", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html><body>hi</body></html>", "text/html"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content(R"({"error":"not here"})", "application/json");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content("<html>broken</html>", "text/html");
        });
        auto echo = [this](const httplib::Request& request, httplib::Response& r) {
            std::string headers;
            for (auto& [name, value] : request.headers)
                headers += (headers.empty() ? "" : ",") + quoted(name) + ":" + quoted(value);
            std::string query;
            for (auto& [name, value] : request.params)
                query += (query.empty() ? "" : ",") + quoted(name) + ":" + quoted(value);
            r.set_content("{\"method\":" + quoted(request.method) + ",\"path\":" + quoted(request.path) + ",\"query\":{" + query
                    + "},\"headers\":{" + headers + "},\"body\":" + quoted(request.body) + "}",
                "application/json");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/space", [](const httplib::Request&, httplib::Response& r) { r.set_content(" ", "application/json"); });
        s.Get("/utf16", [](const httplib::Request&, httplib::Response& r) {
            std::string text = R"({"k":"v"})", body;
            for (char c : text)
                body += std::string { c, '\0' };
            r.set_content(body, "application/json; charset=utf-16le");
        });
        s.Get("/plist", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>", "application/x-plist");
        });
        s.Get("/xml", [](const httplib::Request&, httplib::Response& r) { r.set_content("<root a=\"1\"><item>x</item></root>", "application/xml"); });
        // The parts of a multipart body, each as {"size","filename","type","head"}.
        s.Post("/upload", [](const httplib::Request& request, httplib::Response& r) {
            std::string parts;
            for (auto& [name, file] : request.files)
                parts += (parts.empty() ? "" : ",") + quoted(name) + ":{\"size\":" + std::to_string(file.content.size()) + ",\"filename\":" + quoted(file.filename)
                    + ",\"type\":" + quoted(file.content_type) + ",\"head\":" + quoted(file.content.substr(0, 16)) + "}";
            r.set_content("{\"length\":" + std::to_string(request.body.size()) + ",\"declared\":" + quoted(request.get_header_value("Content-Length")) + ",\"parts\":{" + parts + "}}", "application/json");
        });
        s.Get("/bytes", [](const httplib::Request& request, httplib::Response& r) {
            size_t n = std::stoul(request.get_param_value("n"));
            r.set_content(std::string(n, 'x'), "application/octet-stream");
        });
    }
    static std::string quoted(const std::string& text)
    {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    }

    std::unique_ptr<httplib::Server> _server;
    bool _secure { false };
    std::atomic<bool> _keepAlive { false };
    bool _started { false };
    int _port { 0 };
    std::thread _thread;
    std::mutex _lock;
    std::vector<SeenRequest> _seen;
};

// An HTTP session manager let go at the end of the test (the session holds its delegate until the
// manager is invalidated).
struct Managed {
    std::shared_ptr<ULHTTPSessionManager> manager;
    explicit Managed(const std::optional<std::string>& baseURL, std::shared_ptr<NSURLSessionConfiguration> configuration = nullptr)
        : manager(ULHTTPSessionManager::makeWithBaseURL(baseURL, std::move(configuration)))
    {
    }
    ~Managed()
    {
        std::atomic<bool> invalid { false };
        manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        manager->invalidateSessionCancelingTasks(true);
        waitFor([&] { return invalid.load(); });
    }
    ULHTTPSessionManager* operator->() { return manager.get(); }
};

// A directory of its own under /tmp, removed with everything in it at the end of the test.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/URLLoadingTests-XXXXXX";
        _path = ::mkdtemp(pattern);
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    std::string path(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// "/held": 1000 of 2000 bytes ('a' to 'z' over and over) with an ETag, the rest only once let go;
// a Range is answered 206. The server's threads use it until the server has stopped: declare it
// before the server.
struct HeldBody {
    std::mutex mutex;
    std::condition_variable released;
    bool release { false };
    std::string body;

    HeldBody()
    {
        for (size_t i = 0; i < 2000; ++i)
            body += char('a' + i % 26);
    }
    void install(httplib::Server& server)
    {
        server.Get("/held", [this](const httplib::Request& request, httplib::Response& r) {
            r.set_header("ETag", "\"v1\"");
            if (request.has_header("Range"))
                return r.set_content(body, "application/octet-stream");
            r.set_content_provider(body.size(), "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(body.data(), 1000);
                std::unique_lock lock(mutex);
                released.wait_for(lock, hangGuard, [&] { return release; });
                return sink.write(body.data() + offset, body.size() - offset);
            });
        });
    }
    void letGo()
    {
        std::lock_guard guard(mutex);
        release = true;
        released.notify_all();
    }
};
