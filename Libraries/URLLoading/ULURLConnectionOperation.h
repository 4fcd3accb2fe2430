// ULURLConnectionOperation: a concurrent operation that carries one request through the loading
// layer. Every operation's transfer is driven from one network thread, "ULNetworking"; the body
// goes into an output stream (memory unless the caller gives another); progress blocks and the
// "start" and "finish" notifications come on the main queue; the completion block runs on the
// completion queue (main by default) inside the completion group, so callers can wait on it.
//
// States: 1 ready, 2 executing, 3 finished, -1 paused. The recursive lock guards state changes,
// start, cancel, pause, the output-stream setter, the lazy response string and the completion
// block setter. Callers may use any thread.
#pragma once

#include "Libraries/URLLoading/ULNetworking.h"
#include "Libraries/URLLoading/ULSecurityPolicy.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSRecursiveLock.h"
#include "Platform/Foundation/NSStream.h"
#include "Platform/Net/NSCachedURLResponse.h"
#include "Platform/Net/NSURLAuthenticationChallenge.h"
#include "Platform/Net/NSURLRequest.h"
#include "Platform/RunLoop/NSOperation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NSThread;
class NSURLSessionTask;

inline constexpr const char* ULNetworkingOperationDidStartNotification = "com.quorvanet.networking.operation.start";
inline constexpr const char* ULNetworkingOperationDidFinishNotification = "com.quorvanet.networking.operation.finish";

enum ULOperationState : long {
    ULOperationPausedState = -1,
    ULOperationReadyState = 1,
    ULOperationExecutingState = 2,
    ULOperationFinishedState = 3,
};

class ULURLConnectionOperation : public NSOperation, public NSCoding {
public:
    using ProgressBlock = std::function<void(long long bytes, long long totalBytes, long long totalBytesExpected)>;
    using RedirectResponseBlock = std::function<std::optional<NSURLRequest>(const NSURLRequest& request, const std::optional<NSHTTPURLResponse>& redirectResponse)>;
    // Answers the challenge itself through the completion (a disposition and a credential).
    using AuthenticationChallengeBlock = std::function<void(const NSURLAuthenticationChallenge& challenge,
        std::function<void(NSURLSessionAuthChallengeDisposition, const std::optional<NSURLCredential>&)> completion)>;
    // Answers what to cache of the proposed response (none: nothing).
    using CacheResponseBlock = std::function<std::optional<NSCachedURLResponse>(const NSCachedURLResponse& cachedResponse)>;
    using BatchProgressBlock = std::function<void(size_t finished, size_t total)>;
    using BatchCompletionBlock = std::function<void(const std::vector<std::shared_ptr<ULURLConnectionOperation>>&)>;

    static std::shared_ptr<ULURLConnectionOperation> make(const NSURLRequest& request = NSURLRequest());
    ~ULURLConnectionOperation() override;

    void start() override;
    void cancel() override;
    bool isReady() const override;
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isAsynchronous() const override { return true; }
    virtual void pause();
    void resume();
    bool isPaused() const;
    ULOperationState state() const;

