/*
 * Queues service requests and launches them from a timer on one dedicated network thread. A
 * request moves from the waiting list to the in-flight list in lanuchRequest() and leaves through
 * finishRequest(), either at once when launch() returns false or when its observed "isLaunching"
 * falls. Two locks are in use: _lock guards a manager's lists, session id, timer and shared
 * configurations, while networkThreadLock guards the process-wide thread and run loop slots and
 * the running flag. defaultManager() also registers the thread's stop at exit.
 */
#include "Networking/TRSessionManager.h"

#include "Networking/TRURLRequest.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

namespace {
// Never destroyed: the network thread may still be leaving them while the process exits.
std::mutex& networkThreadLock = *new std::mutex;
std::condition_variable& networkThreadLeft = *new std::condition_variable;
std::shared_ptr<NSThread> networkThreadSlot;
std::shared_ptr<NSRunLoop> networkRunLoopSlot;
// The network thread runs until the process ends. At exit it is stopped first, so that it does
// not run on while the process's static objects are being destroyed.
std::atomic<bool> networkThreadExiting { false };
// Guarded by networkThreadLock. It is set before the thread starts, so an exit in between still
// waits for the thread.
bool networkThreadRunning { false };

void stopNetworkThread()
{
    // The flag goes up before the run loop is stopped, so that the loop in
    // createBackgroundRunloop() sees it on waking and does not run again.
    networkThreadExiting = true;
    std::shared_ptr<NSRunLoop> runLoop;
    {
        std::lock_guard guard(networkThreadLock);
        runLoop = networkRunLoopSlot;
    }
    // Empty when the thread has not yet published its run loop; the flag alone then keeps its loop
    // from starting.
    if (runLoop)
        runLoop->stop();
    std::unique_lock guard(networkThreadLock);
    // The wait is bounded, so a launch that hangs on the network thread delays the exit by two
    // seconds at most.
    networkThreadLeft.wait_for(guard, std::chrono::seconds(2), [] { return !networkThreadRunning; });
}
} // namespace

TRSessionManager::TRSessionManager()
{
    _sessionOperationQueue = NSOperationQueue::make();
    _sessionOperationQueue->setMaxConcurrentOperationCount(3);
    _sessionOperationQueue->setName("TRSessionOperationQueue");
}

std::shared_ptr<TRSessionManager> TRSessionManager::defaultManager()
{
    static const std::shared_ptr<TRSessionManager> manager = [] {
        auto made = std::shared_ptr<TRSessionManager>(new TRSessionManager);
        // The block holds its own reference to the manager, which keeps `this` valid in
        // createBackgroundRunloop() apart from the static pointer.
        auto thread = NSThread::make([made] { made->createBackgroundRunloop(); });
        {
            std::lock_guard guard(networkThreadLock);
            networkThreadSlot = thread;
            networkThreadRunning = true;
        }
        std::atexit(stopNetworkThread);
        thread->start();
        return made;
    }();
    return manager;
}

std::shared_ptr<TRSessionManager> TRSessionManager::makeWithoutNetworkThread()
{
    return std::shared_ptr<TRSessionManager>(new TRSessionManager);
}

std::shared_ptr<NSThread> TRSessionManager::networkThread()
{
    std::lock_guard guard(networkThreadLock);
    return networkThreadSlot;
}

void TRSessionManager::createBackgroundRunloop()
{
    auto thread = NSThread::currentThread();
    thread->setName("TRSessionManagerThread");
    auto runLoop = NSRunLoop::currentRunLoop();
    {
        std::lock_guard guard(networkThreadLock);
        networkThreadSlot = thread;
        networkRunLoopSlot = runLoop;
    }
    // Scheduled here because a timer belongs to the run loop of the thread that schedules it; this
    // is what makes launches happen on the network thread.
    auto timer = NSTimer::scheduledTimer(0.1, true, [this](NSTimer&) { lanuchRequest(); });
    {
        std::lock_guard guard(_lock);
        _launchRequestTimer = timer;
    }
    const std::string mode = NSDefaultRunLoopMode;
    // runMode can return long before the distant date, so it is entered again until the exit flag
    // is set.
    while (!networkThreadExiting)
        runLoop->runMode(mode, Date::distantFuture());
    // The timer ends before the thread reports that it has left, so no launch step follows that
    // report.
    timer->invalidate();
    {
        std::lock_guard guard(networkThreadLock);
        networkThreadRunning = false;
    }
    networkThreadLeft.notify_all();
}

void TRSessionManager::addURLRequest(const std::shared_ptr<TRURLRequest>& request)
{
    // An empty pointer is dropped here because lanuchRequest() uses its entries without a check.
    if (!request)
        return;
    std::lock_guard guard(_lock);
    _sessionRequestsArray.push_back(request);
}

std::optional<std::string> TRSessionManager::sessionID() const
{
    std::lock_guard guard(_lock);
    return _sessionID;
}

void TRSessionManager::setSessionID(std::optional<std::string> sessionID)
{
    std::lock_guard guard(_lock);
    _sessionID = std::move(sessionID);
}

