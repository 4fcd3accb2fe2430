// Every HTTP road of the system to the same servers, in one table: the service client's session
// (the JSON requests every service call is made of), the connection both image loaders start,
// both URL loading managers and the request engine. Each call is started as a caller would, with
// its method, headers, body, timeout and body limit; calls run side by side and each reports how
// and when it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Call {
    Call() = default;
    explicit Call(std::string url, Headers headers = {}, std::string method = "GET", std::string body = {})
        : method(std::move(method))
        , url(std::move(url))
        , headers(std::move(headers))
        , body(std::move(body))
    {
    }
    std::string method { "GET" };
    std::string url;
    Headers headers;
    std::string body;
    double interval { 60 }; // the request's own timeout, in seconds
    // The request timeout of the session a road makes for the call, where it makes one (the
    // session manager, a plain session); 0 keeps the configuration's default.
    double sessionInterval { 0 };
    // The most bytes of a body the road is to keep, where a caller can set it (0: its own).
    int64_t limit { 0 };
    // The request engine inflates a compressed body as it reads it, not once it has it all.
    bool inflatesAsItReads { false };
};

// How a call ended. `answered`: an HTTP answer came and no transport, TLS, scheme, size or time
// failure ended it (a status the road's reader refuses is still an answer). `code`: the URL
// loading code found beneath the road's own error (0 without one, -1 for an error without one).
// `body`: what the road hands its caller as the reply's body; `readBytes`: the bytes of it every
// other reader was given (serializers, the parsed reply, the completion notification).
struct Outcome {
    bool answered { false };
    bool timedOut { false };
    long status { 0 };
    long code { 0 };
    std::string body;
    size_t readBytes { 0 };
    int endings { 0 };
    std::string error;
    std::chrono::steady_clock::time_point at;
};

using Finished = std::function<void(Outcome)>;

struct Road {
    const char* name;
    // Starts the call; `finished` runs once, on any thread. The result keeps the road's objects.
    std::function<std::shared_ptr<void>(const Call&, Finished)> start;
    bool requestEngine { false };
    bool takesLimit { true }; // a call's limit reaches it
};

const std::vector<Road>& roads();
// A plain session of the default configuration with a data delegate, as the platform's own
// callers use one; not in the table above, whose checks read the roads the system's code takes.
const Road& plainSessionRoad();

// The roads' rows for bodies: each road, and the request engine once more inflating a compressed
// body as it reads it.
struct RoadRow {
    const Road* road;
    bool inflatesAsItReads;
};
std::vector<RoadRow> roadRows();

// Runs the calls together, each on its road, and gives their outcomes in the same order.
std::vector<Outcome> runCalls(const std::vector<std::pair<const Road*, Call>>& calls);
// The calls all on one road.
std::vector<Outcome> runCalls(const Road& road, const std::vector<Call>& calls);
