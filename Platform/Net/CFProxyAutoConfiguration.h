// Proxy auto-configuration scripts, evaluated in Duktape with the standard PAC functions
// (isPlainHostName, dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve,
// myIpAddress, dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange). A script runs
// on a worker thread of its own; the answer comes through the completion on that worker, or a
// timeout error when it takes longer than allowed. A script that never returns keeps its worker.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/CFProxySupport.h"

#include <functional>
#include <string>
#include <vector>

inline constexpr long kCFProxyAutoConfigurationTimedOut = -1001;
inline constexpr long kCFProxyAutoConfigurationScriptError = -2000;

// Evaluates FindProxyForURL(url, host) on the calling thread: the proxies of its answer.
Result<std::vector<CFProxy>> CFNetworkEvaluateProxyAutoConfigurationScript(const std::string& script, const NSURL& url);
// The same on a worker, bounded by `timeoutSeconds`; the completion runs once, on a worker.
void CFNetworkExecuteProxyAutoConfigurationScript(const std::string& script, const NSURL& url, double timeoutSeconds,
    std::function<void(Result<std::vector<CFProxy>>)> completion);