std::shared_ptr<NSURLSessionConfiguration> TRSessionManager::defaultConfiguration()
{
    std::lock_guard guard(_lock);
    // Made on first use and then shared: callers get the same object, so a change made by one is
    // seen by the others.
    if (!_defaultConfiguration) {
        _defaultConfiguration = NSURLSessionConfiguration::defaultSessionConfiguration();
        _defaultConfiguration->setURLCache(NSURLCache::make(16384, 268435456, "TRSessionCachePath"));
        _defaultConfiguration->setRequestCachePolicy(NSURLRequestUseProtocolCachePolicy);
        _defaultConfiguration->setTimeoutIntervalForRequest(60);
        _defaultConfiguration->setTimeoutIntervalForResource(60);
    }
    return _defaultConfiguration;
}

std::shared_ptr<NSURLSessionConfiguration> TRSessionManager::ephemeralConfiguration()
{
    std::lock_guard guard(_lock);
    if (!_ephemeralConfiguration) {
        _ephemeralConfiguration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
        _ephemeralConfiguration->setRequestCachePolicy(NSURLRequestUseProtocolCachePolicy);
        _ephemeralConfiguration->setTimeoutIntervalForRequest(10);
        _ephemeralConfiguration->setTimeoutIntervalForResource(10);
    }
    return _ephemeralConfiguration;
}

std::shared_ptr<NSURLSessionConfiguration> TRSessionManager::backgroundConfiguration()
{
    // Built anew on each call and not kept, so no lock is needed.
    auto configuration
        = NSURLSessionConfiguration::backgroundSessionConfiguration("TRBackgroundSessionIdentifier");
    configuration->setURLCache(NSURLCache::make(16384, 268435456, "TRSessionCachePath"));
    configuration->setRequestCachePolicy(NSURLRequestUseProtocolCachePolicy);
    configuration->setTimeoutIntervalForRequest(10);
    configuration->setTimeoutIntervalForResource(10);
    return configuration;
}

std::shared_ptr<NSTimer> TRSessionManager::launchRequestTimer() const
{
    std::lock_guard guard(_lock);
    return _launchRequestTimer;
}

std::vector<std::shared_ptr<TRURLRequest>> TRSessionManager::sessionRequestsArray() const
{
    // Returns a copy taken under the lock; later changes to the list do not show in it.
    std::lock_guard guard(_lock);
    return _sessionRequestsArray;
}

std::vector<std::shared_ptr<TRURLRequest>> TRSessionManager::launchingRequests() const
{
    std::lock_guard guard(_lock);
    return _launchingRequests;
}

void TRSessionManager::lanuchRequest()
{
    std::shared_ptr<TRURLRequest> request;
    {
        std::lock_guard guard(_lock);
        // With 2 in flight one more may start, making 3; with 3 the step does nothing and the
        // request waits for a later tick.
        if (_sessionRequestsArray.empty() || _launchingRequests.size() > 2)
            return;
        // Last in, first out; the slot is taken now, so the limit holds while launch runs.
        request = _sessionRequestsArray.back();
        _sessionRequestsArray.pop_back();
        _launchingRequests.push_back(request);
    }
    std::weak_ptr<TRURLRequest> weakRequest = request;
    // Observation starts before launch() because the transfer may complete on another thread at
    // once, and a missed fall of "isLaunching" would keep the slot taken. The block holds the
    // request weakly, so observing does not by itself keep it alive. shared_from_this() needs a
    // manager owned by a shared_ptr, as both factories provide.
    request->addObserver(shared_from_this(), "isLaunching",
        NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
        [this, weakRequest](const std::string&, Object&, const KeyValueChange& change) {
            if (auto observed = weakRequest.lock())
                launchingChanged(observed, change.oldValue.boolValue(), change.newValue.boolValue());
        });
    // A launch that starts nothing gives no fall of "isLaunching" to wait for, so the slot is
    // freed here.
    if (!request->launch()) {
        finishRequest(request);
        // Delegates hear every answer on the operation queue, this failure too.
        _sessionOperationQueue->addOperationWithBlock([request] {
            request->reportLaunchFailure(
                Error::make(NSURLErrorDomain, NSURLErrorUnknown, "The request could not be started."));
        });
    }
}

void TRSessionManager::launchingChanged(
    const std::shared_ptr<TRURLRequest>& request, bool oldValue, bool newValue)
{
    if (!oldValue && newValue) {
        std::lock_guard guard(_lock);
        // lanuchRequest() has already listed the request by now. Without this check it would be
        // listed twice, and two requests would fill four entries and block a third.
        if (std::find(_launchingRequests.begin(), _launchingRequests.end(), request)
            == _launchingRequests.end())
            _launchingRequests.push_back(request);
    } else if (oldValue && !newValue) {
        finishRequest(request);
    }
}

void TRSessionManager::finishRequest(const std::shared_ptr<TRURLRequest>& request)
{
    {
        // The lock covers the list only and is released before the calls into the request. Erasing
        // cannot destroy the request here, since both callers hold a strong reference, and it does
        // nothing when the request is not listed.
        std::lock_guard guard(_lock);
        _launchingRequests.erase(std::remove(_launchingRequests.begin(), _launchingRequests.end(), request),
            _launchingRequests.end());
    }
    request->removeObserver(this, "isLaunching");
    request->finishSession();
}
