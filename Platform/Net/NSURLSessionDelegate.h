// The session delegate protocols. Every operation is optional (default bodies), except that a
// download delegate must take the finished file. All of them are called on the session's
// delegate queue, one at a time per session, in the order the events happened.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSStream.h"
#include "Platform/Net/NSCachedURLResponse.h"
#include "Platform/Net/NSURLAuthenticationChallenge.h"
#include "Platform/Net/NSURLRequest.h"

#include <cstdint>
#include <functional>

#include <optional>
#include <string>

class NSURLSession;
class NSURLSessionTask;
class NSURLSessionDataTask;
class NSURLSessionDownloadTask;

enum NSURLSessionResponseDisposition : long {
    NSURLSessionResponseCancel = 0,
    NSURLSessionResponseAllow = 1,
    NSURLSessionResponseBecomeDownload = 2,
};

// Every "asks" operation below takes a completion handler that may be called from any thread,
// once; the transfer waits for it. An operation is asked only when the matching Handles...
// answers true (a delegate that "implements" it); otherwise the platform's default applies.
class NSURLSessionDelegate {
public:
    virtual ~NSURLSessionDelegate() = default;
    using ChallengeCompletion = std::function<void(NSURLSessionAuthChallengeDisposition, const std::optional<NSURLCredential>&)>;
    // Session-wide challenges (server trust). When the delegate takes them, server trust goes
    // here instead of the task-level call.
    virtual bool URLSessionHandlesSessionChallenges() const { return false; }
    virtual void URLSessionDidReceiveChallenge(NSURLSession&, const NSURLAuthenticationChallenge&, ChallengeCompletion completionHandler)
    {
        completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, std::nullopt);
    }
    // The last call a delegate gets from a session; the session lets go of it afterwards.
    virtual void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) { }
    virtual void URLSessionDidFinishEventsForBackgroundURLSession(NSURLSession&) { }
};

class NSURLSessionTaskDelegate : public virtual NSURLSessionDelegate {
public:
    // No error means the transfer ended; the HTTP status is on the task's response.
    virtual void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask&, const std::optional<Error>&)
    {
    }
    // Body bytes sent: this report's, all so far, and the body's length (-1 when unknown, a
    // stream without a Content-Length). Reports that come while one waits are merged.
    virtual void URLSessionTaskDidSendBodyData(NSURLSession&, NSURLSessionTask&, int64_t /*bytesSent*/,
        int64_t /*totalBytesSent*/, int64_t /*totalBytesExpectedToSend*/)
    {
    }
    // Whether the delegate decides server trust (URLSessionTaskDidReceiveChallenge is then asked
    // for every https connection, which is made fresh, never reused or left for another
    // transfer, and resumes no TLS session). Without it the platform's verification decides.
    virtual bool URLSessionHandlesServerTrustChallenges() const { return false; }
    // Asked on the delegate queue while the TLS handshake waits (at most the request's timeout),
    // and for a 401 answer with a Basic or Digest challenge when URLSessionHandlesHTTPAuthentication.
    // A credential sends the request again with it; default handling uses the configuration's
    // credential storage (once), else the 401 is the answer; reject gives the 401; cancel fails
    // the task with NSURLErrorCancelled.
    virtual bool URLSessionHandlesHTTPAuthentication() const { return false; }
    virtual void URLSessionTaskDidReceiveChallenge(
        NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge&, ChallengeCompletion completionHandler)
    {
        completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, std::nullopt);
    }
    // Redirects: when the delegate decides them, each redirect answer is held and the delegate
    // gets it with the request the platform would send next (method rules applied, Authorization
    // dropped across origins); no request makes the redirect answer itself the task's response.
    virtual bool URLSessionHandlesRedirects() const { return false; }
    virtual void URLSessionTaskWillPerformHTTPRedirection(NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse&,
        const NSURLRequest& newRequest, std::function<void(std::optional<NSURLRequest>)> completionHandler)
    {
        completionHandler(newRequest);
    }
    // A body stream that must go again (a redirect keeping the method, an authentication retry)
    // needs a fresh stream; without one the task fails with NSURLErrorRequestBodyStreamExhausted.
    virtual void URLSessionTaskNeedNewBodyStream(
        NSURLSession&, NSURLSessionTask&, std::function<void(std::shared_ptr<NSInputStream>)> completionHandler)
    {
        completionHandler(nullptr);
    }
};

class NSURLSessionDataDelegate : public virtual NSURLSessionTaskDelegate {
public:
    // Asked once per data task when the final response has come, before any of its body is
    // delivered (when URLSessionHandlesResponses). Becoming a download makes a download task
    // that carries on with the same transfer (URLSessionDataTaskDidBecomeDownloadTask); the data
    // task then ends without a completion call.
    virtual bool URLSessionHandlesResponses() const { return false; }
    virtual void URLSessionDataTaskDidReceiveResponse(NSURLSession&, NSURLSessionDataTask&, const NSHTTPURLResponse&,
        std::function<void(NSURLSessionResponseDisposition)> completionHandler)
    {
        completionHandler(NSURLSessionResponseAllow);
    }
    virtual void URLSessionDataTaskDidBecomeDownloadTask(NSURLSession&, NSURLSessionDataTask&, NSURLSessionDownloadTask&) { }
    // Bytes of the final response's body, in arrival order (bodies of redirects are skipped).
    virtual void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data&) { }
    // The same call with the bytes handed over: a delegate that keeps the body takes the chunk
    // instead of copying it (the session is done with it). By default it is the call above.
    virtual void URLSessionDataTaskDidReceiveTakenData(NSURLSession& session, NSURLSessionDataTask& task, Data&& data)
    {
        URLSessionDataTaskDidReceiveData(session, task, data);
    }
    // Asked for a data task whose body loaded without error, after its last bytes and before its
    // completion, with the response and the whole body (when URLSessionHandlesCaching answers
    // true for the task as its response arrives; the body is only kept for the question then).
    // The completion waits for the answer. There is no URL cache: nothing proposed or answered
    // is stored, so the answer only lets the task complete.
    virtual bool URLSessionHandlesCaching(NSURLSessionDataTask&) const { return false; }
    virtual void URLSessionDataTaskWillCacheResponse(NSURLSession&, NSURLSessionDataTask&, const NSCachedURLResponse& proposedResponse,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler)
    {
        completionHandler(proposedResponse);
    }
};

class NSURLSessionDownloadDelegate : public virtual NSURLSessionTaskDelegate {
public:
    // The body is in a temporary file that is removed when this call returns.
    virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(
        NSURLSession&, NSURLSessionDownloadTask&, const std::string& location)
        = 0;
    // Bytes written to the temporary file: this report's, all so far, the expected length (-1
    // when unknown).
    virtual void URLSessionDownloadTaskDidWriteData(
        NSURLSession&, NSURLSessionDownloadTask&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/, int64_t /*totalBytesExpectedToWrite*/)
    {
    }
    // A task made from resume data learnt where it goes on: at the offset (a 206 answer) or at 0
    // (the server sent the whole body again).
    virtual void URLSessionDownloadTaskDidResumeAtOffset(NSURLSession&, NSURLSessionDownloadTask&, int64_t /*fileOffset*/, int64_t /*expectedTotalBytes*/) { }
};
