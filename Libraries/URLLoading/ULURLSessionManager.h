// ULURLSessionManager: owns one URL session and is its delegate for every kind of task. Each task
// made through it gets a task delegate that gathers the body, follows upload and download
// progress, runs the response serializer on a shared concurrent processing queue, calls the
// completion handler on the completion queue (main by default) inside the completion group, and
// posts "com.quorvanet.networking.task.complete" on the main queue.
//
// The session holds the manager until invalidateSessionCancelingTasks has let it go: an owner
// must invalidate the manager to free it. The delegate registry is guarded by a lock; the
// session calls the manager on its operation queue, one call at a time.
#pragma once

#include "Libraries/URLLoading/ULNetworkReachabilityManager.h"
#include "Libraries/URLLoading/ULSecurityPolicy.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSProgress.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

inline constexpr const char* ULNetworkingTaskDidResumeNotification = "com.quorvanet.networking.task.resume";
inline constexpr const char* ULNetworkingTaskDidSuspendNotification = "com.quorvanet.networking.task.suspend";
inline constexpr const char* ULNetworkingTaskDidCompleteNotification = "com.quorvanet.networking.task.complete";
inline constexpr const char* ULURLSessionDidInvalidateNotification = "com.quorvanet.networking.session.invalidate";
inline constexpr const char* ULURLSessionDownloadTaskDidFailToMoveFileNotification = "com.quorvanet.networking.session.download.file-manager-error";
inline constexpr const char* ULNetworkingTaskDidCompleteResponseSerializerKey = "com.quorvanet.networking.task.complete.responseserializer";
inline constexpr const char* ULNetworkingTaskDidCompleteResponseDataKey = "com.quorvanet.networking.complete.finish.responsedata";
inline constexpr const char* ULNetworkingTaskDidCompleteSerializedResponseKey = "com.quorvanet.networking.task.complete.serializedresponse";
inline constexpr const char* ULNetworkingTaskDidCompleteAssetPathKey = "com.quorvanet.networking.task.complete.assetpath";
inline constexpr const char* ULNetworkingTaskDidCompleteErrorKey = "com.quorvanet.networking.task.complete.error";

class ULURLSessionManager;

class ULURLSessionManagerTaskDelegate final {
public:
    using CompletionHandler = std::function<void(const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>&)>;
    using Destination = std::function<std::optional<std::string>(const std::string& temporaryURL, const std::optional<NSHTTPURLResponse>&)>;

    std::weak_ptr<ULURLSessionManager> manager;
    std::shared_ptr<ULHTTPResponseSerializer> responseSerializer;
    Data mutableData;
    std::shared_ptr<NSProgress> uploadProgress { NSProgress::progressWithTotalUnitCount(0) };
    std::shared_ptr<NSProgress> downloadProgress { NSProgress::progressWithTotalUnitCount(0) };
    std::optional<std::string> downloadFileURL;
    std::optional<Error> downloadMoveError;
    Destination downloadTaskDidFinishDownloading;
    CompletionHandler completionHandler;
};

// Archived (NSCoding, keyed): only the session's configuration ("sessionConfiguration"); a decoded
// manager makes a fresh session from it.
class ULURLSessionManager : public Object, public NSURLSessionDataDelegate, public NSURLSessionDownloadDelegate, public NSCoding {
public:
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    using CompletionHandler = ULURLSessionManagerTaskDelegate::CompletionHandler;
    using Destination = ULURLSessionManagerTaskDelegate::Destination;
    using ChallengeBlock = std::function<NSURLSessionAuthChallengeDisposition(NSURLSession&, NSURLSessionTask&,
        const NSURLAuthenticationChallenge&, std::optional<NSURLCredential>& credential)>;
    using SessionChallengeBlock = std::function<NSURLSessionAuthChallengeDisposition(NSURLSession&,
        const NSURLAuthenticationChallenge&, std::optional<NSURLCredential>& credential)>;
    using RedirectionBlock = std::function<std::optional<NSURLRequest>(NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse&, const NSURLRequest&)>;
    using NewBodyStreamBlock = std::function<std::shared_ptr<NSInputStream>(NSURLSession&, NSURLSessionTask&)>;
    using ResponseBlock = std::function<NSURLSessionResponseDisposition(NSURLSession&, NSURLSessionDataTask&, const NSHTTPURLResponse&)>;
    using CacheResponseBlock = std::function<std::optional<NSCachedURLResponse>(NSURLSession&, NSURLSessionDataTask&, const NSCachedURLResponse&)>;

