// SCNetworkReachability: the reachability of one target (a host name, an address, or the network
// in general) in the platform's flag bits, with change callbacks on a dispatch queue.
// Flags come from a provider: by default the interfaces (getifaddrs), the route to the target
// (a UDP connect(), which sends nothing) and, for host names, getaddrinfo. Tests inject one.
// Changes are watched on an rtnetlink socket while a callback and a queue are set; a host-name
// target is also called back once with its flags as soon as it is scheduled.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

enum SCNetworkReachabilityFlags : uint32_t {
    kSCNetworkReachabilityFlagsTransientConnection = 1,
    kSCNetworkReachabilityFlagsReachable = 2,
    kSCNetworkReachabilityFlagsConnectionRequired = 4,
    kSCNetworkReachabilityFlagsConnectionOnTraffic = 8,
    kSCNetworkReachabilityFlagsInterventionRequired = 16,
    kSCNetworkReachabilityFlagsConnectionOnDemand = 32,
    kSCNetworkReachabilityFlagsIsLocalAddress = 65536,
    kSCNetworkReachabilityFlagsIsDirect = 131072,
    kSCNetworkReachabilityFlagsIsWWAN = 262144,
};

class SCNetworkReachability final : public Object {
public:
    struct Target {
        std::string hostName; // empty for an address target
        std::string address; // numeric form, e.g. "0.0.0.0" or "169.254.0.0"
    };
    using FlagsProvider = std::function<std::optional<uint32_t>(const Target&)>;
    using Callback = std::function<void(uint32_t flags)>;

    static std::shared_ptr<SCNetworkReachability> makeWithName(const std::string& hostName);
    // Only IPv4 and IPv6 addresses; anything else gives nullptr.
    static std::shared_ptr<SCNetworkReachability> makeWithAddress(const std::string& numericAddress);
    ~SCNetworkReachability() override;

    // nullopt when the flags cannot be read.
    std::optional<uint32_t> flags() const;
    // false when the watch cannot be set up. An empty callback unregisters.
    bool setCallback(Callback callback);
    // nullptr detaches the queue (and stops watching).
    bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue);

    // For tests: replace how flags are read (nullptr restores the system's), make the next
    // setCallback fail, and announce a change as the system would.
    static void setFlagsProviderForTesting(FlagsProvider provider);
    static void setCallbackFailsForTesting(bool fails);
    void simulateChangeForTesting();

    const Target& target() const { return _target; }

private:
    explicit SCNetworkReachability(Target target) : _target(std::move(target)) { }
    void restartWatch();
    void stopWatch();
    // Calls the callback on its queue with the flags given, else with the flags read there.
    void deliver(std::optional<uint32_t> flags = std::nullopt);

    Target _target;
    mutable std::mutex _lock;
    Callback _callback;
    std::shared_ptr<DispatchQueue> _queue;
    std::thread _watcher;
    int _stopFd { -1 };
};

// The flags the system would report for a target, from interfaces and routes.
uint32_t SCNetworkReachabilitySystemFlags(const SCNetworkReachability::Target& target);
