// NSURLSessionTask and its kinds: one transfer of one request within a session. A task is made
// suspended; resume() starts it once. Its events reach the session's delegate on the delegate
// queue. The task keeps its session alive until it has completed.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSHTTPURLResponse.h"
#include "Platform/Net/NSURLRequest.h"

#include <memory>
#include <mutex>
#include <optional>

class NSURLSession;
class CurlTransferEngine;

enum NSURLSessionTaskState : long {
    NSURLSessionTaskStateRunning = 0,
    NSURLSessionTaskStateSuspended = 1,
    NSURLSessionTaskStateCanceling = 2,
    NSURLSessionTaskStateCompleted = 3,
};

class NSURLSessionTask : public Object {
public:
    enum class Kind { Data, Upload, Download };

    // Starts the transfer; a task that has started or completed ignores it.
    void resume();
    // Stops a running transfer (it completes with NSURLErrorCancelled); a task never resumed
    // completes the same way.
    void cancel();

    unsigned long taskIdentifier() const { return _taskIdentifier; }
    const NSURLRequest& originalRequest() const { return _originalRequest; }
    NSURLSessionTaskState state() const;
    // The final response once headers have come (after redirects); none before or without one.
    std::optional<NSHTTPURLResponse> response() const;
    std::optional<Error> error() const;
    Kind kind() const { return _kind; }

protected:
    NSURLSessionTask(Kind kind, unsigned long identifier, std::shared_ptr<NSURLSession> session,
        NSURLRequest request, std::optional<Data> uploadBody);

private:
    friend class NSURLSession;
    friend class CurlTransferEngine;

    // Called by the loading engine on its own thread. The response is known from the end of the
    // final header block on, before any body byte is delivered.
    void transferDidReceiveResponse(NSHTTPURLResponse response);
    // Bytes are kept; the engine asks for their delivery once per pass over its transfers
    // (deliverReceivedData), so a reply that also ends in that pass reaches the delegate in one
    // queue block together with its completion.
    void transferDidReceiveData(const char* bytes, size_t length);
    void deliverReceivedData();
    void transferDidFinish(
        std::optional<NSHTTPURLResponse> response, std::optional<Error> error, std::string downloadPath);
    void deliverPendingData();

    const Kind _kind;
    const unsigned long _taskIdentifier;
    const NSURLRequest _originalRequest;
    const std::optional<Data> _uploadBody;

    mutable std::mutex _lock;
    std::shared_ptr<NSURLSession> _session;
    NSURLSessionTaskState _state { NSURLSessionTaskStateSuspended };
    bool _started { false };
    std::optional<NSHTTPURLResponse> _response;
    std::optional<Error> _error;
    Data _pendingData;
    bool _dataDeliveryQueued { false };
};

class NSURLSessionDataTask : public NSURLSessionTask {
protected:
    friend class NSURLSession;
    using NSURLSessionTask::NSURLSessionTask;
};

// An upload task is a data task whose body is given apart from the request.
class NSURLSessionUploadTask final : public NSURLSessionDataTask {
    friend class NSURLSession;
    using NSURLSessionDataTask::NSURLSessionDataTask;
};

// A download task writes the body to a temporary file and hands its path to the delegate.
class NSURLSessionDownloadTask final : public NSURLSessionTask {
    friend class NSURLSession;
    using NSURLSessionTask::NSURLSessionTask;
};
