// Class-wide state of the request engine, shared by its source files.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/Date.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

class NSOperationQueue;
class Object;

struct HRGlobals {
    static HRGlobals& shared();

    // Connection pool, counters and the activity indicator count: the connection lock.
    std::recursive_mutex connectionLock;
    std::vector<std::shared_ptr<HRConnectionRecord>> connectionPool;
    int lastConnectionID { 0 };
    uint64_t lastRequestID { 0 };
    int scheduledStreams { 0 };
    bool shouldUpdateNetworkActivityIndicator { true };
    bool indicatorVisible { false };
    // Bumped each time the last stream is unscheduled: a hide belongs to one idle spell only.
    uint64_t indicatorIdleSpell { 0 };
    // A hide is on its way to the main thread: it takes the spell current when it arrives, so
    // streams ending while the main loop runs another mode queue one block, not one each.
    bool indicatorHideQueued { false };

    std::recursive_mutex progressLock;
    std::mutex bandwidthLock;
    unsigned long maxBandwidthPerSecond { 0 };
    unsigned long bandwidthUsedInLastSecond { 0 };
    std::optional<Date> bandwidthMeasurementDate;
    std::deque<unsigned long> bandwidthUsageTracker;
    unsigned long averageBandwidthUsedPerSecond { 0 };
    std::optional<Date> throttleWakeUpTime;
    bool shouldThrottleBandwidthForWWANOnly { false };
    bool isBandwidthThrottledForWWAN { false };
    std::function<int()> reachabilitySource;
    bool observingReachability { false };
    // The started probe and the notification observer while WWAN throttling is on.
    std::shared_ptr<Object> reachabilityProbe, reachabilityObserver;

    std::recursive_mutex sessionCookiesLock;
    std::optional<std::vector<std::shared_ptr<NSHTTPCookie>>> sessionCookies;
    std::recursive_mutex sessionCredentialsLock;
    std::vector<std::shared_ptr<HRSessionCredentials>> sessionCredentials, sessionProxyCredentials;
    std::recursive_mutex delegateAuthenticationLock;

    std::mutex settingsLock;
    double defaultTimeOutSeconds { 10.0 };
    std::optional<std::optional<std::string>> defaultUserAgent;
    HRCacheDelegate* defaultCache { nullptr };
    std::function<bool(const std::shared_ptr<HRHTTPRequest>&, bool)> dialogHook;

    std::shared_ptr<NSOperationQueue> sharedQueue;
    std::shared_ptr<NSThread> networkThread;
    std::once_flag threadOnce;
};

// Inside the bandwidth lock.
bool HRIsBandwidthThrottledLocked(HRGlobals& g);
void HRRecordBandwidthUsageLocked(HRGlobals& g);

// URL schemes compare without regard to case: "HTTP://host/" is the origin of "http://host/".
inline bool sameScheme(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Host names too, as DNS reads them (and curl keys its connections): "http://LOCALHOST/" is the
// origin of "http://localhost/".
inline bool sameHost(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}
