// TRReachability: the network status probe. Screens ask `currentReachabilityStatus` before a
// refresh (0 not reachable, 1 via WWAN, 2 via WiFi); a probe with a running notifier calls its
// blocks on its own serial queue and posts "kTRReachabilityChangedNotification" on the main
// queue after every change. A watching probe keeps itself alive until `stopNotifier`.
#pragma once

#include "Platform/Net/SCNetworkReachability.h"

#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kTRReachabilityChangedNotification = "kTRReachabilityChangedNotification";

class TRReachability final : public Object {
public:
    using Block = std::function<void(TRReachability&)>;

    static std::shared_ptr<TRReachability> reachabilityWithHostname(const std::string& hostname);
    static std::shared_ptr<TRReachability> reachabilityWithAddress(const std::string& numericAddress);
    static std::shared_ptr<TRReachability> reachabilityForInternetConnection();
    static std::shared_ptr<TRReachability> reachabilityForLocalWiFi();
    static std::shared_ptr<TRReachability> make(std::shared_ptr<SCNetworkReachability> reachabilityRef);
    ~TRReachability() override;

    bool startNotifier();
    void stopNotifier();

    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool connectionRequired() const;
    bool isConnectionRequired() const { return connectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    int currentReachabilityStatus() const;
    uint32_t reachabilityFlags() const;
    std::string currentReachabilityString() const;
    std::string currentReachabilityFlags() const;

    void setReachableBlock(Block block) { _reachableBlock = std::move(block); }
    void setUnreachableBlock(Block block) { _unreachableBlock = std::move(block); }
    bool reachableOnWWAN() const { return _reachableOnWWAN; }
    void setReachableOnWWAN(bool value) { _reachableOnWWAN = value; }
    const std::shared_ptr<DispatchQueue>& reachabilitySerialQueue() const { return _reachabilitySerialQueue; }
    bool isWatching() const { return _reachabilityObject != nullptr; }
    SCNetworkReachability& reachabilityRefForTesting() { return *_reachabilityRef; }

private:
    explicit TRReachability(std::shared_ptr<SCNetworkReachability> reachabilityRef)
        : _reachabilityRef(std::move(reachabilityRef)) { }
    void reachabilityChanged(uint32_t flags);

    Block _reachableBlock;
    Block _unreachableBlock;
    std::shared_ptr<SCNetworkReachability> _reachabilityRef;
    std::shared_ptr<DispatchQueue> _reachabilitySerialQueue;
    std::atomic<bool> _reachableOnWWAN { true };
    std::shared_ptr<TRReachability> _reachabilityObject;
};
