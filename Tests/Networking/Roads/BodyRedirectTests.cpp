// A POST answered by a redirect, on every road: where the next request is a GET, the body and
// the headers that describe it stay behind; where the method stays, they all go along.
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// An HTTP server on 127.0.0.1: /r/<status>/<tag> redirects to /echo/<tag>, which records the
// request it gets.
class EchoingServer {
public:
    struct Seen {
        std::string method;
        httplib::Headers headers;
        std::string body;
    };
    EchoingServer()
    {
        auto redirect = [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect("/echo/" + request.matches[2].str(), std::stoi(request.matches[1]));
        };
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard guard(_lock);
                _seen[request.matches[1]] = { request.method, request.headers, request.body };
            }
            response.set_content("echo", "text/plain");
        };
        _server.Post(R"(/r/(\d+)/(.+))", redirect);
        _server.Get(R"(/echo/(.+))", echo);
        _server.Post(R"(/echo/(.+))", echo);
        _server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
            response.set_header("Connection", "close");
        });
        // Every answer closes its connection, so the keep-alive wait is only the wait for a
        // connection's first request, which a loaded client busy with a burst may send late.
        _server.set_keep_alive_timeout(time_t(hangGuardSeconds));
        _port = _server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_server);
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~EchoingServer()
    {
        _server.stop();
        _thread.join();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    std::optional<Seen> seen(const std::string& tag)
    {
        std::lock_guard guard(_lock);
        auto found = _seen.find(tag);
        return found == _seen.end() ? std::nullopt : std::optional(found->second);
    }

private:
    httplib::Server _server;
    int _port { 0 };
    std::thread _thread;
    std::mutex _lock;
    std::map<std::string, Seen> _seen;
};

} // namespace

TEST(RoadsBodyRedirects, TheBodysHeadersGoWithTheBody)
{
    EchoingServer server;
    const std::string body = "name=%E4%BC%9A%E5%91%98&count=3";
    const Headers bodyHeaders { { "Content-Type", "application/x-www-form-urlencoded" },
        { "Content-Language", "zh-CN" } };
    struct Row {
        int status;
        bool keepsBody;
    } rows[] = { { 301, false }, { 302, false }, { 303, false }, { 307, true }, { 308, true } };
    std::vector<std::pair<const Road*, Call>> calls;
    std::vector<std::pair<const Row*, std::string>> tags;
    for (auto& row : rows) {
        for (auto& road : roads()) {
            std::string tag = std::to_string(calls.size());
            Call call;
            call.method = "POST";
            call.url = server.url("/r/" + std::to_string(row.status) + "/" + tag);
            call.headers = bodyHeaders;
            call.headers.emplace_back("X-Trace", "kept");
            call.body = body;
            calls.emplace_back(&road, call);
            tags.emplace_back(&row, tag);
        }
    }
    auto outcomes = runCalls(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        const Road& road = *calls[i].first;
        const Row& row = *tags[i].first;
        std::string what = std::string(road.name) + ", POST answered by " + std::to_string(row.status);
        auto seen = server.seen(tags[i].second);
        // The request engine does not follow a 308.
        if (road.requestEngine && row.status == 308) {
            EXPECT_FALSE(seen) << what;
            EXPECT_EQ(outcomes[i].status, 308) << what;
            continue;
        }
        ASSERT_TRUE(seen) << what << ": " << outcomes[i].error;
        EXPECT_EQ(outcomes[i].status, 200) << what;
        EXPECT_EQ(seen->method, row.keepsBody ? "POST" : "GET") << what;
        EXPECT_EQ(seen->body, row.keepsBody ? body : "") << what;
        for (auto& [name, value] : bodyHeaders) {
            auto found = seen->headers.find(name);
            EXPECT_EQ(found != seen->headers.end(), row.keepsBody) << what << ": " << name;
            if (found != seen->headers.end() && row.keepsBody) {
                EXPECT_EQ(found->second, value) << what << ": " << name;
            }
        }
        auto length = seen->headers.find("Content-Length");
        if (row.keepsBody) {
            EXPECT_TRUE(length != seen->headers.end() && length->second == std::to_string(body.size()))
                << what;
        } else {
            EXPECT_TRUE(length == seen->headers.end() || length->second == "0") << what;
        }
        // The engine keeps only its own User-Agent and Accept on a GET after a redirect.
        if (!road.requestEngine || row.keepsBody) {
            EXPECT_EQ(seen->headers.count("X-Trace"), 1u) << what;
        }
    }
}
