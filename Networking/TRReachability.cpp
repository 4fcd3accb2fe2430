/*
 * Wraps one network probe, answering questions about the current connection and, on request,
 * watching it for changes. The factories go through make, which refuses a null probe, so later
 * code uses _reachabilityRef without checks. Each query reads the flags afresh. After
 * startNotifier, a change reaches reachabilityChanged, which runs a block and then posts a
 * notification on the main queue. A watching object owns itself until stopNotifier lets go.
 */
#include "Networking/TRReachability.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <cstdio>

namespace {
bool has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
}

std::shared_ptr<TRReachability> TRReachability::make(std::shared_ptr<SCNetworkReachability> reachabilityRef)
{
    if (!reachabilityRef)
        return nullptr;
    return std::shared_ptr<TRReachability>(new TRReachability(std::move(reachabilityRef)));
}

std::shared_ptr<TRReachability> TRReachability::reachabilityWithHostname(const std::string& hostname)
{
    return make(SCNetworkReachability::makeWithName(hostname));
}

std::shared_ptr<TRReachability> TRReachability::reachabilityWithAddress(const std::string& numericAddress)
{
    return make(SCNetworkReachability::makeWithAddress(numericAddress));
}

// The all-zero address asks about the default route and not about a particular host.
std::shared_ptr<TRReachability> TRReachability::reachabilityForInternetConnection() { return reachabilityWithAddress("0.0.0.0"); }

std::shared_ptr<TRReachability> TRReachability::reachabilityForLocalWiFi() { return reachabilityWithAddress("169.254.0.0"); }

TRReachability::~TRReachability()
{
    // Only an unwatched probe can be destroyed (a watching one holds itself), so this just
    // drops the callback and the queue.
    _reachabilityRef->setCallback(nullptr);
    _reachabilityRef->setDispatchQueue(nullptr);
}

bool TRReachability::startNotifier()
{
    // This self reference keeps the object alive while it watches, even if the caller drops its
    // pointer. Each start therefore needs a stopNotifier, or the object is never freed.
    _reachabilityObject = std::static_pointer_cast<TRReachability>(shared_from_this());
    // The callback holds only a weak pointer, so _reachabilityObject remains the single self
    // reference to release.
    std::weak_ptr<TRReachability> weakSelf = _reachabilityObject;
    bool registered = _reachabilityRef->setCallback([weakSelf](uint32_t flags) {
        if (auto self = weakSelf.lock())
            self->reachabilityChanged(flags);
    });
    if (!registered) {
        std::printf("SCNetworkReachabilitySetCallback() failed: %s\n", "the change watch could not be set up");
        // Undo what was set, or the probe could never be freed.
        _reachabilityRef->setCallback(nullptr);
        _reachabilityObject.reset();
        return false;
    }
    _reachabilitySerialQueue = DispatchQueue::make("com.ulvenmarkle.reachability");
    // The callback is already set at this point, so a failure has to undo it together with the
    // self reference.
    if (!_reachabilityRef->setDispatchQueue(_reachabilitySerialQueue)) {
        _reachabilitySerialQueue.reset();
        _reachabilityRef->setCallback(nullptr);
        _reachabilityObject.reset();
        return false;
    }
    return true;
}

void TRReachability::stopNotifier()
{
    _reachabilityRef->setCallback(nullptr);
    if (_reachabilitySerialQueue) {
        _reachabilityRef->setDispatchQueue(nullptr);
        _reachabilitySerialQueue.reset();
    }
    // Kept last because it may release the final owner and destroy the object; no member may be
    // touched after it.
    _reachabilityObject.reset();
}

// The delivered flags are ignored. isReachable reads the current ones, so the block matches the
// state at this moment, not the one that triggered the call.
void TRReachability::reachabilityChanged(uint32_t)
{
    if (isReachable()) {
        if (_reachableBlock)
            _reachableBlock(*this);
    } else if (_unreachableBlock) {
        _unreachableBlock(*this);
    }
    // A strong pointer, so the object survives until the notification is posted even if
    // stopNotifier runs first.
    auto self = std::static_pointer_cast<TRReachability>(shared_from_this());
    DispatchQueue::main()->async([self] {
        NSNotificationCenter::defaultCenter()->postNotificationName(kTRReachabilityChangedNotification, self);
    });
}

