// A scripted stand-in of the service for the client's tests: one HTTP server on 127.0.0.1 per
// test process (the app's base host is read once), which records every request and answers
// each path with the reply a test set (an envelope {"code":200,"msg":"","body":null} unless
// told otherwise).
#pragma once

#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"

#include <cstdlib>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;
    std::string body;
    // Multipart parts by field name: filename and content.
    std::map<std::string, std::pair<std::string, std::string>> files;

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

struct ScriptedReply {
    int status { 200 };
    std::string body { R"({"code":200,"msg":"","body":null})" };
    std::string contentType { "application/json" };
};

class FakeService {
public:
    static FakeService& shared()
    {
        static FakeService* service = new FakeService;
        return *service;
    }

    void reply(const std::string& path, ScriptedReply reply)
    {
        std::lock_guard guard(_lock);
        _replies[path] = std::move(reply);
    }
    void replyBody(const std::string& path, const std::string& bodyJSON)
    {
        reply(path, { 200, R"({"code":200,"msg":"","body":)" + bodyJSON + "}" });
    }
    std::vector<RecordedRequest> requests(const std::string& path)
    {
        std::lock_guard guard(_lock);
        std::vector<RecordedRequest> found;
        for (auto& request : _requests)
            if (request.path == path)
                found.push_back(request);
        return found;
    }
    size_t requestCount()
    {
        std::lock_guard guard(_lock);
        return _requests.size();
    }
    void reset()
    {
        std::lock_guard guard(_lock);
        _requests.clear();
        _replies.clear();
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(_port); }

private:
    FakeService()
    {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            ScriptedReply reply;
            {
                std::lock_guard guard(_lock);
                RecordedRequest recorded { request.method, request.path, request.target, {}, request.headers,
                    request.body, {} };
                for (auto& [key, value] : request.params)
                    recorded.params.emplace(key, value);
                for (auto& [name, file] : request.files)
                    recorded.files[name] = { file.filename, file.content };
                _requests.push_back(std::move(recorded));
                if (auto it = _replies.find(request.path); it != _replies.end())
                    reply = it->second;
            }
            response.status = reply.status;
            response.set_content(reply.body, reply.contentType.c_str());
            response.set_header("Connection", "close");
        };
        _server.Get(".*", handler);
        _server.Post(".*", handler);
        _port = _server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_server);
        // Before anything asks for the base host: it is read once per process.
        ::setenv("TARVO_BASE_HOST", host().c_str(), 1);
        std::thread([this] { _server.listen_after_bind(); }).detach();
    }

    httplib::Server _server;
    int _port { 0 };
    std::mutex _lock;
    std::vector<RecordedRequest> _requests;
    std::map<std::string, ScriptedReply> _replies;
};

// Pumps the main run loop until the condition holds (false when the guard runs out first).
inline bool pumpUntil(const std::function<bool()>& condition, double seconds = hangGuardSeconds)
{
    return NSRunLoop::main()->runUntil(condition, seconds);
}
