/*
 * Works out reachability flags from the kernel's routing and reports changes through a callback on
 * a dispatch queue. A target is either a host name, resolved on each read, or a numeric address.
 * Once both callback and queue are set, restartWatch starts a thread that listens for routing
 * events and calls deliver, which queues a block that hands the flags to the callback. _lock
 * guards the callback, queue, thread and stop descriptor, and is not held while the callback runs
 * or the thread is joined.
 */
#include "Platform/Net/SCNetworkReachability.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Guards testProvider, which is shared by all instances.
std::mutex providerLock;
SCNetworkReachability::FlagsProvider testProvider;
std::atomic<bool> callbackFails { false };

// A cellular modem's interface names start so on Linux; everything else that carries a route
// counts as WiFi, the way the app treats any non-cellular link.
bool isCellularInterface(const std::string& name) { return name.rfind("wwan", 0) == 0 || name.rfind("rmnet", 0) == 0; }

// Which interface the kernel would use for the address: a connected UDP socket sends nothing.
std::optional<std::string> routeInterface(const sockaddr* address, socklen_t length)
{
    int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Works on a copy, as the caller's address is const and needs a port for the connect.
    sockaddr_storage target {};
    std::memcpy(&target, address, length);
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(9);
    else
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = htons(9);
    std::optional<std::string> name;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0) {
        sockaddr_storage local {};
        socklen_t localLength = sizeof local;
        // Connecting made the kernel choose a source address; the interface that owns this address
        // is the one the route uses.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
            ifaddrs* list = nullptr;
            if (getifaddrs(&list) == 0) {
                for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
                    if (!entry->ifa_addr || entry->ifa_addr->sa_family != local.ss_family)
                        continue;
                    bool same = local.ss_family == AF_INET
                        ? reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == reinterpret_cast<sockaddr_in&>(local).sin_addr.s_addr
                        : std::memcmp(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, &reinterpret_cast<sockaddr_in6&>(local).sin6_addr, sizeof(in6_addr)) == 0;
                    if (same) {
                        // Copies the name, since ifa_name is freed with the list.
                        name = entry->ifa_name;
                        break;
                    }
                }
                freeifaddrs(list);
            }
        }
    }
    ::close(fd);
    return name;
}

// No route gives 0. "lo" gives reachable, local and direct; "wwan0" gives reachable and WWAN;
// "eth0" gives reachable alone.
uint32_t flagsForRoute(const std::optional<std::string>& interface)
{
    if (!interface)
        return 0;
    uint32_t flags = kSCNetworkReachabilityFlagsReachable;
    if (*interface == "lo")
        flags |= kSCNetworkReachabilityFlagsIsLocalAddress | kSCNetworkReachabilityFlagsIsDirect;
    if (isCellularInterface(*interface))
        flags |= kSCNetworkReachabilityFlagsIsWWAN;
    return flags;
}

// "Any address": reachable while a non-loopback interface is up with an address.
uint32_t flagsForAnyAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t flags = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING))
            continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        // A WiFi or wired link wins over a cellular one, as the platform prefers it.
        uint32_t these = uint32_t(kSCNetworkReachabilityFlagsReachable);
        if (isCellularInterface(entry->ifa_name))
            these |= kSCNetworkReachabilityFlagsIsWWAN;
        // The first usable interface sets the flags, and later ones replace them only if not
        // cellular. With wwan0 before eth0 the WWAN bit is dropped; with eth0 first, wwan0 changes
        // nothing.
        if (!flags || !(these & kSCNetworkReachabilityFlagsIsWWAN))
            flags = these;
    }
    freeifaddrs(list);
    return flags;
}

} // namespace

// May block on a name lookup when the target is a host name. Text that is no valid address, a
// failed lookup and a missing route all give 0.
uint32_t SCNetworkReachabilitySystemFlags(const SCNetworkReachability::Target& target)
{
    if (target.hostName.empty()) {
        if (target.address == "0.0.0.0" || target.address == "::")
            return flagsForAnyAddress();
        sockaddr_storage storage {};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, target.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            return flagsForRoute(routeInterface(reinterpret_cast<sockaddr*>(v4), sizeof(sockaddr_in)));
        }
        if (inet_pton(AF_INET6, target.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            return flagsForRoute(routeInterface(reinterpret_cast<sockaddr*>(v6), sizeof(sockaddr_in6)));
        }
        return 0;
    }
    addrinfo hints {};
    // Asking for one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(target.hostName.c_str(), nullptr, &hints, &results) != 0)
        return 0;
    uint32_t flags = 0;
    // The first address with a route decides, so a host with an unroutable IPv6 address still
    // counts as reachable over IPv4.
    for (addrinfo* entry = results; entry && !flags; entry = entry->ai_next)
        flags = flagsForRoute(routeInterface(entry->ai_addr, entry->ai_addrlen));
    freeaddrinfo(results);
    return flags;
}

std::shared_ptr<SCNetworkReachability> SCNetworkReachability::makeWithName(const std::string& hostName)
{
    // An empty host name is what marks a target as an address, so it cannot be accepted here.
    if (hostName.empty())
        return nullptr;
    return std::shared_ptr<SCNetworkReachability>(new SCNetworkReachability({ hostName, {} }));
}

std::shared_ptr<SCNetworkReachability> SCNetworkReachability::makeWithAddress(const std::string& numericAddress)
{
    // Only the check matters; in6_addr is large enough for either family's result.
    in6_addr scratch {};
    if (inet_pton(AF_INET, numericAddress.c_str(), &scratch) != 1 && inet_pton(AF_INET6, numericAddress.c_str(), &scratch) != 1)
        return nullptr;
    return std::shared_ptr<SCNetworkReachability>(new SCNetworkReachability({ {}, numericAddress }));
}