// Flags that cannot be read count as 0, which makes the queries built on this answer false.
uint32_t TRReachability::reachabilityFlags() const { return _reachabilityRef->flags().value_or(0); }

bool TRReachability::isReachable() const
{
    auto flags = _reachabilityRef->flags();
    if (!flags || !has(*flags, kSCNetworkReachabilityFlagsReachable))
        return false;
    // A connection that still has to be set up rules the network out only if it is also transient;
    // connection-required alone still counts as reachable.
    if (has(*flags, kSCNetworkReachabilityFlagsConnectionRequired) && has(*flags, kSCNetworkReachabilityFlagsTransientConnection))
        return false;
    // Cellular can be switched off as an acceptable route through _reachableOnWWAN.
    if (has(*flags, kSCNetworkReachabilityFlagsIsWWAN) && !_reachableOnWWAN)
        return false;
    return true;
}

// Looks at the flags alone, so it can be true while isReachable is false, for instance when
// _reachableOnWWAN is off.
bool TRReachability::isReachableViaWWAN() const
{
    uint32_t flags = reachabilityFlags();
    return has(flags, kSCNetworkReachabilityFlagsReachable) && has(flags, kSCNetworkReachabilityFlagsIsWWAN);
}

bool TRReachability::isReachableViaWiFi() const
{
    uint32_t flags = reachabilityFlags();
    return has(flags, kSCNetworkReachabilityFlagsReachable) && !has(flags, kSCNetworkReachabilityFlagsIsWWAN);
}

bool TRReachability::connectionRequired() const { return has(reachabilityFlags(), kSCNetworkReachabilityFlagsConnectionRequired); }

bool TRReachability::isConnectionOnDemand() const
{
    uint32_t flags = reachabilityFlags();
    // Needs a connection to be set up and either of the two automatic triggers.
    return has(flags, kSCNetworkReachabilityFlagsConnectionRequired)
        && (has(flags, kSCNetworkReachabilityFlagsConnectionOnTraffic) || has(flags, kSCNetworkReachabilityFlagsConnectionOnDemand));
}

bool TRReachability::isInterventionRequired() const
{
    uint32_t flags = reachabilityFlags();
    return has(flags, kSCNetworkReachabilityFlagsConnectionRequired) && has(flags, kSCNetworkReachabilityFlagsInterventionRequired);
}

// Gives 0 for unreachable, 1 for cellular and 2 for WiFi. isReachable comes first, so its stricter
// rules win over the plain flag tests.
int TRReachability::currentReachabilityStatus() const
{
    if (!isReachable())
        return 0;
    return isReachableViaWiFi() ? 2 : 1;
}

std::string TRReachability::currentReachabilityString() const
{
    switch (currentReachabilityStatus()) {
    case 1:
        return "Cellular";
    case 2:
        return "WiFi";
    default:
        return "No Connection";
    }
}

std::string TRReachability::currentReachabilityFlags() const
{
    uint32_t flags = reachabilityFlags();
    // Each flag has a fixed position, with "-" when it is unset. Reachable over cellular with no
    // other flag reads "WR -------".
    auto letter = [&](uint32_t bit, char c) { return has(flags, bit) ? c : '-'; };
    std::string text;
    text += letter(kSCNetworkReachabilityFlagsIsWWAN, 'W');
    text += letter(kSCNetworkReachabilityFlagsReachable, 'R');
    text += ' ';
    text += letter(kSCNetworkReachabilityFlagsConnectionRequired, 'c');
    text += letter(kSCNetworkReachabilityFlagsTransientConnection, 't');
    text += letter(kSCNetworkReachabilityFlagsInterventionRequired, 'i');
    text += letter(kSCNetworkReachabilityFlagsConnectionOnTraffic, 'C');
    text += letter(kSCNetworkReachabilityFlagsConnectionOnDemand, 'D');
    text += letter(kSCNetworkReachabilityFlagsIsLocalAddress, 'l');
    text += letter(kSCNetworkReachabilityFlagsIsDirect, 'd');
    return text;
}
