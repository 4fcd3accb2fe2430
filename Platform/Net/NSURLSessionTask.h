// NSURLSessionTask and its kinds: one transfer of one request within a session. A task is made
// suspended; resume() starts it once. Its events reach the session's delegate on the delegate
// queue. The task keeps its session alive until it has completed.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSCachedURLResponse.h"
#include "Platform/Net/NSHTTPURLResponse.h"
#include "Platform/Net/NSURLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SecTrust;
class NSURLCredentialStorage;
struct NSURLAuthenticationChallenge;
struct NSURLCredential;
enum NSURLSessionAuthChallengeDisposition : long;
enum NSURLSessionResponseDisposition : long;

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

    // Starts the transfer, or lets a suspended one go on; a running or completed task ignores
    // it. "state" is key-value observable.
    void resume();
    // Holds a running transfer (no bytes move either way) until resume(); a task never resumed
    // is suspended already.
    void suspend();
    // Stops a running transfer (it completes with NSURLErrorCancelled); a task never resumed
    // completes the same way.
    void cancel();

    unsigned long taskIdentifier() const { return _taskIdentifier; }
    const NSURLRequest& originalRequest() const { return _originalRequest; }
    // The request being sent now: the original one until a redirect or a retry replaced it.
    NSURLRequest currentRequest() const;
    NSURLSessionTaskState state() const;
    // The final response once headers have come (after redirects); none before or without one.
    std::optional<NSHTTPURLResponse> response() const;
    std::optional<Error> error() const;
    Kind kind() const { return _kind; }
    int64_t countOfBytesSent() const;
    // -1 when the body's length is unknown (a body stream) or there is no body.
    int64_t countOfBytesExpectedToSend() const;
    int64_t countOfBytesReceived() const;
    Value valueForKey(const std::string& key) const override;

protected:
    NSURLSessionTask(Kind kind, unsigned long identifier, std::shared_ptr<NSURLSession> session,
        NSURLRequest request, std::optional<Data> uploadBody);

private:
    friend class NSURLSession;
    friend class CurlTransferEngine;
    friend class NSURLSessionDownloadTask;
    friend class NSURLConnection;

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
    // On the strand, once the last bytes are delivered: the response and body to propose to a
    // delegate that asks about caching; none otherwise.
    std::optional<NSCachedURLResponse> takeProposedCachedResponse();
    // Progress from the engine, handed to the delegate on the strand; reports that come while
    // one waits are merged into it.
    void transferDidSendBodyData(int64_t totalSent, int64_t expected);
    void transferDidWriteData(int64_t totalWritten, int64_t expected);
    // From the engine, once a handshake showed the chain: asks the delegate (when it decides
    // server trust, else the platform evaluates) and hands the verdict to `decided` (true accepts
    // the chain), on whatever thread the answer comes; the engine bounds the wait.
    void transferShouldTrustServer(const SecTrust& trust, int port, std::function<void(bool)> decided);
    bool delegateHandlesServerTrust() const;
    // What the delegate decides (each asked on the strand; the answer may come on any thread).
    bool delegateHandlesRedirects() const;
    bool delegateHandlesHTTPAuthentication() const;
    bool delegateHandlesResponses() const;
    void askRedirect(const NSHTTPURLResponse& response, const NSURLRequest& request,
        std::function<void(std::optional<NSURLRequest>)> answer);
    void askChallenge(const NSURLAuthenticationChallenge& challenge,
        std::function<void(NSURLSessionAuthChallengeDisposition, const std::optional<NSURLCredential>&)>
            answer);
    void askResponseDisposition(
        const NSHTTPURLResponse& response, std::function<void(NSURLSessionResponseDisposition)> answer);
    void askNewBodyStream(std::function<void(std::shared_ptr<NSInputStream>)> answer);
    void transferDidResume(int64_t offset, int64_t expected);
    // Runs a call on the session's strand (after every delegate call queued before it).
    void onStrand(std::function<void()> call);
    std::shared_ptr<NSURLCredentialStorage> credentialStorage() const;
    // The session configuration's limit on a body held in memory, unless the task has its own.
    int64_t maximumBodyLength() const;
    void setCurrentRequest(NSURLRequest request);
    void setState(NSURLSessionTaskState state);

    const Kind _kind;
    const unsigned long _taskIdentifier;
    const NSURLRequest _originalRequest;
    const std::optional<Data> _uploadBody;
    // Owned by the loading thread.
    int _redirectCount { 0 };
    long _authenticationFailures { 0 };
    // A download going on from resume data: the kept file and how much of it is there.
    std::string _resumePath;
    int64_t _resumeOffset { 0 };
    // Set before the task starts (a connection's own limit); 0: the configuration's.
    int64_t _maximumBodyLength { 0 };

    mutable std::mutex _lock;
    NSURLRequest _currentRequest;
    std::shared_ptr<NSURLSession> _session;
    NSURLSessionTaskState _state { NSURLSessionTaskStateSuspended };
    bool _started { false };
    std::optional<NSHTTPURLResponse> _response;
    std::optional<Error> _error;
    Data _pendingData;
    bool _dataDeliveryQueued { false };
    int64_t _bytesSent { 0 };
    int64_t _bytesSentDelivered { 0 };
    int64_t _bytesExpectedToSend { -1 };
    bool _sendDeliveryQueued { false };
    int64_t _bytesWritten { 0 };
    int64_t _bytesWrittenDelivered { 0 };
    int64_t _bytesExpectedToWrite { -1 };
    bool _writeDeliveryQueued { false };
    int64_t _bytesReceived { 0 };
    // The final response's body, kept only when the delegate will be asked whether to cache it.
    bool _keepsBodyForCache { false };
    Data _bodyForCache;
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
public:
    // Cancels the task; the handler gets resume data (our own property list: the request, the
    // bytes already in the kept file, the file and the answer's validator) when the answer so far
    // can be continued (a GET whose 200 or 206 body had begun), else none. It runs on the
    // delegate queue before the task's completion.
    void cancelByProducingResumeData(std::function<void(std::optional<Data>)> completionHandler);

private:
    friend class NSURLSession;
    friend class CurlTransferEngine;
    using NSURLSessionTask::NSURLSessionTask;
};
