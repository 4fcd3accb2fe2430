// NetworkStatus: whether a host, or the network at all, can be reached now, in the platform's
// reachability flags. Loopback hosts are always reachable; other hosts (and "any address") are
// reachable while an interface other than loopback is up and running with an address. No name
// is looked up, so the answer never blocks.
#pragma once

#include <cstdint>
#include <string>

enum NetworkStatusFlags : uint32_t {
    NetworkStatusReachable = 0x2,
    NetworkStatusIsLocalAddress = 0x10000,
};

class NetworkStatus final {
public:
    // An empty host asks about any address (0.0.0.0).
    static uint32_t flagsForHost(const std::string& host);
    static bool hasActiveInterface();
};
