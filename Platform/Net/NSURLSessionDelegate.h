// The session delegate protocols. Every operation is optional (default bodies), except that a
// download delegate must take the finished file. All of them are called on the session's
// delegate queue, one at a time per session, in the order the events happened.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Net/NSURLAuthenticationChallenge.h"

#include <cstdint>
#include <functional>

#include <optional>
#include <string>

class NSURLSession;
class NSURLSessionTask;
class NSURLSessionDataTask;
class NSURLSessionDownloadTask;

class NSURLSessionDelegate {
public:
    virtual ~NSURLSessionDelegate() = default;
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
    // Asked on the delegate queue while the TLS handshake waits (at most the request's timeout);
    // the handler may be called from any thread, once.
    using ChallengeCompletion = std::function<void(NSURLSessionAuthChallengeDisposition, const std::optional<NSURLCredential>&)>;
    virtual void URLSessionTaskDidReceiveChallenge(
        NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge&, ChallengeCompletion completionHandler)
    {
        completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, std::nullopt);
    }
};

class NSURLSessionDataDelegate : public virtual NSURLSessionTaskDelegate {
public:
    // Bytes of the final response's body, in arrival order (bodies of redirects are skipped).
    virtual void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data&) { }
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
};
