// Proxy settings and the proxies for a URL. Settings come from the environment only:
// http_proxy, https_proxy, all_proxy (socks5:// gives a SOCKS proxy), no_proxy (host suffixes,
// "*" for all) and auto_proxy (the URL of a proxy auto-configuration script); the upper-case
// names are read when the lower-case ones are unset.
#pragma once

#include "Platform/Foundation/NSURL.h"

#include <optional>
#include <string>
#include <vector>

struct CFProxy {
    enum class Type { None, HTTP, HTTPS, SOCKS, AutoConfigurationURL };
    Type type { Type::None };
    std::string host;
    int port { 0 };
    std::optional<NSURL> autoConfigurationURL;
};

struct CFProxySettings {
    std::optional<NSURL> http, https, all;
    std::vector<std::string> noProxy;
    std::optional<NSURL> autoConfigurationURL;
};

CFProxySettings CFNetworkCopySystemProxySettings();
// The proxies to try for the URL, in order; an entry of type None means "direct". nullopt when
// the settings cannot be read (never, from the environment).
std::optional<std::vector<CFProxy>> CFNetworkCopyProxiesForURL(const NSURL& url, const CFProxySettings& settings);
// The proxies of a script's answer ("PROXY h:p; SOCKS h:p; DIRECT"), in order.
std::vector<CFProxy> CFProxiesFromPACResult(const std::string& result);
