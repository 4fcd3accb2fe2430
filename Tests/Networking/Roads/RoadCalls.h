// Every road started as a caller would, with a method, a body and its own timeout, all at once:
// the calls run side by side and each reports when and how it ended.
#pragma once

#include "Tests/Networking/Roads/Roads.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Call {
    std::string method { "GET" };
    std::string url;
    Headers headers;
    std::string body;
    double interval { 60 }; // the request's own timeout, in seconds
};

// How a call ended: an HTTP answer read to its end, or a failure (a timeout among them); when.
struct Outcome {
    bool answered { false };
    bool timedOut { false };
    long status { 0 };
    std::string body;
    std::string error;
    std::chrono::steady_clock::time_point at;
};

using Finished = std::function<void(Outcome)>;

struct CallRoad {
    const char* name;
    // Starts the call; `finished` runs once, on any thread. The result keeps the road's objects.
    std::function<std::shared_ptr<void>(const Call&, Finished)> start;
    bool requestEngine { false };
};

// The service client's session, the connection, both URL loading managers and the request engine.
const std::vector<CallRoad>& callRoads();

// Runs the calls together, each on its road, and gives their outcomes in the same order.
std::vector<Outcome> runCalls(const std::vector<std::pair<const CallRoad*, Call>>& calls);

std::shared_ptr<void> startRequestEngineCall(const Call& call, Finished finished);