    // Nil means the default configuration.
    static std::shared_ptr<ULURLSessionManager> make(std::shared_ptr<NSURLSessionConfiguration> configuration = nullptr);

    std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest& request, CompletionHandler completionHandler);
    // The progress out-parameters receive the task's progress object; its total is the body's
    // length, or the request's Content-Length when the task cannot tell (a stream).
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequestFromFile(const NSURLRequest& request, const std::string& fileURL,
        std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler);
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequestFromData(const NSURLRequest& request, const Data& bodyData,
        std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler);
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithStreamedRequest(
        const NSURLRequest& request, std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler);
    // The finished file is moved to the destination's answer; the completion's object is then that
    // URL (a value), and a failed move is also its error.
    std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithRequest(const NSURLRequest& request,
        std::shared_ptr<NSProgress>* progress, Destination destination, CompletionHandler completionHandler);
    // Goes on with a download cancelled with cancelByProducingResumeData; nullptr when the data
    // cannot be used (not resume data, or its kept file is gone).
    std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithResumeData(const Data& resumeData,
        std::shared_ptr<NSProgress>* progress, Destination destination, CompletionHandler completionHandler);

    void invalidateSessionCancelingTasks(bool cancelPendingTasks);

    // Answered at once, so a delegate call may ask.
    std::vector<std::shared_ptr<NSURLSessionTask>> tasks() const;
    std::vector<std::shared_ptr<NSURLSessionTask>> dataTasks() const;
    std::vector<std::shared_ptr<NSURLSessionTask>> uploadTasks() const;
    std::vector<std::shared_ptr<NSURLSessionTask>> downloadTasks() const;

    std::shared_ptr<ULURLSessionManagerTaskDelegate> delegateForTask(const NSURLSessionTask& task) const;

    const std::shared_ptr<NSURLSession>& session() const { return _session; }
    const std::shared_ptr<NSOperationQueue>& operationQueue() const { return _operationQueue; }
    const std::shared_ptr<NSURLSessionConfiguration>& sessionConfiguration() const { return _sessionConfiguration; }
    std::shared_ptr<ULHTTPResponseSerializer> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<ULHTTPResponseSerializer> serializer);
    std::shared_ptr<ULSecurityPolicy> securityPolicy() const;
    void setSecurityPolicy(std::shared_ptr<ULSecurityPolicy> policy);
    std::shared_ptr<ULNetworkReachabilityManager> reachabilityManager() const { return _reachabilityManager; }
    void setReachabilityManager(std::shared_ptr<ULNetworkReachabilityManager> manager) { _reachabilityManager = std::move(manager); }
    std::shared_ptr<DispatchQueue> completionQueue() const;
    void setCompletionQueue(std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchGroup> completionGroup() const;
    void setCompletionGroup(std::shared_ptr<DispatchGroup> group);

    void setSessionDidBecomeInvalidBlock(std::function<void(NSURLSession&, const std::optional<Error>&)> block);
    void setTaskDidReceiveAuthenticationChallengeBlock(ChallengeBlock block);
    // Server trust goes to the session-level block when it is set; with only the task-level
    // block set, that one gets it.
    void setSessionDidReceiveAuthenticationChallengeBlock(SessionChallengeBlock block);
    void setTaskWillPerformHTTPRedirectionBlock(RedirectionBlock block);
    void setTaskNeedNewBodyStreamBlock(NewBodyStreamBlock block);
    // Tasks made while the block is set ask it for their response disposition.
    void setDataTaskDidReceiveResponseBlock(ResponseBlock block);
    // Data tasks whose response arrives while the block is set ask it, after their last bytes and
    // before their completion, what to cache of the proposed response; nothing is ever stored.
    void setDataTaskWillCacheResponseBlock(CacheResponseBlock block);
    void setDataTaskDidBecomeDownloadTaskBlock(std::function<void(NSURLSession&, NSURLSessionDataTask&, NSURLSessionDownloadTask&)> block);
    void setDidFinishEventsForBackgroundURLSessionBlock(std::function<void(NSURLSession&)> block);
    void setDownloadTaskDidResumeBlock(std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t)> block);
    void setTaskDidSendBodyDataBlock(std::function<void(NSURLSession&, NSURLSessionTask&, int64_t, int64_t, int64_t)> block);
    void setTaskDidCompleteBlock(std::function<void(NSURLSession&, NSURLSessionTask&, const std::optional<Error>&)> block);
    void setDataTaskDidReceiveDataBlock(std::function<void(NSURLSession&, NSURLSessionDataTask&, const Data&)> block);
    void setDownloadTaskDidFinishDownloadingBlock(std::function<std::optional<std::string>(NSURLSession&, NSURLSessionDownloadTask&, const std::string&)> block);
    void setDownloadTaskDidWriteDataBlock(std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t, int64_t)> block);

    // The session's delegate calls.
    void URLSessionDidBecomeInvalidWithError(NSURLSession& session, const std::optional<Error>& error) override;
    void URLSessionTaskDidCompleteWithError(NSURLSession& session, NSURLSessionTask& task, const std::optional<Error>& error) override;
    void URLSessionTaskDidSendBodyData(NSURLSession& session, NSURLSessionTask& task, int64_t bytesSent, int64_t totalBytesSent,
        int64_t totalBytesExpectedToSend) override;
    bool URLSessionHandlesServerTrustChallenges() const override { return true; }
    bool URLSessionHandlesSessionChallenges() const override;
    void URLSessionDidReceiveChallenge(NSURLSession& session, const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler) override;
    bool URLSessionHandlesHTTPAuthentication() const override { return true; }
    bool URLSessionHandlesRedirects() const override { return true; }
    void URLSessionTaskWillPerformHTTPRedirection(NSURLSession& session, NSURLSessionTask& task, const NSHTTPURLResponse& response,
        const NSURLRequest& newRequest, std::function<void(std::optional<NSURLRequest>)> completionHandler) override;
    void URLSessionTaskNeedNewBodyStream(NSURLSession& session, NSURLSessionTask& task, std::function<void(std::shared_ptr<NSInputStream>)> completionHandler) override;
    bool URLSessionHandlesResponses() const override;
    void URLSessionDataTaskDidReceiveResponse(NSURLSession& session, NSURLSessionDataTask& task, const NSHTTPURLResponse& response,
        std::function<void(NSURLSessionResponseDisposition)> completionHandler) override;
    void URLSessionDataTaskDidBecomeDownloadTask(NSURLSession& session, NSURLSessionDataTask& dataTask, NSURLSessionDownloadTask& downloadTask) override;
    bool URLSessionHandlesCaching(NSURLSessionDataTask& task) const override;
    void URLSessionDataTaskWillCacheResponse(NSURLSession& session, NSURLSessionDataTask& task, const NSCachedURLResponse& proposedResponse,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler) override;
    void URLSessionDidFinishEventsForBackgroundURLSession(NSURLSession& session) override;
    void URLSessionDownloadTaskDidResumeAtOffset(NSURLSession& session, NSURLSessionDownloadTask& task, int64_t fileOffset, int64_t expectedTotalBytes) override;
    void URLSessionTaskDidReceiveChallenge(NSURLSession& session, NSURLSessionTask& task, const NSURLAuthenticationChallenge& challenge,
        ChallengeCompletion completionHandler) override;
    void URLSessionDataTaskDidReceiveData(NSURLSession& session, NSURLSessionDataTask& task, const Data& data) override;
    // The session hands the bytes over: the body keeps them without a copy.
    void URLSessionDataTaskDidReceiveTakenData(NSURLSession& session, NSURLSessionDataTask& task, Data&& data) override;
    void URLSessionDownloadTaskDidFinishDownloadingToURL(NSURLSession& session, NSURLSessionDownloadTask& task, const std::string& location) override;
    void URLSessionDownloadTaskDidWriteData(NSURLSession& session, NSURLSessionDownloadTask& task, int64_t bytesWritten,
        int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) override;

    std::string description() const override;
    // A new manager on the same session configuration; nothing else is carried over.
    std::shared_ptr<ULURLSessionManager> copy() const;

    ULURLSessionManager() = default;

