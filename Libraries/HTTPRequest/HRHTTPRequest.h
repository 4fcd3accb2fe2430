// HRHTTPRequest: one HTTP request of the engine, a concurrent operation. All network work of
// all requests runs on one network thread ("HRHTTPRequest" thread, made on first use), or, for
// a synchronous request, on the caller's thread in the private run-loop mode
// "HRHTTPRequestRunLoopMode". Results reach the caller on the main thread through the delegate
// (selectors), the `queue`, blocks and progress delegates; a main-thread hop reads the target
// when it runs, so a cleared delegate is not called.
//
// Callers set properties before starting and read results in their callbacks. `url`,
// `requestMethod`, `delegate`, `queue` and the progress delegates are safe to change at any
// time (under `cancelledLock`).
#pragma once

#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Libraries/HTTPRequest/HRHTTPRequestDelegate.h"
#include "Libraries/HTTPRequest/HRHTTPRequestErrors.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSStream.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/CFHTTPAuthentication.h"
#include "Platform/Net/CFHTTPMessage.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSHTTPCookie.h"
#include "Platform/Net/NSURLCredentialStorage.h"
#include "Platform/Net/SecIdentity.h"
#include "Platform/RunLoop/NSOperation.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSOperationQueue;
class NSThread;
class NSTimer;
class HRInputStream;
class HRPostBodyParts;

inline constexpr const char* HRHTTPRequestRunLoopMode = "HRHTTPRequestRunLoopMode";
inline constexpr int HRWWANBandwidthThrottleAmount = 14800;
// ISO Latin 1, the platform's number.
inline constexpr unsigned NSISOLatin1StringEncoding = 5;
inline constexpr unsigned NSUTF8StringEncoding = 4;

// Proxy types, as the platform names them.
inline constexpr const char* kCFProxyTypeHTTP = "kCFProxyTypeHTTP";
inline constexpr const char* kCFProxyTypeHTTPS = "kCFProxyTypeHTTPS";
inline constexpr const char* kCFProxyTypeSOCKS = "kCFProxyTypeSOCKS";
// Authentication scheme names.
inline constexpr const char* kCFHTTPAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kCFHTTPAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kCFHTTPAuthenticationSchemeNTLM = "NTLM";

// A connection record: one persistent connection of the class-wide pool.
struct HRConnectionRecord {
    int id { 0 };
    std::string host;
    int port { 0 };
    std::string scheme;
    // For https, the TLS settings it was opened with (CFSSLSettingsKey): the trust decision made
    // then holds only for a request that would make the same one.
    std::string tlsSettings;
    std::optional<uint64_t> request; // the requestID using it now; none while idle
    std::shared_ptr<CFHTTPReadStream> stream;
    std::optional<Date> expires;
};

// A session credentials record: what worked, for whom, under which scheme.
struct HRSessionCredentials {
    std::shared_ptr<const CFHTTPCredentials> credentials;
    std::optional<NSURL> url; // server records
    std::string host; // proxy records
    int port { 0 };
    std::string authenticationScheme;
    std::optional<std::string> authenticationRealm;
    std::shared_ptr<CFHTTPAuthentication> authentication;
};

class HRHTTPRequest : public NSOperation {
protected:
    struct Private { };

public:
    static std::shared_ptr<HRHTTPRequest> requestWithURL(const std::optional<NSURL>& url);
    static std::shared_ptr<HRHTTPRequest> requestWithURL(
        const std::optional<NSURL>& url, HRCacheDelegate* cache, int cachePolicy = 0);
    HRHTTPRequest(Private, std::optional<NSURL> url);
    ~HRHTTPRequest() override;
    // The copy of 15.101 (delegate, method, body object shared, headers and cookies copied...).
    virtual std::shared_ptr<HRHTTPRequest> copy() const;
    // A HEAD request that measures this one for a queue; subclasses that sign or build their
    // URL late make one of their own kind.
    virtual std::shared_ptr<HRHTTPRequest> HEADRequest();

    // MARK: Running
    void startAsynchronous();
    void startSynchronous();
    void start() override;
    void cancel() override;
    void clearDelegatesAndCancel();
    bool isCancelled() const;
    bool isExecuting() const override { return _inProgress; }
    bool isFinished() const override { return _finished; }
    bool isAsynchronous() const override { return true; }
    // Let a delegate that confirmed a redirect, or supplied credentials, go on.
    void redirectToURL(const NSURL& url);
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();

    // MARK: Body and headers
    void addRequestHeader(const std::string& header, const std::string& value);
    void appendPostData(const Data& data);
    void appendPostDataFromFile(const std::string& path);
    void setupPostBody();
    // Subclasses build their own body here and call this one.
    virtual void buildPostBody();
    // Subclasses add their own headers here (signatures) after calling this one.
    virtual void buildRequestHeaders();
    void applyCookieHeader();
    void addBasicAuthenticationHeaderWithUsername(const std::string& username, const std::string& password);

