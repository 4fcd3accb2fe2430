// DevServer: the local stand-in of the association's HTTP service. It serves every endpoint
// under "/app/" with the reply envelope {"code", "msg", "body"}, keeps its records in SQLite,
// seeds a small association on first start and prints the SMS passcodes it would send.
// Listens on 127.0.0.1 only. Thread-safe; start() returns once the socket accepts.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class DevStore;
namespace httplib {
class Server;
struct Request;
struct Response;
}

// A fault injected on one path, for tests of the client's error roads.
struct DevServerFault {
    enum class Body { Normal, WrongType, NotJSON };
    int httpStatus { 200 };
    std::optional<long> code; // envelope code to answer with instead of 200
    Body body { Body::Normal };
    int delayMilliseconds { 0 };
    bool dropConnection { false };
    int times { -1 }; // how many replies it affects; -1 for all
    // How a picture's bytes go out: at once, trickled in pieces with pauses under a
    // Content-Length (progress can follow), or chunked without one (no progress to follow).
    enum class Delivery { Whole, Trickled, Chunked };
    Delivery delivery { Delivery::Whole };
    int pieces { 4 };
    int pauseMilliseconds { 40 };
};

// One request as it arrived, for tests that check what a client put on the wire.
struct DevServerRequest {
    std::string method;
    std::string path;
    std::string query; // the raw query text, without "?"
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> headers;
    std::string body;
};

class DevServer final {
public:
    // The registration token the client sends instead of a session for sign-up calls.
    static constexpr const char* kRegistrationToken = "7c2e90d4a1b38f56e0d4c9a2";
    // The member that `make run` and the end-to-end tests sign in as.
    static constexpr const char* kDemoName = "张伟";
    static constexpr const char* kDemoPhone = "13800000001";
    static constexpr const char* kDemoUserID = "u001";

    struct Options {
        std::string databasePath { ":memory:" };
        bool quiet { false }; // do not print passcodes and requests
        int extraMembers { 0 }; // generated members added to the seed (--members N)
    };

    static Result<std::unique_ptr<DevServer>> make(Options options);
    ~DevServer();

    // Binds 127.0.0.1:port (0 picks a free port) and serves on a thread of its own.
    Result<int> start(int port = 0);
    void stop();
    int port() const { return _port; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(_port); }

    void setFault(const std::string& path, DevServerFault fault);
    // Answers code 200 with this body on the path in place of the route's reply (a record where
    // none is expected, null, a number...), until clearFaults.
    void setReplyBody(const std::string& path, Value body);
    // Clears the faults, the given bodies, and lets held replies go.
    void clearFaults();
    // Holds the next `count` replies on the path once they are made (their data read when the
    // request arrived) until releaseHeldReplies(), so a test can let a later reply overtake them.
    void holdReplies(const std::string& path, int count = 1);
    // The replies waiting now.
    int heldReplyCount() const;
    void releaseHeldReplies();
    std::optional<std::string> passcodeFor(const std::string& phone) const;
    std::vector<DevServerRequest> requests() const;
    void clearRequests();
    DevStore& store() { return *_store; }

private:
    struct Reply;
    struct Call;
    DevServer(Options options, std::unique_ptr<DevStore> store);
    void seed();
    void handle(const httplib::Request& request, httplib::Response& response);
    Reply route(Call& call);
    std::optional<DevServerFault> takeFault(const std::string& path);
    bool takeHold(const std::string& path);
    void waitWhileHeld();
    std::string pictureURL(const std::string& name) const;

    Options _options;
    std::unique_ptr<DevStore> _store;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port { 0 };
    mutable std::mutex _lock;
    std::map<std::string, DevServerFault> _faults;
    std::map<std::string, Value> _replyBodies;
    std::map<std::string, int> _holds;
    int _heldCount { 0 };
    uint64_t _releases { 0 };
    std::condition_variable _released;
    std::vector<DevServerRequest> _requests;
};