protected:
    void setUp(std::shared_ptr<NSURLSessionConfiguration> configuration);
    // A decoded manager: the session made with it is let go and one on the configuration is made.
    void replaceSession(std::shared_ptr<NSURLSessionConfiguration> configuration);

private:
    std::shared_ptr<ULURLSessionManagerTaskDelegate> makeDelegate(CompletionHandler completionHandler);
    void setDelegate(const std::shared_ptr<ULURLSessionManagerTaskDelegate>& delegate, const std::shared_ptr<NSURLSessionTask>& task);
    void removeDelegateForTask(NSURLSessionTask& task);
    void removeAllDelegates();
    void complete(const std::shared_ptr<ULURLSessionManagerTaskDelegate>& delegate, NSURLSessionTask& task, const std::optional<Error>& error);
    std::vector<std::shared_ptr<NSURLSessionTask>> tasksOfKind(int kind) const;
    using CredentialDecision = std::function<NSURLSessionAuthChallengeDisposition(std::optional<NSURLCredential>& credential)>;
    void answerChallenge(const NSURLAuthenticationChallenge& challenge, const ChallengeCompletion& completionHandler, const CredentialDecision& block) const;

    std::shared_ptr<NSURLSession> _session;
    std::shared_ptr<NSOperationQueue> _operationQueue;
    std::shared_ptr<NSURLSessionConfiguration> _sessionConfiguration;
    std::shared_ptr<ULNetworkReachabilityManager> _reachabilityManager;

    mutable std::mutex _lock; // "com.quorvanet.networking.session.manager.lock": the registry and settings
    std::map<unsigned long, std::shared_ptr<ULURLSessionManagerTaskDelegate>> _delegates;
    std::map<unsigned long, std::weak_ptr<NSURLSessionTask>> _observedTasks;
    std::shared_ptr<ULHTTPResponseSerializer> _responseSerializer;
    std::shared_ptr<ULSecurityPolicy> _securityPolicy;
    std::shared_ptr<DispatchQueue> _completionQueue;
    std::shared_ptr<DispatchGroup> _completionGroup;

    std::function<void(NSURLSession&, const std::optional<Error>&)> _sessionDidBecomeInvalid;
    ChallengeBlock _taskDidReceiveAuthenticationChallenge;
    SessionChallengeBlock _sessionDidReceiveAuthenticationChallenge;
    RedirectionBlock _taskWillPerformHTTPRedirection;
    NewBodyStreamBlock _taskNeedNewBodyStream;
    ResponseBlock _dataTaskDidReceiveResponse;
    CacheResponseBlock _dataTaskWillCacheResponse;
    std::function<void(NSURLSession&, NSURLSessionDataTask&, NSURLSessionDownloadTask&)> _dataTaskDidBecomeDownloadTask;
    std::function<void(NSURLSession&)> _didFinishEventsForBackgroundURLSession;
    std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t)> _downloadTaskDidResume;
    std::function<void(NSURLSession&, NSURLSessionTask&, int64_t, int64_t, int64_t)> _taskDidSendBodyData;
    std::function<void(NSURLSession&, NSURLSessionTask&, const std::optional<Error>&)> _taskDidComplete;
    std::function<void(NSURLSession&, NSURLSessionDataTask&, const Data&)> _dataTaskDidReceiveData;
    std::function<std::optional<std::string>(NSURLSession&, NSURLSessionDownloadTask&, const std::string&)> _downloadTaskDidFinishDownloading;
    std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t, int64_t)> _downloadTaskDidWriteData;
};
