/*
 * Turns the system's reachability flags into a status and reports it to a block, to key observers
 * and through a notification. A manager wraps one target, a host name or an address. Starting it
 * schedules the target's callback on the main queue; the callback converts the flags, stores the
 * status and then posts, so observers who read the manager see the new value. Set the change block
 * before starting, or the first report may pass it by.
 */
#include "Libraries/URLLoading/ULNetworkReachabilityManager.h"

#include "Libraries/URLLoading/ULNetworking.h"
#include "Platform/Foundation/NSNotificationCenter.h"

// A connection that must first be set up still counts as reachable if traffic or demand brings it
// up without the user. Reachable with ConnectionRequired gives not reachable; adding
// ConnectionOnTraffic gives WiFi, and adding InterventionRequired as well gives not reachable
// again. WiFi stands for whatever lacks the IsWWAN flag, wired links included.
ULNetworkReachabilityStatus ULNetworkReachabilityStatusForFlags(uint32_t flags)
{
    if (!(flags & kSCNetworkReachabilityFlagsReachable))
        return ULNetworkReachabilityStatusNotReachable;
    if (flags & kSCNetworkReachabilityFlagsConnectionRequired) {
        bool automatic = (flags & (kSCNetworkReachabilityFlagsConnectionOnTraffic | kSCNetworkReachabilityFlagsConnectionOnDemand)) != 0;
        if (!automatic || (flags & kSCNetworkReachabilityFlagsInterventionRequired))
            return ULNetworkReachabilityStatusNotReachable;
    }
    return (flags & kSCNetworkReachabilityFlagsIsWWAN) ? ULNetworkReachabilityStatusReachableViaWWAN : ULNetworkReachabilityStatusReachableViaWiFi;
}

std::string ULStringFromNetworkReachabilityStatus(ULNetworkReachabilityStatus status)
{
    switch (status) {
    case ULNetworkReachabilityStatusNotReachable:
        return ULLocalizedString("Not Reachable");
    case ULNetworkReachabilityStatusReachableViaWWAN:
        return ULLocalizedString("Reachable via WWAN");
    case ULNetworkReachabilityStatusReachableViaWiFi:
        return ULLocalizedString("Reachable via WiFi");
    default:
        return ULLocalizedString("Unknown");
    }
}

std::shared_ptr<ULNetworkReachabilityManager> ULNetworkReachabilityManager::sharedManager()
{
    // The zero address stands for the network in general and not for one host. The holder is never
    // deleted.
    static auto* manager = new std::shared_ptr<ULNetworkReachabilityManager>(managerForAddress("0.0.0.0"));
    return *manager;
}

std::shared_ptr<ULNetworkReachabilityManager> ULNetworkReachabilityManager::managerForDomain(const std::string& domain)
{
    return make(SCNetworkReachability::makeWithName(domain), ForName);
}

std::shared_ptr<ULNetworkReachabilityManager> ULNetworkReachabilityManager::managerForAddress(const std::string& numericAddress)
{
    return make(SCNetworkReachability::makeWithAddress(numericAddress), ForAddress);
}

std::shared_ptr<ULNetworkReachabilityManager> ULNetworkReachabilityManager::make(
    std::shared_ptr<SCNetworkReachability> reachability, Association association)
{
    return std::make_shared<ULNetworkReachabilityManager>(std::move(reachability), association);
}

ULNetworkReachabilityManager::ULNetworkReachabilityManager(std::shared_ptr<SCNetworkReachability> reachability, Association association)
    : _reachability(std::move(reachability))
    , _association(association)
{
}

ULNetworkReachabilityManager::~ULNetworkReachabilityManager()
{
    stopMonitoring();
    if (_reachability)
        _reachability->setCallback(nullptr);
}

void ULNetworkReachabilityManager::setReachabilityStatusChangeBlock(std::function<void(ULNetworkReachabilityStatus)> block)
{
    _statusBlock = std::move(block);
}

// Both calls below reach this on the main queue. The block runs for each report, even if the
// status is the same as before.
void ULNetworkReachabilityManager::setStatus(ULNetworkReachabilityStatus status)
{
    willChangeValueForKey("networkReachabilityStatus");
    _status = status;
    didChangeValueForKey("networkReachabilityStatus");
    if (_statusBlock)
        _statusBlock(status);
}

void ULNetworkReachabilityManager::startMonitoring()
{
    // Makes a second start a restart: the old scheduling ends before the callback is replaced.
    stopMonitoring();
    if (!_reachability)
        return;
    std::weak_ptr<ULNetworkReachabilityManager> weak = std::static_pointer_cast<ULNetworkReachabilityManager>(shared_from_this());
    _reachability->setCallback([weak](uint32_t flags) {
        // The callback runs on the main queue (the one the target is scheduled on).
        auto status = ULNetworkReachabilityStatusForFlags(flags);
        if (auto self = weak.lock())
            self->setStatus(status);
        NSNotificationCenter::defaultCenter()->postNotificationName(ULNetworkingReachabilityDidChangeNotification, nullptr,
            Value::makeDictionary({ { ULNetworkingReachabilityNotificationStatusItem, Value(long(status)) } }));
    });
    _reachability->setDispatchQueue(DispatchQueue::main());
    if (_association != ForName) {
        // Reading the flags can block, so it runs on a background queue, holding the target itself
        // but the manager only weakly. The result goes back to the main queue, where it sets the
        // status and runs the block without posting the notification. A name target waits for its
        // first callback instead.
        auto reachability = _reachability;
        DispatchQueue::global(DispatchQueuePriority::Background)->async([weak, reachability] {
            // Unreadable flags count as none: not reachable.
            auto status = ULNetworkReachabilityStatusForFlags(reachability->flags().value_or(0));
            DispatchQueue::main()->async([weak, status] {
                if (auto self = weak.lock())
                    self->setStatus(status);
            });
        });
    }
}

void ULNetworkReachabilityManager::stopMonitoring()
{
    // Without a queue no more callbacks are delivered; the last status stays readable.
    if (_reachability)
        _reachability->setDispatchQueue(nullptr);
}

std::string ULNetworkReachabilityManager::localizedNetworkReachabilityStatusString() const
{
    return ULStringFromNetworkReachabilityStatus(_status);
}

Value ULNetworkReachabilityManager::valueForKey(const std::string& key) const
{
    if (key == "networkReachabilityStatus")
        return Value(long(_status.load()));
    if (key == "reachable")
        return isReachable();
    if (key == "reachableViaWWAN")
        return isReachableViaWWAN();
    if (key == "reachableViaWiFi")
        return isReachableViaWiFi();
    return Object::valueForKey(key);
}
