// The session delegate protocols. Every operation is optional (default bodies), except that a
// download delegate must take the finished file. All of them are called on the session's
// delegate queue, one at a time per session, in the order the events happened.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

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
};