SCNetworkReachability::~SCNetworkReachability() { stopWatch(); }

std::optional<uint32_t> SCNetworkReachability::flags() const
{
    FlagsProvider provider;
    {
        // The provider is copied and then called without the lock, so it may replace itself
        // without deadlock.
        std::lock_guard guard(providerLock);
        provider = testProvider;
    }
    if (provider)
        return provider(_target);
    return SCNetworkReachabilitySystemFlags(_target);
}

bool SCNetworkReachability::setCallback(Callback callback)
{
    // Only setting a callback can be made to fail; clearing one still goes through and ends the
    // watch.
    if (callback && callbackFails.load())
        return false;
    {
        std::lock_guard guard(_lock);
        _callback = std::move(callback);
    }
    restartWatch();
    return true;
}

// Callback and queue may be set in either order, as the watch starts once both are there. A null
// queue ends it.
bool SCNetworkReachability::setDispatchQueue(std::shared_ptr<DispatchQueue> queue)
{
    {
        std::lock_guard guard(_lock);
        _queue = std::move(queue);
    }
    restartWatch();
    return true;
}

void SCNetworkReachability::setFlagsProviderForTesting(FlagsProvider provider)
{
    std::lock_guard guard(providerLock);
    testProvider = std::move(provider);
}

void SCNetworkReachability::setCallbackFailsForTesting(bool fails) { callbackFails = fails; }

void SCNetworkReachability::simulateChangeForTesting() { deliver(); }

// Flags passed in are reported as they are; without them they are read when the block runs, so the
// callback sees the state at that moment. Does nothing unless both callback and queue are set.
void SCNetworkReachability::deliver(std::optional<uint32_t> readFlags)
{
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard guard(_lock);
        if (!_callback || !_queue)
            return;
        queue = _queue;
    }
    std::weak_ptr<Object> weakSelf = weak_from_this();
    // The block holds only a weak reference, so a queued report does not keep the object alive.
    queue->async([weakSelf, readFlags] {
        auto self = std::static_pointer_cast<SCNetworkReachability>(weakSelf.lock());
        if (!self)
            return;
        Callback callback;
        {
            std::lock_guard guard(self->_lock);
            // Fetched again here, so a callback cleared or replaced after queuing is honoured.
            // Calling the copy outside the lock lets it call setCallback itself.
            callback = self->_callback;
        }
        if (callback)
            callback(readFlags ? *readFlags : self->flags().value_or(0));
    });
}

void SCNetworkReachability::stopWatch()
{
    std::thread watcher;
    int stopFd = -1;
    {
        std::lock_guard guard(_lock);
        // Taken out under the lock but joined after its release: the watcher locks _lock in
        // deliver, and joining while holding it would deadlock.
        watcher = std::move(_watcher);
        stopFd = _stopFd;
        _stopFd = -1;
    }
    if (stopFd >= 0) {
        // Makes the eventfd readable, which wakes the watcher from its endless poll.
        uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);
    }
    // The watcher may hold the last reference while it delivers; it cannot join itself.
    if (watcher.joinable() && watcher.get_id() == std::this_thread::get_id())
        watcher.detach();
    else if (watcher.joinable())
        watcher.join();
    if (stopFd >= 0)
        ::close(stopFd);
}

void SCNetworkReachability::restartWatch()
{
    // Must come before the lock below, because stopWatch takes _lock itself and waits for the old
    // watcher.
    stopWatch();
    std::lock_guard guard(_lock);
    if (!_callback || !_queue)
        return;
    // A host name is resolved once as soon as it is scheduled, and its callback told the result
    // (off the callback's queue: resolving may take a while), as the platform does; an address
    // is reported only on changes.
    bool resolveFirst = !_target.hostName.empty();
    int link = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (link >= 0) {
        sockaddr_nl local {};
        local.nl_family = AF_NETLINK;
        // Subscribes to link, address and route changes for both IP families.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(link, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(link);
            link = -1;
        }
    }
    // For a host name the thread is still worth starting without the socket, to report the first
    // lookup.
    if (link < 0 && !resolveFirst)
        return; // no watch: flags are still read on demand
    _stopFd = ::eventfd(0, EFD_CLOEXEC);
    int stopFd = _stopFd;
    std::weak_ptr<Object> weakSelf = weak_from_this();
    // The thread gets copies of the descriptors and a weak reference, so it does not keep the
    // object alive. It owns link and closes it; the stop descriptor is closed by stopWatch.
    _watcher = std::thread([link, stopFd, weakSelf, resolveFirst] {
        if (resolveFirst)
            if (auto self = std::static_pointer_cast<SCNetworkReachability>(weakSelf.lock()))
                self->deliver(self->flags().value_or(0));
        if (link < 0)
            return;
        char buffer[8192];
        for (;;) {
            pollfd fds[2] = { { link, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            // Checked before link, so a change that arrives together with a stop is not reported.
            if (fds[1].revents)
                break;
            if (fds[0].revents & POLLIN) {
                // The message is only drained, not parsed: any event leads to a fresh read of the
                // flags, so the callback may see the same value twice in a row.
                if (::recv(link, buffer, sizeof buffer, 0) <= 0)
                    break;
                if (auto self = std::static_pointer_cast<SCNetworkReachability>(weakSelf.lock()))
                    self->deliver();
            }
        }
        ::close(link);
    });
}
