// NetLogServiceBrowser: finds log viewers through the system's service discovery daemon (Avahi):
// browses "local." or every browsable domain for the service type, resolves each service found
// and hands accepted ones (host, port) to a callback. Callbacks run on the browser's own thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NetLogServiceBrowser final {
public:
    struct Service {
        std::string name;
        std::string host;
        uint16_t port { 0 };
    };
    using FoundHandler = std::function<void(const Service&)>;
    using RemovedHandler = std::function<void(const std::string& name)>;

    // Null when the discovery daemon cannot be reached or the search cannot start.
    // `serviceName`: accept only that name (ignoring case and diacritics); otherwise skip services
    // whose TXT record has "filterClients" set to anything but "1".
    static std::unique_ptr<NetLogServiceBrowser> start(const std::string& serviceType, bool onlyLocalDomain,
        std::optional<std::string> serviceName, FoundHandler found, RemovedHandler removed);
    ~NetLogServiceBrowser();

    // Whether two service names are the same viewer: equal but for letter case and diacritics.
    static bool namesMatch(const std::string& a, const std::string& b);

    struct State;

private:
    NetLogServiceBrowser() = default;
    std::unique_ptr<State> _state;
};