    // MARK: Results
    bool isResponseCompressed() const;
    // The body, inflated when it came compressed and was kept so.
    std::optional<Data> responseData() const;
    std::optional<std::string> responseString() const;
    std::optional<int> connectionID() const;

    // MARK: What to send
    std::optional<NSURL> url() const;
    void setURL(const std::optional<NSURL>& url);
    std::optional<NSURL> originalURL() const { return _originalURL; }
    std::optional<NSURL> redirectURL() const { return _redirectURL; }
    std::string requestMethod() const;
    void setRequestMethod(const std::string& method);
    const HTTPHeaders& requestHeaders() const { return _requestHeaders; }
    void setRequestHeaders(HTTPHeaders headers) { _requestHeaders = std::move(headers); }
    std::vector<std::shared_ptr<NSHTTPCookie>>& requestCookies() { return _requestCookies; }
    void setRequestCookies(std::vector<std::shared_ptr<NSHTTPCookie>> cookies)
    {
        _requestCookies = std::move(cookies);
    }
    // The body in memory; copies share it.
    std::shared_ptr<Data> postBody() const { return _postBody; }
    void setPostBody(std::shared_ptr<Data> body) { _postBody = std::move(body); }
    std::optional<Data> compressedPostBody() const { return _compressedPostBody; }
    bool shouldStreamPostDataFromDisk() const { return _shouldStreamPostDataFromDisk; }
    void setShouldStreamPostDataFromDisk(bool value) { _shouldStreamPostDataFromDisk = value; }
    std::string postBodyFilePath() const { return _postBodyFilePath; }
    void setPostBodyFilePath(std::string path) { _postBodyFilePath = std::move(path); }
    std::string compressedPostBodyFilePath() const { return _compressedPostBodyFilePath; }
    // Set when the body goes out from its pieces (a form's values and files) with no body file.
    std::shared_ptr<const HRPostBodyParts> postBodyParts() const { return _postBodyParts; }
    bool didCreateTemporaryPostDataFile() const { return _didCreateTemporaryPostDataFile; }
    uint64_t postLength() const { return _postLength; }
    void setPostLength(uint64_t value) { _postLength = value; }
    bool haveBuiltPostBody() const { return _haveBuiltPostBody; }
    void setHaveBuiltPostBody(bool value) { _haveBuiltPostBody = value; }
    bool haveBuiltRequestHeaders() const { return _haveBuiltRequestHeaders; }
    bool shouldCompressRequestBody() const { return _shouldCompressRequestBody; }
    void setShouldCompressRequestBody(bool value) { _shouldCompressRequestBody = value; }
    std::string userAgent() const { return _userAgent; }
    void setUserAgent(std::string value) { _userAgent = std::move(value); }
    bool useHTTPVersionOne() const { return _useHTTPVersionOne; }
    void setUseHTTPVersionOne(bool value) { _useHTTPVersionOne = value; }
    std::string username() const { return _username; }
    void setUsername(std::string value) { _username = std::move(value); }
    std::string password() const { return _password; }
    void setPassword(std::string value) { _password = std::move(value); }
    std::string domain() const { return _domain; }
    void setDomain(std::string value) { _domain = std::move(value); }
    std::string proxyUsername() const { return _proxyUsername; }
    void setProxyUsername(std::string value) { _proxyUsername = std::move(value); }
    std::string proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(std::string value) { _proxyPassword = std::move(value); }
    std::string proxyDomain() const { return _proxyDomain; }
    void setProxyDomain(std::string value) { _proxyDomain = std::move(value); }
    std::string proxyHost() const { return _proxyHost; }
    void setProxyHost(std::string value) { _proxyHost = std::move(value); }
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int value) { _proxyPort = value; }
    std::string proxyType() const { return _proxyType; }
    void setProxyType(std::string value) { _proxyType = std::move(value); }
    std::optional<NSURL> PACurl() const { return _PACurl; }
    void setPACurl(std::optional<NSURL> value) { _PACurl = std::move(value); }
    bool validatesSecureCertificate() const { return _validatesSecureCertificate; }
    void setClientCertificateIdentity(std::shared_ptr<SecIdentity> identity)
    {
        _clientCertificateIdentity = std::move(identity);
    }
    std::shared_ptr<SecIdentity> clientCertificateIdentity() const { return _clientCertificateIdentity; }
    void setClientCertificates(std::vector<std::shared_ptr<SecCertificate>> certificates)
    {
        _clientCertificates = std::move(certificates);
    }
    const std::vector<std::shared_ptr<SecCertificate>>& clientCertificates() const
    {
        return _clientCertificates;
    }
    void setValidatesSecureCertificate(bool value) { _validatesSecureCertificate = value; }

    // MARK: Behaviour
    double timeOutSeconds() const { return _timeOutSeconds; }
    void setTimeOutSeconds(double value) { _timeOutSeconds = value; }
    int numberOfTimesToRetryOnTimeout() const { return _numberOfTimesToRetryOnTimeout; }
    void setNumberOfTimesToRetryOnTimeout(int value) { _numberOfTimesToRetryOnTimeout = value; }
    int retryCount() const { return _retryCount; }
    bool shouldRedirect() const { return _shouldRedirect; }
    void setShouldRedirect(bool value) { _shouldRedirect = value; }
    bool shouldUseRFC2616RedirectBehaviour() const { return _shouldUseRFC2616RedirectBehaviour; }
    void setShouldUseRFC2616RedirectBehaviour(bool value) { _shouldUseRFC2616RedirectBehaviour = value; }
    bool needsRedirect() const { return _needsRedirect; }
    int redirectCount() const { return _redirectCount; }
    bool shouldAttemptPersistentConnection() const { return _shouldAttemptPersistentConnection; }
    void setShouldAttemptPersistentConnection(bool value) { _shouldAttemptPersistentConnection = value; }
    double persistentConnectionTimeoutSeconds() const { return _persistentConnectionTimeoutSeconds; }
    void setPersistentConnectionTimeoutSeconds(double value) { _persistentConnectionTimeoutSeconds = value; }
    bool connectionCanBeReused() const { return _connectionCanBeReused; }
    std::optional<uint64_t> requestID() const { return _requestID; }
    bool allowCompressedResponse() const { return _allowCompressedResponse; }
    void setAllowCompressedResponse(bool value) { _allowCompressedResponse = value; }
    bool shouldWaitToInflateCompressedResponses() const { return _shouldWaitToInflateCompressedResponses; }
    void setShouldWaitToInflateCompressedResponses(bool value)
    {
        _shouldWaitToInflateCompressedResponses = value;
    }
    // The most bytes of a response body, once inflated, that the request keeps in memory: past
    // it the request fails (code 11 when inflating), so a small compressed answer cannot grow
    // without bound. Far above any real answer; a body to a file or a data delegate is not held.
    static constexpr uint64_t kDefaultMaximumResponseBodyLength = uint64_t(128) << 20;
    uint64_t maximumResponseBodyLength() const { return _maximumResponseBodyLength; }
    void setMaximumResponseBodyLength(uint64_t bytes) { _maximumResponseBodyLength = bytes; }
    unsigned defaultResponseEncoding() const { return _defaultResponseEncoding; }
    void setDefaultResponseEncoding(unsigned value) { _defaultResponseEncoding = value; }
    unsigned responseEncoding() const { return _responseEncoding; }
    std::string downloadDestinationPath() const { return _downloadDestinationPath; }
    void setDownloadDestinationPath(std::string value) { _downloadDestinationPath = std::move(value); }
    std::string temporaryFileDownloadPath() const { return _temporaryFileDownloadPath; }
    void setTemporaryFileDownloadPath(std::string value) { _temporaryFileDownloadPath = std::move(value); }
    std::string temporaryUncompressedDataDownloadPath() const
    {
        return _temporaryUncompressedDataDownloadPath;
    }
    void setTemporaryUncompressedDataDownloadPath(std::string value)
    {
        _temporaryUncompressedDataDownloadPath = std::move(value);
    }
    bool allowResumeForFileDownloads() const { return _allowResumeForFileDownloads; }
    void setAllowResumeForFileDownloads(bool value) { _allowResumeForFileDownloads = value; }
    uint64_t partialDownloadSize() const { return _partialDownloadSize; }
    bool shouldPresentCredentialsBeforeChallenge() const { return _shouldPresentCredentialsBeforeChallenge; }
    void setShouldPresentCredentialsBeforeChallenge(bool value)
    {
        _shouldPresentCredentialsBeforeChallenge = value;
    }
    bool useSessionPersistence() const { return _useSessionPersistence; }
    void setUseSessionPersistence(bool value) { _useSessionPersistence = value; }
    bool useKeychainPersistence() const { return _useKeychainPersistence; }
    void setUseKeychainPersistence(bool value) { _useKeychainPersistence = value; }
    bool useCookiePersistence() const { return _useCookiePersistence; }
    void setUseCookiePersistence(bool value) { _useCookiePersistence = value; }
    bool shouldPresentAuthenticationDialog() const { return _shouldPresentAuthenticationDialog; }
    void setShouldPresentAuthenticationDialog(bool value) { _shouldPresentAuthenticationDialog = value; }
    bool shouldPresentProxyAuthenticationDialog() const { return _shouldPresentProxyAuthenticationDialog; }
    void setShouldPresentProxyAuthenticationDialog(bool value)
    {
        _shouldPresentProxyAuthenticationDialog = value;
    }
    HRCacheDelegate* downloadCache() const { return _downloadCache; }
    void setDownloadCache(HRCacheDelegate* cache) { _downloadCache = cache; }
    int cachePolicy() const { return _cachePolicy; }
    void setCachePolicy(int value) { _cachePolicy = value; }
    int cacheStoragePolicy() const { return _cacheStoragePolicy; }
    void setCacheStoragePolicy(int value) { _cacheStoragePolicy = value; }
    double secondsToCache() const { return _secondsToCache; }
    void setSecondsToCache(double value) { _secondsToCache = value; }
    bool didUseCachedResponse() const { return _didUseCachedResponse; }
    bool showAccurateProgress() const { return _showAccurateProgress; }
    void setShowAccurateProgress(bool value) { _showAccurateProgress = value; }
    bool shouldResetDownloadProgress() const { return _shouldResetDownloadProgress; }
    void setShouldResetDownloadProgress(bool value) { _shouldResetDownloadProgress = value; }
    bool shouldResetUploadProgress() const { return _shouldResetUploadProgress; }
    void setShouldResetUploadProgress(bool value) { _shouldResetUploadProgress = value; }
    bool shouldContinueWhenAppEntersBackground() const { return _shouldContinueWhenAppEntersBackground; }
    void setShouldContinueWhenAppEntersBackground(bool value)
    {
        _shouldContinueWhenAppEntersBackground = value;
    }
    std::string runLoopMode() const { return _runLoopMode; }
    void setRunLoopMode(std::string mode) { _runLoopMode = std::move(mode); }
    bool isSynchronous() const { return _isSynchronous; }
    std::shared_ptr<HRHTTPRequest> mainRequest() const { return _mainRequest.lock(); }
    const Value& userInfo() const { return _userInfo; }
    void setUserInfo(Value value) { _userInfo = std::move(value); }
    int tag() const { return _tag; }
    void setTag(int value) { _tag = value; }

    // Delegate selectors.
    SEL didStartSelector() const { return _didStartSelector; }
    void setDidStartSelector(SEL s) { _didStartSelector = std::move(s); }
    SEL didReceiveResponseHeadersSelector() const { return _didReceiveResponseHeadersSelector; }
    void setDidReceiveResponseHeadersSelector(SEL s) { _didReceiveResponseHeadersSelector = std::move(s); }
    SEL willRedirectSelector() const { return _willRedirectSelector; }
    void setWillRedirectSelector(SEL s) { _willRedirectSelector = std::move(s); }
    SEL didFinishSelector() const { return _didFinishSelector; }
    void setDidFinishSelector(SEL s) { _didFinishSelector = std::move(s); }
    SEL didFailSelector() const { return _didFailSelector; }
    void setDidFailSelector(SEL s) { _didFailSelector = std::move(s); }
    SEL didReceiveDataSelector() const { return _didReceiveDataSelector; }
    void setDidReceiveDataSelector(SEL s) { _didReceiveDataSelector = std::move(s); }

    std::shared_ptr<HRHTTPRequestDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<HRHTTPRequestDelegate>& delegate);
    std::shared_ptr<HRHTTPRequestDelegate> queue() const;
    void setQueue(const std::shared_ptr<HRHTTPRequestDelegate>& queue);
    std::shared_ptr<HRProgressDelegate> uploadProgressDelegate() const;
    void setUploadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate);
    std::shared_ptr<HRProgressDelegate> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate);

    // Blocks, called on the main thread.
    void setStartedBlock(std::function<void()> block);
    void setHeadersReceivedBlock(std::function<void(const HTTPHeaders&)> block);
    void setCompletionBlock(std::function<void()> block);
    void setFailedBlock(std::function<void()> block);
    void setBytesReceivedBlock(std::function<void(uint64_t, uint64_t)> block);
    void setBytesSentBlock(std::function<void(uint64_t, uint64_t)> block);
    void setDownloadSizeIncrementedBlock(std::function<void(int64_t)> block);
    void setUploadSizeIncrementedBlock(std::function<void(int64_t)> block);
    void setDataReceivedBlock(std::function<void(const Data&)> block);
    void setAuthenticationNeededBlock(std::function<void()> block);
    void setProxyAuthenticationNeededBlock(std::function<void()> block);
    void setRequestRedirectedBlock(std::function<void()> block);

    // MARK: State and results
    bool complete() const { return _complete; }
    bool inProgress() const { return _inProgress; }
    HRError error() const;
    int responseStatusCode() const { return _responseStatusCode; }
    std::string responseStatusMessage() const { return _responseStatusMessage; }
    const std::optional<HTTPHeaders>& responseHeaders() const { return _responseHeaders; }
    const std::vector<std::shared_ptr<NSHTTPCookie>>& responseCookies() const { return _responseCookies; }
    const Data& rawResponseData() const { return _rawResponseData; }
    uint64_t contentLength() const { return _contentLength; }
    uint64_t totalBytesRead() const { return _totalBytesRead; }
    uint64_t totalBytesSent() const { return _totalBytesSent; }
    uint64_t uploadBufferSize() const { return _uploadBufferSize; }
    bool downloadComplete() const { return _downloadComplete; }
    int authenticationNeeded() const { return _authenticationNeeded; }
    std::string authenticationScheme() const { return _authenticationScheme; }
    void setAuthenticationScheme(std::string value) { _authenticationScheme = std::move(value); }
    std::string authenticationRealm() const { return _authenticationRealm; }
    std::string proxyAuthenticationScheme() const { return _proxyAuthenticationScheme; }
    std::string proxyAuthenticationRealm() const { return _proxyAuthenticationRealm; }
    int authenticationRetryCount() const { return _authenticationRetryCount; }
    int proxyAuthenticationRetryCount() const { return _proxyAuthenticationRetryCount; }
    std::recursive_mutex& cancelledLock() const { return _cancelledLock; }

    // MARK: Class-wide settings
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static std::optional<std::string> defaultUserAgentString();
    static void setDefaultUserAgentString(std::optional<std::string> agent);
    static HRCacheDelegate* defaultCache();
    static void setDefaultCache(HRCacheDelegate* cache);
    static std::shared_ptr<NSOperationQueue> sharedQueue();
    static bool isMultitaskingSupported();
    static std::shared_ptr<NSThread> threadForRequest(const std::shared_ptr<HRHTTPRequest>& request);
    static void expirePersistentConnections();
    // Connection records in the pool (for tests).
    static std::vector<HRConnectionRecord> connectionPool();

    // MARK: Class utilities
    static std::string base64forData(const Data& data);
    static std::optional<Date> dateFromRFC1123String(const std::string& text);
    // The MIME type, and the encoding when the charset names one the platform knows.
    static void parseMimeType(
        std::string* mimeType, unsigned* encoding, const std::optional<std::string>& contentType);
    static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
    // Removes a file; a folder at the path (or a link to one) is refused with code 8 and kept.
    static bool removeFileAtPath(const std::string& path, HRError* error);
    // Whether the path names a folder, following links.
    static bool isDirectoryAtPath(const std::string& path);

    // MARK: Cookies and credentials (class-wide)
    static std::vector<std::shared_ptr<NSHTTPCookie>> sessionCookies();
    static void setSessionCookies(std::vector<std::shared_ptr<NSHTTPCookie>> cookies);
    static void addSessionCookie(const std::shared_ptr<NSHTTPCookie>& cookie);
    static void clearSession();
    static void storeAuthenticationCredentialsInSessionStore(
        const std::shared_ptr<HRSessionCredentials>& record);
    static void storeProxyAuthenticationCredentialsInSessionStore(
        const std::shared_ptr<HRSessionCredentials>& record);
    static void removeAuthenticationCredentialsFromSessionStore(
        const std::shared_ptr<const CFHTTPCredentials>& credentials);
    static void removeProxyAuthenticationCredentialsFromSessionStore(
        const std::shared_ptr<const CFHTTPCredentials>& credentials);
    static std::vector<std::shared_ptr<HRSessionCredentials>> sessionCredentialsStore();
    static std::vector<std::shared_ptr<HRSessionCredentials>> sessionProxyCredentialsStore();
    // The platform's persistent credential storage (keychain persistence).
    static void saveCredentials(const NSURLCredential& credentials, const std::string& host, int port,
        const std::string& protocol, const std::string& realm);
    static void saveCredentialsForProxy(
        const NSURLCredential& credentials, const std::string& host, int port, const std::string& realm);
    static std::optional<NSURLCredential> savedCredentialsForHost(
        const std::string& host, int port, const std::string& protocol, const std::string& realm);
    static std::optional<NSURLCredential> savedCredentialsForProxy(
        const std::string& host, int port, const std::string& realm);
    static void removeCredentialsForHost(
        const std::string& host, int port, const std::string& protocol, const std::string& realm);
    static void removeCredentialsForProxy(const std::string& host, int port, const std::string& realm);
    // Tests point the engine at a storage of their own.
    static void setCredentialStorage(std::shared_ptr<NSURLCredentialStorage> storage);
    std::shared_ptr<const CFHTTPCredentials> requestCredentials() const { return _requestCredentials; }
    std::shared_ptr<const CFHTTPCredentials> proxyCredentials() const { return _proxyCredentials; }

    // MARK: Bandwidth (class-wide)
    static bool isBandwidthThrottled();
    static unsigned long maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(unsigned long bytes);
    static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
    static unsigned long averageBandwidthUsedPerSecond();
    static void measureBandwidthUsage();
    static unsigned long maxUploadReadLength();
    static void setShouldThrottleBandwidthForWWAN(bool throttle);
    static void throttleBandwidthForWWANUsingLimit(unsigned long limit);
    static bool isNetworkReachableViaWWAN();
    static void reachabilityChanged();
    // The status source behind isNetworkReachableViaWWAN (0, 1 WWAN, 2 WiFi); tests inject one.
    static void setReachabilityStatusSource(std::function<int()> source);
    void performThrottling();
    // Tests: the bandwidth history and the wake-up time.
    static std::vector<unsigned long> bandwidthUsageHistory();
    static std::optional<Date> throttleWakeUpTime();
    static void resetBandwidthStateForTesting();

    // MARK: Activity indicator (class-wide)
    static bool isNetworkInUse();
    static void setShouldUpdateNetworkActivityIndicator(bool value);
    static bool isNetworkActivityIndicatorVisible();

    // MARK: Hooks (the authentication dialog of the second set)
    static void setAuthenticationDialogHook(
        std::function<bool(const std::shared_ptr<HRHTTPRequest>&, bool proxy)> hook);

