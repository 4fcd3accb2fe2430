// NSURLConnection: one request loaded for a delegate whose calls arrive on a run loop. The
// connection is scheduled on run loops in modes (start() without one schedules it on the calling
// thread's loop in the default mode); its delegate calls run on those loops while they run in one
// of those modes, so a loop running in another mode (tracking, during a drag) holds them back.
//
// Contract:
// - Order of calls: at most one response, then the body's bytes, then exactly one of finished
//   (after willCacheResponse) or failed. An HTTP error status is a response, not a failure.
// - cancel() stops the transfer; no delegate call follows it (one already running completes).
//   It is meant for the thread the connection is scheduled on; any thread may call it.
// - The connection holds its delegate strongly, and the loops it is scheduled on hold the
//   connection, until it has finished, failed or been cancelled.
// - Transfers run on the URL loading layer's engine (libcurl, one thread, connections kept for
//   reuse), through sessions shared by all connections with the same timeout; nothing is cached.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSCachedURLResponse.h"
#include "Platform/Net/NSHTTPURLResponse.h"
#include "Platform/Net/NSURLRequest.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CFRunLoopSource;
class NSRunLoop;
class NSURLConnection;
class NSURLSession;
class NSURLSessionTask;

class NSURLConnectionDelegate {
public:
    virtual ~NSURLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse&) { }
    virtual void connectionDidReceiveData(NSURLConnection&, const Data&) { }
    // The same call with the bytes handed over (the connection is done with them): a delegate
    // that keeps the body may take them instead of copying. By default it is the call above.
    virtual void connectionDidReceiveTakenData(NSURLConnection& connection, Data&& data) { connectionDidReceiveData(connection, data); }
    // Asked for a response and body that came from the network, before it finishes, with what a
    // cache would keep; the answer is what to store (none: nothing). The loading layer keeps no
    // URL cache and stores nothing, so the answer only matters to the caller.
    virtual std::optional<NSCachedURLResponse> connectionWillCacheResponse(NSURLConnection&, const NSCachedURLResponse& cachedResponse)
    {
        return cachedResponse;
    }
    virtual void connectionDidFinishLoading(NSURLConnection&) { }
    virtual void connectionDidFailWithError(NSURLConnection&, const Error&) { }
};

class NSURLConnection final : public Object {
public:
    // With startImmediately the connection starts at once on the calling thread's loop.
    static std::shared_ptr<NSURLConnection> make(const NSURLRequest& request,
        std::shared_ptr<NSURLConnectionDelegate> delegate, bool startImmediately = true);

    // Before start(): adds a loop and mode on which the delegate calls may run.
    void scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const std::string& mode);
    void start();
    void cancel();

    // The most bytes of a reply's body, once decoded, that a connection holds in memory (for
    // every connection started after the call); past it the connection fails with
    // NSURLErrorDataLengthExceedsMaximum. The session configuration's default unless set.
    static int64_t maximumBodyLength();
    static void setMaximumBodyLength(int64_t bytes);

    const NSURLRequest& originalRequest() const { return _request; }

private:
    struct Event {
        enum class Kind { Response, Data, Finish, Fail } kind;
        NSHTTPURLResponse response;
        Data data;
        Error error;
        // With Finish: what the loading layer proposed to cache.
        std::optional<NSCachedURLResponse> cachedResponse {};
    };
    struct Schedule {
        std::shared_ptr<NSRunLoop> runLoop;
        std::string mode;
    };
    class SessionDelegate;

    NSURLConnection(NSURLRequest request, std::shared_ptr<NSURLConnectionDelegate> delegate);
    // From the loading thread: queue an event and wake the loops.
    void post(Event event);
    // The same, after the task's final response when none was queued yet.
    void post(NSURLSessionTask& task, Event event);
    static std::shared_ptr<SessionDelegate> sessionDelegate();
    // The shared session for a request timeout (`shared` false: one of its own, to invalidate).
    static std::shared_ptr<NSURLSession> sessionForTimeout(double timeout, bool& shared);
    // On a scheduled loop: deliver the queued events.
    void drain();
    // Takes the connection off its loops and lets the delegate go.
    void end();

    const NSURLRequest _request;
    std::mutex _lock;
    std::shared_ptr<NSURLConnectionDelegate> _delegate;
    std::vector<Schedule> _schedules;
    std::shared_ptr<CFRunLoopSource> _source;
    std::shared_ptr<NSURLSession> _session;
    std::shared_ptr<NSURLSessionTask> _task;
    std::deque<Event> _events;
    std::optional<NSCachedURLResponse> _proposedCachedResponse;
    bool _started { false };
    bool _responsePosted { false };
    bool _ended { false };
};