    // Wraps the block: it runs on the completion queue within the completion group.
    void setCompletionBlock(std::function<void()> block);
    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    // Asked for each redirect with the request the platform would send next; no request makes
    // the redirect answer the operation's response.
    void setRedirectResponseBlock(RedirectResponseBlock block);
    RedirectResponseBlock redirectResponseBlock() const;
    // When set, the block answers the loading layer's question whether to cache a loaded
    // response (asked on the network thread after the last byte, before the operation finishes).
    // Nothing is ever stored: there is no URL cache.
    void setCacheResponseBlock(CacheResponseBlock block);
    CacheResponseBlock cacheResponseBlock() const;
    // The answer to that question: none for a cancelled operation without a block, the block's
    // answer, else the proposed response.
    std::optional<NSCachedURLResponse> connectionWillCacheResponse(const NSCachedURLResponse& cachedResponse);
    // When set, every challenge (server trust and 401) goes to the block and nothing else decides.
    void setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block);
    AuthenticationChallengeBlock authenticationChallengeBlock() const;
    // Sent for a 401 challenge (Basic or Digest) that has not failed before. With credential
    // storage in use, a credential the storage holds for the space is tried first.
    std::optional<NSURLCredential> credential() const;
    void setCredential(std::optional<NSURLCredential> credential);
    ProgressBlock uploadProgressBlock() const;
    ProgressBlock downloadProgressBlock() const;

    NSURLRequest request() const;
    std::optional<NSHTTPURLResponse> response() const;
    virtual std::optional<Error> error() const;
    // The bytes of the memory output stream, once loading finished; none for other streams.
    std::optional<Data> responseData() const;
    std::optional<std::string> responseString();
    unsigned long responseStringEncoding();
    long long totalBytesRead() const;

    std::shared_ptr<NSOutputStream> outputStream();
    void setOutputStream(std::shared_ptr<NSOutputStream> stream);
    std::shared_ptr<NSInputStream> inputStream() const;
    void setInputStream(std::shared_ptr<NSInputStream> stream);

    bool shouldUseCredentialStorage() const { return _shouldUseCredentialStorage; }
    void setShouldUseCredentialStorage(bool use) { _shouldUseCredentialStorage = use; }
    // Where stored credentials are looked up (the shared storage unless set).
    std::shared_ptr<NSURLCredentialStorage> credentialStorage() const;
    void setCredentialStorage(std::shared_ptr<NSURLCredentialStorage> storage);
    std::shared_ptr<ULSecurityPolicy> securityPolicy() const;
    void setSecurityPolicy(std::shared_ptr<ULSecurityPolicy> policy);
    std::shared_ptr<DispatchQueue> completionQueue() const;
    void setCompletionQueue(std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchGroup> completionGroup() const;
    void setCompletionGroup(std::shared_ptr<DispatchGroup> group);
    const Value& userInfo() const { return _userInfo; }
    void setUserInfo(Value info) { _userInfo = std::move(info); }
    // The run-loop modes in which work goes to the network thread (its loop runs the default
    // mode, which the common modes include); {NSRunLoopCommonModes} unless set.
    std::set<std::string> runLoopModes() const;
    void setRunLoopModes(std::set<std::string> modes);

    // Holds an application background task (once: later calls while one is held do nothing).
    // When the background time runs out the handler runs, then the operation is cancelled and
    // the task ended. A held task also ends when the operation goes away.
    void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    // The held background task; UIBackgroundTaskInvalid (0) when none.
    unsigned long backgroundTaskIdentifier() const;

    // A new operation of the same class on the same request sharing the progress, challenge,
    // cache and redirect blocks, the completion queue and group.
    virtual std::shared_ptr<ULURLConnectionOperation> copy() const;
    // The archive's fields: "request", "state" (ready for a running or paused operation),
    // "response", "error", "responseData", "totalBytesRead". Archiving pauses the operation.
    Value archive();
    static std::shared_ptr<ULURLConnectionOperation> unarchive(const Value& archive);
    // The same fields by key (NSCoding); encoding pauses the operation too.
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

    static std::vector<std::shared_ptr<NSOperation>> batchOfRequestOperations(
        const std::vector<std::shared_ptr<ULURLConnectionOperation>>& operations, BatchProgressBlock progress,
        BatchCompletionBlock completion);
    // The network thread, started once.
    static std::shared_ptr<NSThread> networkRequestThread();
    // The group completion blocks run in when an operation has none.
    static std::shared_ptr<DispatchGroup> defaultCompletionGroup();

    // An error found while building the request: start then fails with it and sends nothing.
    void setRequestError(Error error);

    std::string description() const override;
    Value valueForKey(const std::string& key) const override;

    explicit ULURLConnectionOperation(const NSURLRequest& request);

protected:
    NSRecursiveLock& lock() const { return _lock; }
    void setRequest(NSURLRequest request);
    void setStateFromArchive(long state);
    void restore(const Value& archive);
    // The network thread's steps.
    void operationDidStart();
    void cancelConnection();
    void finish();
    // Asked when each connection's response arrives, before any of its body is written (resumed:
    // the connection follows a pause); an error fails the operation instead.
    virtual std::optional<Error> validateIncomingResponse(const NSHTTPURLResponse&, bool /*resumed*/) { return std::nullopt; }
    // The body bytes the output stream holds: a file stream's offset, else what a memory stream
    // was given.
    uint64_t receivedLength();
    void replaceOutputStream(std::shared_ptr<NSOutputStream> stream);
    // On the network thread: drops the live connection, so no byte more reaches the stream.
    void stopConnection();

private:
    friend class ULConnectionRouter;

    void setState(ULOperationState state);
    // Sends work to the network thread in the operation's run-loop modes and its default mode.
    void performOnNetworkThread(std::function<void()> block);
    bool connectionDidReceiveResponse(const NSHTTPURLResponse& response);
    // After a pause: a 206 from the received length goes on; another 206 is an error; any other
    // answer is the whole body again, written from the stream's start.
    std::optional<Error> continueResumedBody(const NSHTTPURLResponse& response);
    void connectionDidReceiveData(const Data& data);
    void connectionDidSendBodyData(long long bytes, long long total, long long expected);
    // Whether a challenge's space is the scheme, host and port of the operation's request: the
    // operation's own credential answers no other.
    bool isOwnOrigin(const NSURLProtectionSpace& space) const;
    void connectionDidFinish(const std::optional<Error>& error);
    void failWithError(const Error& error);

    mutable NSRecursiveLock _lock;
    NSURLRequest _request;
    // The latest connection's response; taken once per connection (the network thread's flag).
    std::optional<NSHTTPURLResponse> _response;
    bool _responseTaken { false };
    bool _resumed { false };
    std::optional<Error> _error;
    std::optional<Data> _responseData;
    std::optional<std::string> _responseString;
    unsigned long _responseStringEncoding { 0 };
    std::atomic<bool> _shouldUseCredentialStorage { true };
    std::shared_ptr<NSURLCredentialStorage> _credentialStorage;
    std::shared_ptr<ULSecurityPolicy> _securityPolicy;
    std::shared_ptr<NSOutputStream> _outputStream;
    std::shared_ptr<DispatchQueue> _completionQueue;
    std::shared_ptr<DispatchGroup> _completionGroup;
    Value _userInfo;
    std::set<std::string> _runLoopModes;
    unsigned long _backgroundTaskIdentifier { 0 };
    std::atomic<long> _state { ULOperationReadyState };
    std::shared_ptr<NSURLSessionTask> _connection;
    std::atomic<long long> _totalBytesRead { 0 };
    ProgressBlock _uploadProgress;
    ProgressBlock _downloadProgress;
    RedirectResponseBlock _redirectResponse;
    AuthenticationChallengeBlock _authenticationChallenge;
    CacheResponseBlock _cacheResponse;
    std::optional<NSURLCredential> _credential;
    std::function<void()> _originalCompletion;
    std::optional<Error> _requestError;
    // Itself, from start until finished or paused.
    std::shared_ptr<ULURLConnectionOperation> _running;
};

// The shared key of a state for observers ("isReady", "isExecuting", "isFinished", "isPaused").
std::string ULKeyPathFromOperationState(long state);
