// TRSessionManager: the single dispatcher of all service calls.
// - addURLRequest (any thread) appends a request to the waiting list; the manager holds it until
//   it has finished. There is no way to cancel a waiting request.
// - On the network thread "TRSessionManagerThread" a repeating 0.1-second timer launches at most
//   one waiting request per tick, the most recently added first, while fewer than 3 are in
//   flight. A request is in flight from its launch until its "isLaunching" falls back to NO;
//   then the manager stops observing it and finishes its session. A request whose launch
//   starts nothing is finished at once, told of the failure on the operation queue, and never
//   counts toward the 3.
// - One lock guards the waiting and in-flight lists; launch() runs outside it, so a request
//   may read the main store at launch while the main thread is queueing another request.
// - The manager also holds the session id every request sends as Cookie "u=<id>", the fixed
//   registration token, the shared delegate queue (3 callbacks at once) and the configurations.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLSessionConfiguration.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSOperationQueue;
class NSRunLoop;
class NSThread;
class NSTimer;
class TRURLRequest;

class TRSessionManager final : public Object {
public:
    // The shared manager, made on first call; making it starts the network thread.
    static std::shared_ptr<TRSessionManager> defaultManager();
    // A manager without a network thread or timer: its caller drives lanuchRequest() itself.
    static std::shared_ptr<TRSessionManager> makeWithoutNetworkThread();

    void addURLRequest(const std::shared_ptr<TRURLRequest>& request);
    void removeAllRequests(const Value&) { }

    std::optional<std::string> sessionID() const;
    void setSessionID(std::optional<std::string> sessionID);
    static std::string superSessionID() { return "7c2e90d4a1b38f56e0d4c9a2"; }

    const std::shared_ptr<NSOperationQueue>& sessionOperationQueue() const { return _sessionOperationQueue; }
    std::shared_ptr<NSURLSessionConfiguration> defaultConfiguration();
    std::shared_ptr<NSURLSessionConfiguration> ephemeralConfiguration();
    std::shared_ptr<NSURLSessionConfiguration> backgroundConfiguration();

    // The timer's action: one launch step.
    void lanuchRequest();

    std::shared_ptr<NSTimer> launchRequestTimer() const;
    std::vector<std::shared_ptr<TRURLRequest>> sessionRequestsArray() const;
    std::vector<std::shared_ptr<TRURLRequest>> launchingRequests() const;
    // The network thread of the shared manager (empty until it runs).
    static std::shared_ptr<NSThread> networkThread();

private:
    TRSessionManager();
    void createBackgroundRunloop();
    void launchingChanged(const std::shared_ptr<TRURLRequest>& request, bool oldValue, bool newValue);
    void finishRequest(const std::shared_ptr<TRURLRequest>& request);

    std::shared_ptr<NSOperationQueue> _sessionOperationQueue;
    mutable std::recursive_mutex _lock;
    std::optional<std::string> _sessionID;
    std::shared_ptr<NSURLSessionConfiguration> _defaultConfiguration;
    std::shared_ptr<NSURLSessionConfiguration> _ephemeralConfiguration;
    std::vector<std::shared_ptr<TRURLRequest>> _sessionRequestsArray;
    std::shared_ptr<NSTimer> _launchRequestTimer;
    std::vector<std::shared_ptr<TRURLRequest>> _launchingRequests;
};
