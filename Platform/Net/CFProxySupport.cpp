/*
 * Turns proxy configuration, from environment variables or from a script's answer, into lists of
 * CFProxy. CFNetworkCopySystemProxySettings reads the environment afresh on each call, and
 * CFNetworkCopyProxiesForURL applies such settings to one URL. CFProxiesFromPACResult separately
 * parses the text that FindProxyForURL returns. Nothing is cached between calls.
 */
#include "Platform/Net/CFProxySupport.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

// Tries the name as given, then in upper case. An empty value counts as unset, so an empty
// http_proxy falls through to HTTP_PROXY.
std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) {
        std::string upper = name;
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        value = std::getenv(upper.c_str());
    }
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::optional<NSURL> proxyURL(const char* name)
{
    auto text = environment(name);
    if (!text)
        return std::nullopt;
    std::string value = *text;
    if (value.find("://") == std::string::npos)
        value = "http://" + value;
    return NSURL::URLWithString(value);
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Matching the prefix "socks" takes in socks4, socks5 and socks5h alike; a scheme other than those
// and https counts as HTTP.
CFProxy fromURL(const NSURL& url)
{
    CFProxy proxy;
    std::string scheme = lower(url.scheme());
    proxy.type = scheme.starts_with("socks") ? CFProxy::Type::SOCKS : scheme == "https" ? CFProxy::Type::HTTPS : CFProxy::Type::HTTP;
    proxy.host = url.host();
    proxy.port = url.hasPort() ? url.port() : (proxy.type == CFProxy::Type::SOCKS ? 1080 : proxy.type == CFProxy::Type::HTTPS ? 443 : 80);
    return proxy;
}

} // namespace

CFProxySettings CFNetworkCopySystemProxySettings()
{
    CFProxySettings settings;
    settings.http = proxyURL("http_proxy");
    settings.https = proxyURL("https_proxy");
    settings.all = proxyURL("all_proxy");
    if (auto list = environment("no_proxy")) {
        size_t start = 0;
        // The bound includes size() so that a trailing comma is harmless: for "a," the second pass
        // starts at 2, substr gives an empty entry, and the loop breaks.
        while (start <= list->size()) {
            auto comma = list->find(',', start);
            std::string entry = trim(list->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            // Matching reads entry[0] and compares with a lower-case host, so entries must be
            // non-empty and lower-case.
            if (!entry.empty())
                settings.noProxy.push_back(lower(entry));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (auto pac = environment("auto_proxy"))
        settings.autoConfigurationURL = NSURL::URLWithString(*pac);
    return settings;
}

// A configuration URL wins outright: it is returned as the single entry, before the exclusion list
// is looked at. An empty list means no proxy applies.
std::optional<std::vector<CFProxy>> CFNetworkCopyProxiesForURL(const NSURL& url, const CFProxySettings& settings)
{
    std::vector<CFProxy> proxies;
    if (settings.autoConfigurationURL) {
        CFProxy pac;
        pac.type = CFProxy::Type::AutoConfigurationURL;
        pac.autoConfigurationURL = settings.autoConfigurationURL;
        proxies.push_back(pac);
        return proxies;
    }
    std::string host = lower(url.host());
    for (auto& entry : settings.noProxy) {
        std::string suffix = entry[0] == '.' ? entry.substr(1) : entry;
        // Both "b.test" and ".b.test" match b.test and a.b.test. The added dot keeps "ab.test"
        // from matching.
        if (entry == "*" || host == suffix || (host.size() > suffix.size() && host.ends_with("." + suffix)))
            return proxies;
    }
    std::string scheme = lower(url.scheme());
    // An https URL falls back to the general proxy, never to the http one; schemes other than
    // these two use the general proxy directly.
    const std::optional<NSURL>& chosen = scheme == "https" && settings.https ? settings.https
        : scheme == "http" && settings.http                                 ? settings.http
                                                                            : settings.all;
    if (chosen)
        proxies.push_back(fromURL(*chosen));
    return proxies;
}

// Keeps the script's order: "PROXY a.test:8080; DIRECT" gives an HTTP proxy, then a default
// CFProxy. Unknown kinds and entries lacking a host are skipped.
std::vector<CFProxy> CFProxiesFromPACResult(const std::string& result)
{
    std::vector<CFProxy> proxies;
    size_t start = 0;
    while (start <= result.size()) {
        auto semicolon = result.find(';', start);
        std::string entry = trim(result.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
        if (!entry.empty()) {
            auto space = entry.find_first_of(" \t");
            std::string kind = lower(entry.substr(0, space));
            std::string where = space == std::string::npos ? "" : trim(entry.substr(space));
            if (kind == "direct") {
                proxies.push_back(CFProxy {});
            } else if ((kind == "proxy" || kind == "http" || kind == "https" || kind == "socks" || kind == "socks5") && !where.empty()) {
                auto colon = where.rfind(':');
                CFProxy proxy;
                proxy.type = kind.starts_with("socks") ? CFProxy::Type::SOCKS : kind == "https" ? CFProxy::Type::HTTPS : CFProxy::Type::HTTP;
                proxy.host = where.substr(0, colon);
                proxy.port = 0;
                if (colon != std::string::npos) {
                    std::string digits = where.substr(colon + 1);
                    // Five digits at most keep atoi within range. 70000 passes here but is dropped
                    // by the 65535 check below.
                    if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
                        proxy.port = std::atoi(digits.c_str());
                }
                // Zero means no usable port, so "a.test", "a.test:x" and "a.test:0" all take the
                // default.
                if (proxy.port == 0)
                    proxy.port = proxy.type == CFProxy::Type::SOCKS ? 1080 : 80;
                if (!proxy.host.empty() && proxy.port <= 65535)
                    proxies.push_back(proxy);
            }
        }
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
    return proxies;
}
