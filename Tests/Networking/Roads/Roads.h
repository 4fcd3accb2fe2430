// The roads' common terms, and the request engine's road, which lives in a file of its own: the
// engine's error header and the URL loading one each define the same error key.
#pragma once

#include <string>
#include <utility>
#include <vector>

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a road made of a GET: whether an HTTP answer came (no transport or TLS failure) and its status.
struct Answer {
    bool answered { false };
    long status { 0 };
};

Answer requestEngineRoad(const std::string& url, const Headers& headers);