protected:
    // Subclasses may fail a request with their own error.
    void failWithError(HRError error);
    // For a subclass whose prepareToFinish answered false and went on with work of its own
    // (resources to fetch): reports success and ends the operation, on the request's thread.
    void finishAfterSubclassWork()
    {
        requestFinished();
        markAsFinished();
    }
    // A subclass still at work after the response keeps the request open to cancelling.
    void setComplete(bool value) { _complete = value; }
    // A subclass that rewrote the body it read.
    void setRawResponseData(Data data) { _rawResponseData = std::move(data); }
    // A subclass that found the body's encoding itself (a page's BOM or declaration).
    void setResponseEncoding(unsigned encoding) { _responseEncoding = encoding; }
    void removeResponseHeader(const std::string& name)
    {
        if (_responseHeaders)
            _responseHeaders->erase(name);
    }
    // What copy() copies, for subclasses that copy into their own kind.
    void copyPropertiesTo(HRHTTPRequest& request) const;
    // What HEADRequest() copies into the new request, which then measures this one.
    void setUpHEADRequest(HRHTTPRequest& request);
    // Drops what was appended to the body so far (a subclass building it again).
    void discardPostBody();
    // A body sent from its pieces where they are, instead of from memory or a body file.
    void setPostBodyParts(std::shared_ptr<const HRPostBodyParts> parts) { _postBodyParts = std::move(parts); }
    // At the start of each run of main, on the request's thread (a subclass builds its URL).
    virtual void prepareToStart() { }
    // When the response has been read and the request is about to finish; false when the
    // subclass failed or restarted the request instead.
    virtual bool prepareToFinish() { return true; }
    // Starts the request again on a new connection, once; false when it was already retried.
    bool retryOnNewConnection() { return retryUsingNewConnection(); }
    std::shared_ptr<HRHTTPRequest> self()
    {
        return std::static_pointer_cast<HRHTTPRequest>(shared_from_this());
    }

