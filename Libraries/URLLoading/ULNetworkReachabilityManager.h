// ULNetworkReachabilityManager: watches whether a host, an address or the network in general can
// be reached, keeps the status, and reports each change to a status block and as a notification
// ("com.quorvanet.networking.reachability.change"), all on the main thread. The first reading of
// an address target reaches the block only; a host-name target waits for the platform's first
// callback. Start and stop from the main thread.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Net/SCNetworkReachability.h"

#include <functional>
#include <memory>

inline constexpr const char* ULNetworkingReachabilityDidChangeNotification = "com.quorvanet.networking.reachability.change";
inline constexpr const char* ULNetworkingReachabilityNotificationStatusItem = "ULNetworkingReachabilityNotificationStatusItem";

enum ULNetworkReachabilityStatus : long {
    ULNetworkReachabilityStatusUnknown = -1,
    ULNetworkReachabilityStatusNotReachable = 0,
    ULNetworkReachabilityStatusReachableViaWWAN = 1,
    ULNetworkReachabilityStatusReachableViaWiFi = 2,
};

class ULNetworkReachabilityManager final : public Object {
public:
    enum Association { ForAddress = 1, ForName = 3 };

    // The "any" IPv4 address: the network in general. Made once.
    static std::shared_ptr<ULNetworkReachabilityManager> sharedManager();
    static std::shared_ptr<ULNetworkReachabilityManager> managerForDomain(const std::string& domain);
    static std::shared_ptr<ULNetworkReachabilityManager> managerForAddress(const std::string& numericAddress);
    static std::shared_ptr<ULNetworkReachabilityManager> make(std::shared_ptr<SCNetworkReachability> reachability, Association association);
    ~ULNetworkReachabilityManager() override;

    void startMonitoring();
    void stopMonitoring();
    void setReachabilityStatusChangeBlock(std::function<void(ULNetworkReachabilityStatus)> block);

    ULNetworkReachabilityStatus networkReachabilityStatus() const { return _status; }
    bool isReachable() const { return _status == ULNetworkReachabilityStatusReachableViaWWAN || _status == ULNetworkReachabilityStatusReachableViaWiFi; }
    bool isReachableViaWWAN() const { return _status == ULNetworkReachabilityStatusReachableViaWWAN; }
    bool isReachableViaWiFi() const { return _status == ULNetworkReachabilityStatusReachableViaWiFi; }
    std::string localizedNetworkReachabilityStatusString() const;
    Association networkReachabilityAssociation() const { return _association; }
    const std::shared_ptr<SCNetworkReachability>& networkReachability() const { return _reachability; }

    Value valueForKey(const std::string& key) const override;

    ULNetworkReachabilityManager(std::shared_ptr<SCNetworkReachability> reachability, Association association);

private:
    void setStatus(ULNetworkReachabilityStatus status);

    std::shared_ptr<SCNetworkReachability> _reachability;
    Association _association;
    std::atomic<ULNetworkReachabilityStatus> _status { ULNetworkReachabilityStatusUnknown };
    std::function<void(ULNetworkReachabilityStatus)> _statusBlock;
};

ULNetworkReachabilityStatus ULNetworkReachabilityStatusForFlags(uint32_t flags);
std::string ULStringFromNetworkReachabilityStatus(ULNetworkReachabilityStatus status);
