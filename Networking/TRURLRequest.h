// TRURLRequest: the root of every service call. A request is used once: made, configured, handed
// to -[TRSessionManager addURLRequest], launched on the network thread, completed once.
// - `delegate` is held weakly; every delegate call runs on the session manager's operation
//   queue, never on the main thread. A request whose delegate is gone completes silently.
// - `isLaunching` (observable by key "isLaunching") is YES while the request's task runs. It is
//   set before the task is resumed, so its NO always comes after its YES.
// - The request's URL session holds the request as its delegate until finishSession() has let
//   it finish; the session manager calls finishSession() when isLaunching falls back to NO.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TRURLRequest;

class TRURLRequestDelegate {
public:
    virtual ~TRURLRequestDelegate() = default;
};

class TRURLRequstProtocol {
public:
    virtual ~TRURLRequstProtocol() = default;
    // Starts the request's task; false when there was nothing to start (no task, or a session
    // that has already been finished).
    virtual bool launch() = 0;
    virtual void finishSession() = 0;
};

class TRURLRequest : public Object, public virtual NSURLSessionDelegate, public TRURLRequstProtocol {
public:
    static std::shared_ptr<TRURLRequest> make();

    std::shared_ptr<TRURLRequestDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TRURLRequestDelegate> delegate);

    bool isLaunching() const { return _isLaunching; }
    const std::shared_ptr<NSURLSession>& session() const { return _session; }
    void setSession(std::shared_ptr<NSURLSession> session) { _session = std::move(session); }

    bool launch() override { return false; }
    void finishSession() override;
    // The session manager calls this when launch() started nothing: the request tells its
    // delegate once, with a local error, as a failed call.
    virtual void reportLaunchFailure(const Error& error);

    Value valueForKey(const std::string& key) const override;

protected:
    TRURLRequest() = default;
    // Makes the request's URL session (the manager's default configuration, this request as its
    // delegate, the manager's operation queue). Called once the request is held by a shared_ptr.
    void makeSession();
    void setIsLaunching(bool launching);

private:
    mutable std::mutex _delegateLock;
    std::weak_ptr<TRURLRequestDelegate> _delegate;
    std::atomic<bool> _isLaunching { false };
    std::shared_ptr<NSURLSession> _session;
};