private:
    friend class HRInputStream;
    // Lifecycle.
    void main() override;
    void startRequest();
    void updateStatus();
    void checkRequestStatus();
    bool shouldTimeOut();
    void handleNetworkEvent(int event);
    void handleStreamError();
    bool retryUsingNewConnection();
    void requestFinished();
    void markAsFinished();
    void cancelLoad();
    void cancelOnRequestThread();
    void scheduleReadStream();
    void unscheduleReadStream();
    void destroyReadStream();
    void updatePartialDownloadSize();
    void removeTemporaryDownloadFile();
    void removeTemporaryUncompressedDownloadFile();
    void removeTemporaryUploadFile();
    void removeTemporaryCompressedUploadFile();
    void setStatusTimer(std::shared_ptr<NSTimer> timer);
    // Callbacks on the main thread.
    void requestStarted();
    void requestReceivedResponseHeaders(const HTTPHeaders& headers);
    void requestRedirected();
    void requestWillRedirectToURL(const NSURL& url);
    void reportFinished();
    void reportFailure();
    void passOnReceivedData(const Data& data);
    void performBlockOnMainThread(std::function<void()> block);
    // The delegate and the queue as they are when the hop runs.
    std::shared_ptr<HRHTTPRequestDelegate> currentDelegate() const;
    // Redirects and connections.
    bool willRedirect();
    bool willAskDelegateToConfirmRedirect();
    void performRedirect();
    void chooseConnection();
    // The TLS settings of this request's stream ("https" only).
    CFSSLSettings sslSettings() const;
    bool configureProxies();
    void fetchPACFile();
    // Authentication.
    void applyAuthorizationHeader();
    void rememberBasicCredentialsSentBeforeChallenge();
    void attemptToApplyCredentialsAndResume();
    void attemptToApplyProxyCredentialsAndResume();
    void runAuthenticationStep(bool proxy);
    bool willAskDelegateForCredentials(bool proxy);
    bool showAuthenticationDialog(bool proxy);
    std::shared_ptr<const CFHTTPCredentials> findCredentials(bool proxy);
    std::shared_ptr<HRSessionCredentials> findSessionAuthenticationCredentials();
    std::shared_ptr<HRSessionCredentials> findSessionProxyAuthenticationCredentials();
    bool applyCredentials(const std::shared_ptr<const CFHTTPCredentials>& credentials, bool proxy);
    void proceedAfterAuthentication();
    int _proxyStepRepeats { 0 };
    // A redirect left the origin the main request's credentials were given for.
    bool _leftCredentialsOrigin { false };
    // Reading.
    void readResponseHeaders();
    void handleBytesAvailable();
    void handleStreamComplete();
    // The body goes to the delegate's data selector or the data block, not to memory or a file.
    bool passesDataOn() const;
    // Opens the temporary file for this answer's body. A resumed download appends only a part
    // that starts where the partial file ends; the error to fail with (the partial file untouched)
    // for an answer that can neither continue nor restart it.
    std::optional<HRError> openFileDownloadStream();
    // This request asks for the rest of a partial file it found (not for a range of the caller's).
    bool resumesPartialFile() const;
    // A 416 naming the partial file's size: the file is whole.
    bool answerFindsPartialFileWhole() const;
    // For a HEAD sent ahead of `main` with the Range of main's partial file: the whole file's
    // size its answer names (a 206's or a 416's Content-Range), none for any other answer.
    std::optional<uint64_t> resumedFileSize(
        const HRHTTPRequest& main, const std::optional<std::string>& length) const;
    std::string responseContentRange() const;
    // Whether the answer has a body, even an empty one (not an answer to HEAD, nor a 304).
    bool answerCarriesBody() const;
    // Replaces the destination with the file at `path`; the file error when that fails.
    std::optional<HRError> moveToDownloadDestination(const std::string& path);
    std::optional<HRError> folderRefusal(const std::string& from) const;
    void parseKeepAlive();
    // Cache and progress.
    // False when the cached files went missing: the request is then not served from the cache.
    bool useDataFromCache();
    void updateProgressIndicators();
    void updateDownloadProgress();
    void updateUploadProgress();
    void incrementDownloadSizeBy(int64_t amount);
    void incrementUploadSizeBy(int64_t amount);
    void removeUploadProgressSoFar();
    enum class ProgressTarget { Queue, Upload, Download };
    // Sends a progress selector to a target read on the main thread when the call runs.
    void sendProgress(ProgressTarget target, const SEL& selector, int64_t amount);
    void updateProgressIndicator(ProgressTarget target, uint64_t progress, uint64_t total);
    std::shared_ptr<HRProgressDelegate> progressTarget(ProgressTarget target) const;
    void setErrorLocked(HRError error);

    mutable std::recursive_mutex _cancelledLock;
    // Guards only the delegate, queue and progress delegate references and the URL (written with
    // the request lock held too), and nothing is called while it is held: a web page and its
    // resources ask each other for these while holding their own request lock, and the request
    // lock would make the two take each other's locks in both orders.
    mutable std::mutex _progressDelegateLock;
    void setURLReference(const std::optional<NSURL>& url);

    std::optional<NSURL> _url, _originalURL, _redirectURL;
    std::string _requestMethod { "GET" };
    HTTPHeaders _requestHeaders;
    std::vector<std::shared_ptr<NSHTTPCookie>> _requestCookies;
    std::shared_ptr<Data> _postBody;
    std::optional<Data> _compressedPostBody;
    bool _shouldStreamPostDataFromDisk { false };
    std::string _postBodyFilePath, _compressedPostBodyFilePath;
    bool _didCreateTemporaryPostDataFile { false };
    std::shared_ptr<NSOutputStream> _postBodyWriteStream;
    std::shared_ptr<NSInputStream> _postBodyReadStream;
    std::shared_ptr<const HRPostBodyParts> _postBodyParts;
    uint64_t _postLength { 0 };
    bool _haveBuiltPostBody { false };
    bool _haveBuiltRequestHeaders { false };
    bool _shouldCompressRequestBody { false };
    std::string _userAgent;
    bool _useHTTPVersionOne { false };
    std::string _username, _password, _domain;
    std::string _proxyUsername, _proxyPassword, _proxyDomain;
    std::string _proxyHost;
    int _proxyPort { 0 };
    std::string _proxyType;
    std::optional<NSURL> _PACurl;
    bool _validatesSecureCertificate { true };
    std::shared_ptr<SecIdentity> _clientCertificateIdentity;
    std::vector<std::shared_ptr<SecCertificate>> _clientCertificates;

    double _timeOutSeconds { 10.0 };
    int _numberOfTimesToRetryOnTimeout { 0 };
    int _retryCount { 0 };
    bool _willRetryRequest { false };
    bool _shouldRedirect { true };
    bool _shouldUseRFC2616RedirectBehaviour { false };
    bool _needsRedirect { false };
    int _redirectCount { 0 };
    bool _shouldAttemptPersistentConnection { true };
    double _persistentConnectionTimeoutSeconds { 60.0 };
    bool _connectionCanBeReused { false };
    std::shared_ptr<HRConnectionRecord> _connectionInfo;
    std::optional<uint64_t> _requestID;
    bool _allowCompressedResponse { true };
    bool _shouldWaitToInflateCompressedResponses { true };
    uint64_t _maximumResponseBodyLength { kDefaultMaximumResponseBodyLength };
    unsigned _defaultResponseEncoding { NSISOLatin1StringEncoding };
    unsigned _responseEncoding { 0 };
    std::string _downloadDestinationPath, _temporaryFileDownloadPath, _temporaryUncompressedDataDownloadPath;
    bool _allowResumeForFileDownloads { false };
    uint64_t _partialDownloadSize { 0 };
    bool _shouldPresentCredentialsBeforeChallenge { true };
    bool _useSessionPersistence { true };
    bool _useKeychainPersistence { false };
    bool _useCookiePersistence { true };
    bool _shouldPresentAuthenticationDialog { false };
    bool _shouldPresentProxyAuthenticationDialog { true };
    HRCacheDelegate* _downloadCache { nullptr };
    int _cachePolicy { 0 };
    int _cacheStoragePolicy { 0 };
    double _secondsToCache { 0 };
    bool _didUseCachedResponse { false };
    bool _showAccurateProgress { true };
    bool _shouldResetDownloadProgress { true };
    bool _shouldResetUploadProgress { true };
    bool _shouldContinueWhenAppEntersBackground { false };
    // The background task held while running (0 none); read on the main thread by its expiry.
    std::atomic<unsigned long> _backgroundTask { 0 };
    void beginBackgroundTask();
    void endBackgroundTask();
    std::string _runLoopMode;
    bool _isSynchronous { false };
    std::weak_ptr<HRHTTPRequest> _mainRequest;
    Value _userInfo;
    int _tag { 0 };

    SEL _didStartSelector { "requestStarted:" };
    SEL _didReceiveResponseHeadersSelector { "request:didReceiveResponseHeaders:" };
    SEL _willRedirectSelector { "request:willRedirectToURL:" };
    SEL _didFinishSelector { "requestFinished:" };
    SEL _didFailSelector { "requestFailed:" };
    SEL _didReceiveDataSelector { "request:didReceiveData:" };
    // The delegate and progress delegates are not retained; the queue is.
    std::weak_ptr<HRHTTPRequestDelegate> _delegateRef;
    std::shared_ptr<HRHTTPRequestDelegate> _queueRef;
    std::weak_ptr<HRProgressDelegate> _uploadProgressRef, _downloadProgressRef;

    struct Blocks {
        std::function<void()> started, completion, failed, authenticationNeeded, proxyAuthenticationNeeded,
            redirected;
        std::function<void(const HTTPHeaders&)> headersReceived;
        std::function<void(uint64_t, uint64_t)> bytesReceived, bytesSent;
        std::function<void(int64_t)> downloadSizeIncremented, uploadSizeIncremented;
        std::function<void(const Data&)> dataReceived;
    };
    std::shared_ptr<Blocks> _blocks { std::make_shared<Blocks>() };

    std::atomic<bool> _complete { false };
    std::atomic<bool> _inProgress { false };
    std::atomic<bool> _finished { false };
    bool _cancelled { false };
    HRError _error;
    int _responseStatusCode { 0 };
    std::string _responseStatusMessage;
    std::optional<HTTPHeaders> _responseHeaders;
    std::vector<std::shared_ptr<NSHTTPCookie>> _responseCookies;
    Data _rawResponseData;
    bool _bodyToMemory { true };
    // A resumed download answered 416 for exactly the partial file's size: the file is whole, and
    // the answer's own body goes nowhere and counts in no size.
    bool _partialFileIsWhole { false };
    uint64_t _contentLength { 0 };
    uint64_t _totalBytesRead { 0 }, _totalBytesSent { 0 };
    uint64_t _lastBytesRead { 0 }, _lastBytesSent { 0 };
    uint64_t _uploadBufferSize { 0 };
    bool _updatedProgress { false };
    // An answer without a Content-Length: download progress moves in one unit at the end.
    bool _downloadProgressInaccurate { false };
    std::optional<Date> _lastActivityTime;
    bool _downloadComplete { false };
    int _authenticationNeeded { 0 };
    std::string _authenticationScheme, _proxyAuthenticationScheme;
    std::string _authenticationRealm, _proxyAuthenticationRealm;
    std::shared_ptr<const CFHTTPCredentials> _requestCredentials, _proxyCredentials;
    std::shared_ptr<CFHTTPAuthentication> _requestAuthentication, _proxyAuthentication;
    int _authenticationRetryCount { 0 }, _proxyAuthenticationRetryCount { 0 };
    std::shared_ptr<CFHTTPMessage> _request;
    std::shared_ptr<CFHTTPReadStream> _readStream;
    bool _readStreamIsScheduled { false };
    std::shared_ptr<NSRunLoop> _scheduledLoop;
    std::shared_ptr<NSTimer> _statusTimer;
    std::shared_ptr<NSOutputStream> _fileDownloadOutputStream, _inflatedFileDownloadOutputStream;
    std::shared_ptr<HRDataDecompressor> _dataDecompressor;
    bool _isPACFileRequest { false };
    std::shared_ptr<HRHTTPRequest> _PACFileRequest;
    std::optional<HRError> _fileError;
    bool _redirectPending { false }; // a confirmed redirect waits for redirectToURL
};
