/*
 * Answers reachability from the host's spelling and the local interface list, without sending
 * anything. flagsForHost settles loopback hosts first and leaves the rest to hasActiveInterface.
 */
#include "Platform/Net/NetworkStatus.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "localhost.")
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace

bool NetworkStatus::hasActiveInterface()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool active = false;
    for (ifaddrs* entry = list; entry && !active; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // Up alone is not enough: an interface can be enabled while its link is not running.
        if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING))
            continue;
        int family = entry->ifa_addr->sa_family;
        active = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return active;
}

uint32_t NetworkStatus::flagsForHost(const std::string& host)
{
    if (!host.empty() && isLoopbackHost(host))
        return uint32_t(NetworkStatusReachable) | uint32_t(NetworkStatusIsLocalAddress);
    return hasActiveInterface() ? uint32_t(NetworkStatusReachable) : 0u;
}
