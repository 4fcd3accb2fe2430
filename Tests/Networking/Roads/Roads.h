// The roads' common terms, and the request engine's calls, shared by the tests that put every
// road side by side.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a road made of a reply whose body is past its limit: whether it failed (and the error's
// code), how many bytes of the body a reader could still take, and how many times it ended.
struct Refusal {
    bool failed { false };
    long code { 0 };
    size_t bodyLeft { 0 };
    int endings { 0 };
};

// The engine keeps a compressed body as it came unless told to inflate it as it reads.
Refusal requestEngineRefusal(const std::string& url, uint64_t limit, bool inflatesAsItReads);
