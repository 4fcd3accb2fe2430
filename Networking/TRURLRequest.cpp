/*
 * Holds what the request kinds share: the URL session, the weakly held delegate and the observable
 * running flag. makeSession() ties the request to the session manager's configuration and queue,
 * and finishSession() lets running tasks end before the session is invalidated.
 */
#include "Networking/TRURLRequest.h"

#include "Networking/TRSessionManager.h"
#include "Platform/RunLoop/NSOperationQueue.h"

std::shared_ptr<TRURLRequest> TRURLRequest::make()
{
    auto request = std::shared_ptr<TRURLRequest>(new TRURLRequest);
    request->makeSession();
    return request;
}

void TRURLRequest::makeSession()
{
    auto manager = TRSessionManager::defaultManager();
    // shared_from_this() throws unless a shared_ptr already owns the request, which is why the
    // factories call this after construction.
    auto self = std::dynamic_pointer_cast<NSURLSessionDelegate>(shared_from_this());
    _session = NSURLSession::sessionWithConfiguration(
        manager->defaultConfiguration(), self, manager->sessionOperationQueue());
}

std::shared_ptr<TRURLRequestDelegate> TRURLRequest::delegate() const
{
    // The lock covers both reading and replacing the weak pointer, as the two may happen on
    // different threads. The caller receives a strong reference that keeps the delegate alive
    // during its call.
    std::lock_guard guard(_delegateLock);
    return _delegate.lock();
}

void TRURLRequest::setDelegate(std::weak_ptr<TRURLRequestDelegate> delegate)
{
    std::lock_guard guard(_delegateLock);
    _delegate = std::move(delegate);
}

void TRURLRequest::finishSession()
{
    if (_session)
        _session->finishTasksAndInvalidate();
}

void TRURLRequest::reportLaunchFailure(const Error&)
{
}

void TRURLRequest::setIsLaunching(bool launching)
{
    // The store must sit between the two notifications so that observers see the change.
    willChangeValueForKey("isLaunching");
    _isLaunching = launching;
    didChangeValueForKey("isLaunching");
}

Value TRURLRequest::valueForKey(const std::string& key) const
{
    if (key == "isLaunching")
        return Value(bool(_isLaunching));
    return Object::valueForKey(key);
}
