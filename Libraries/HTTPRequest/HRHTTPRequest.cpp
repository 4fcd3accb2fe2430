/*
 * Builds, copies and tears down requests, guards their settings, decodes what they received and
 * carries their notifications to the main thread. A request starts from the class-wide defaults in
 * HRGlobals, which are read and written under settingsLock. Its own state has two locks:
 * _cancelledLock covers the method, error, cancelled flag and blocks, while _progressDelegateLock
 * covers the address and the references to delegates and queue. Code that needs both takes
 * _cancelledLock first, and that order must hold everywhere, or two threads can wait for each
 * other. Notifications go through one path: hop to the main thread, tell the delegate, run a
 * copied block, and for most events tell the queue.
 */
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"
#include "Platform/UIKit/UIDevice.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// The static local is initialised once even when several threads make the first call together, so
// callers need no lock to reach the object. Its members have their own locks, such as settingsLock
// and connectionLock.
HRGlobals& HRGlobals::shared()
{
    // Never destroyed: the network thread runs until the process ends.
    static auto* globals = new HRGlobals;
    return *globals;
}

// MARK: Construction

HRHTTPRequest::HRHTTPRequest(Private, std::optional<NSURL> url) : _url(std::move(url))
{
    _runLoopMode = NSDefaultRunLoopMode;
    // The default is read once, here. A later setDefaultTimeOutSeconds reaches only requests made
    // after it, not this one.
    _timeOutSeconds = defaultTimeOutSeconds();
}

HRHTTPRequest::~HRHTTPRequest()
{
    // Nothing may call back into the object now: close what is open and remove what it made.
    _authenticationNeeded = 0;
    // The client is detached before the stream is closed, so that closing cannot call into a
    // half-destroyed request. A reusable connection's stream stays open for the request that takes
    // it next; expirePersistentConnections closes the stream of a pooled record once it is free
    // and out of date.
    if (_readStream) {
        _readStream->setClient(nullptr);
        if (!_connectionCanBeReused)
            _readStream->close();
    }
    if (_statusTimer)
        _statusTimer->invalidate();
    if (_postBodyReadStream)
        _postBodyReadStream->close();
    if (_fileDownloadOutputStream)
        _fileDownloadOutputStream->close();
    if (_inflatedFileDownloadOutputStream)
        _inflatedFileDownloadOutputStream->close();
    // Plain unlink: a request may go on the network thread while the process exits, after the
    // file manager's shared object.
    if (!_downloadComplete) {
        // A partial download is kept when resuming is allowed, since a later request needs those
        // bytes to continue from. The inflated partial file is removed in either case.
        if (!_temporaryFileDownloadPath.empty() && !_allowResumeForFileDownloads)
            ::unlink(_temporaryFileDownloadPath.c_str());
        if (!_temporaryUncompressedDataDownloadPath.empty())
            ::unlink(_temporaryUncompressedDataDownloadPath.c_str());
    }
    // Only body files this request made are removed. A path the caller supplied for the body
    // leaves the flag unset, and the caller's file stays.
    if (_didCreateTemporaryPostDataFile) {
        if (!_postBodyFilePath.empty())
            ::unlink(_postBodyFilePath.c_str());
        if (!_compressedPostBodyFilePath.empty())
            ::unlink(_compressedPostBodyFilePath.c_str());
    }
    // Blocks are released on the main thread, where they were meant to run.
    if (_blocks && !NSThread::isMainThread())
        NSThread::performBlockOnMainThread([blocks = std::move(_blocks)] { });
}

// make_shared gives the request its shared owner from the start. The notification methods rely on
// this, because they call self() to keep the request alive until the main thread has run their
// block.
std::shared_ptr<HRHTTPRequest> HRHTTPRequest::requestWithURL(const std::optional<NSURL>& url)
{
    auto request = std::make_shared<HRHTTPRequest>(Private {}, url);
    request->_downloadCache = defaultCache();
    return request;
}

// The given cache replaces the default one even when it is null, so passing null gives a request
// without a cache although a default is set.
std::shared_ptr<HRHTTPRequest> HRHTTPRequest::requestWithURL(const std::optional<NSURL>& url, HRCacheDelegate* cache, int cachePolicy)
{
    auto request = requestWithURL(url);
    request->_downloadCache = cache;
    request->_cachePolicy = cachePolicy;
    return request;
}

// The lock is taken here and again in copyPropertiesTo on the same thread, so _cancelledLock has
// to be a recursive mutex. Holding it across both steps keeps the address and the other properties
// from the same moment.
std::shared_ptr<HRHTTPRequest> HRHTTPRequest::copy() const
{
    std::lock_guard lock(_cancelledLock);
    auto r = requestWithURL(_url);
    copyPropertiesTo(*r);
    return r;
}

// Carries over the settings and the body, but not what belongs to one run, such as the error, the
// response headers and the connection record. A new setting needs its own line here, and one in
// setUpHEADRequest if it affects how the server is reached.
void HRHTTPRequest::copyPropertiesTo(HRHTTPRequest& into) const
{
    std::lock_guard lock(_cancelledLock);
    auto* r = &into;
    r->setDelegate(delegate());
    // Assigned directly instead of through setRequestMethod, whose side effect on persistent
    // connections is not wanted: that flag is copied as it stands further down.
    r->_requestMethod = _requestMethod;
    // Only the pointer is copied, so both requests refer to the same Data. Changing the bytes in
    // place through one of them would change the other's body as well.
    r->_postBody = _postBody;
    r->_shouldStreamPostDataFromDisk = _shouldStreamPostDataFromDisk;
    // The path is shared but _didCreateTemporaryPostDataFile is not copied, so the copy's
    // destructor does not remove a body file the original made. That file still goes when the
    // original is destroyed.
    r->_postBodyFilePath = _postBodyFilePath;
    r->_postBodyParts = _postBodyParts;
    r->_requestHeaders = _requestHeaders;
    r->_requestCookies = _requestCookies;
    r->_useCookiePersistence = _useCookiePersistence;
    r->_useKeychainPersistence = _useKeychainPersistence;
    r->_useSessionPersistence = _useSessionPersistence;
    r->_allowCompressedResponse = _allowCompressedResponse;
    r->_maximumResponseBodyLength = _maximumResponseBodyLength;
    r->_downloadDestinationPath = _downloadDestinationPath;
    r->_temporaryFileDownloadPath = _temporaryFileDownloadPath;
    r->_username = _username, r->_password = _password, r->_domain = _domain;
    r->_proxyUsername = _proxyUsername, r->_proxyPassword = _proxyPassword, r->_proxyDomain = _proxyDomain;
    r->_proxyHost = _proxyHost, r->_proxyPort = _proxyPort, r->_proxyType = _proxyType;
    {
        // Taken inside _cancelledLock, in the usual order. The weak references are copied as they
        // are, so the copy does not keep the progress delegates alive either.
        std::lock_guard progressLock(_progressDelegateLock);
        r->_uploadProgressRef = _uploadProgressRef, r->_downloadProgressRef = _downloadProgressRef;
    }
    r->_shouldPresentAuthenticationDialog = _shouldPresentAuthenticationDialog;
    r->_shouldPresentProxyAuthenticationDialog = _shouldPresentProxyAuthenticationDialog;
    r->_postLength = _postLength;
    r->_haveBuiltPostBody = _haveBuiltPostBody;
    r->_didStartSelector = _didStartSelector;
    r->_didFinishSelector = _didFinishSelector;
    r->_didFailSelector = _didFailSelector;
    r->_timeOutSeconds = _timeOutSeconds;
    r->_shouldResetDownloadProgress = _shouldResetDownloadProgress;
    r->_shouldResetUploadProgress = _shouldResetUploadProgress;
    r->_showAccurateProgress = _showAccurateProgress;
    r->_defaultResponseEncoding = _defaultResponseEncoding;
    r->_allowResumeForFileDownloads = _allowResumeForFileDownloads;
    r->_userInfo = _userInfo;
    r->_tag = _tag;
    r->_useHTTPVersionOne = _useHTTPVersionOne;
    r->_shouldRedirect = _shouldRedirect;
    r->_validatesSecureCertificate = _validatesSecureCertificate;
    r->_clientCertificateIdentity = _clientCertificateIdentity;
    r->_clientCertificates = _clientCertificates;
    r->_PACurl = _PACurl;
    r->_shouldPresentCredentialsBeforeChallenge = _shouldPresentCredentialsBeforeChallenge;
    r->_numberOfTimesToRetryOnTimeout = _numberOfTimesToRetryOnTimeout;
    r->_shouldUseRFC2616RedirectBehaviour = _shouldUseRFC2616RedirectBehaviour;
    r->_shouldAttemptPersistentConnection = _shouldAttemptPersistentConnection;
    r->_persistentConnectionTimeoutSeconds = _persistentConnectionTimeoutSeconds;
}

void HRHTTPRequest::discardPostBody()
{
    // The next append starts the body file again from its first byte.
    if (_postBodyWriteStream) {
        _postBodyWriteStream->close();
        _postBodyWriteStream.reset();
    }
    // A new Data replaces the old one instead of being emptied in place, because a copy made by
    // copyPropertiesTo may still point at the old object and must keep its body.
    if (_postBody)
        _postBody = std::make_shared<Data>();
}

std::shared_ptr<HRHTTPRequest> HRHTTPRequest::HEADRequest()
{
    auto head = requestWithURL(_url);
    setUpHEADRequest(*head);
    return head;
}

// Takes over what is needed to reach and authenticate with the same server. The delegate, the
// progress delegates and the body are left out, as the HEAD request works for the main one and has
// nothing to upload. Unlike copyPropertiesTo, it takes no lock itself.
void HRHTTPRequest::setUpHEADRequest(HRHTTPRequest& into)
{
    auto* r = &into;
    r->_requestHeaders = _requestHeaders;
    r->_requestCookies = _requestCookies;
    r->_useCookiePersistence = _useCookiePersistence;
    r->_useKeychainPersistence = _useKeychainPersistence;
    r->_useSessionPersistence = _useSessionPersistence;
    r->_allowCompressedResponse = _allowCompressedResponse;
    r->_username = _username, r->_password = _password, r->_domain = _domain;
    r->_proxyUsername = _proxyUsername, r->_proxyPassword = _proxyPassword, r->_proxyDomain = _proxyDomain;
    r->_proxyHost = _proxyHost, r->_proxyPort = _proxyPort, r->_proxyType = _proxyType;
    r->_shouldPresentAuthenticationDialog = _shouldPresentAuthenticationDialog;
    r->_shouldPresentProxyAuthenticationDialog = _shouldPresentProxyAuthenticationDialog;
    r->_timeOutSeconds = _timeOutSeconds;
    r->_useHTTPVersionOne = _useHTTPVersionOne;
    r->_validatesSecureCertificate = _validatesSecureCertificate;
    r->_clientCertificateIdentity = _clientCertificateIdentity;
    r->_clientCertificates = _clientCertificates;
    r->_PACurl = _PACurl;
    r->_shouldPresentCredentialsBeforeChallenge = _shouldPresentCredentialsBeforeChallenge;
    r->_numberOfTimesToRetryOnTimeout = _numberOfTimesToRetryOnTimeout;
    r->_shouldUseRFC2616RedirectBehaviour = _shouldUseRFC2616RedirectBehaviour;
    r->_shouldAttemptPersistentConnection = _shouldAttemptPersistentConnection;
    r->_persistentConnectionTimeoutSeconds = _persistentConnectionTimeoutSeconds;
    // This link silences the HEAD request: requestStarted, requestReceivedResponseHeaders,
    // requestRedirected and requestWillRedirectToURL return early while it can be locked. It is
    // weak, so the HEAD request does not keep the main one alive.
    r->_mainRequest = self();
    // The setter can turn persistent connections off, but not for HEAD on a request without a
    // body, so the value copied above stands.
    r->setRequestMethod("HEAD");
}

// MARK: Locked accessors

std::optional<NSURL> HRHTTPRequest::url() const
{
    // The address is under this lock and not _cancelledLock, so a caller can read it without
    // waiting for a thread that holds _cancelledLock for a longer step.
    std::lock_guard lock(_progressDelegateLock);
    return _url;
}

// Changes the address alone, without the resets setURL makes. willRedirect depends on that: it
// points the request at the new address for a moment to pick its cookies, then puts the old one
// back, and the built message must survive both steps.
void HRHTTPRequest::setURLReference(const std::optional<NSURL>& url)
{
    std::lock_guard lock(_progressDelegateLock);
    _url = url;
}

void HRHTTPRequest::setURL(const std::optional<NSURL>& url)
{
    std::lock_guard lock(_cancelledLock);
    // Setting the same address again is no change, so the built message and the authentication
    // objects are kept.
    if (url == _url)
        return;
    setURLReference(url);
    // The message and both authentication objects were made for the old address and cannot serve
    // the new one. Clearing _redirectURL is why performRedirect copies its target before it calls
    // this method.
    _request.reset();
    _requestAuthentication.reset();
    _proxyAuthentication.reset();
    _redirectURL.reset();
}

std::string HRHTTPRequest::requestMethod() const
{
    std::lock_guard lock(_cancelledLock);
    return _requestMethod;
}

void HRHTTPRequest::setRequestMethod(const std::string& method)
{
    std::lock_guard lock(_cancelledLock);
    if (_requestMethod == method)
        return;
    _requestMethod = method;
    // This only ever turns persistence off: going from POST back to GET does not turn it on again.
    // With the flag off, chooseConnection drops the connection record unless an NTLM handshake is
    // under way. The body is looked at only when the method changes, because an equal method has
    // already returned above.
    if (method == "POST" || method == "PUT" || (_postBody && _postBody->length()) || !_postBodyFilePath.empty())
        _shouldAttemptPersistentConnection = false;
}

// The request holds its delegate weakly. Locking the reference hands the caller a strong pointer,
// so the delegate cannot vanish in the middle of a call, and gives null once its owner has let it
// go.
std::shared_ptr<HRHTTPRequestDelegate> HRHTTPRequest::delegate() const
{
    std::lock_guard lock(_progressDelegateLock);
    return _delegateRef.lock();
}

void HRHTTPRequest::setDelegate(const std::shared_ptr<HRHTTPRequestDelegate>& delegate)
{
    std::lock_guard lock(_progressDelegateLock);
    _delegateRef = delegate;
}

// Unlike the delegate, the queue is held strongly, so it lives at least as long as a request that
// still refers to it.
std::shared_ptr<HRHTTPRequestDelegate> HRHTTPRequest::queue() const
{
    std::lock_guard lock(_progressDelegateLock);
    return _queueRef;
}

void HRHTTPRequest::setQueue(const std::shared_ptr<HRHTTPRequestDelegate>& queue)
{
    std::lock_guard lock(_progressDelegateLock);
    _queueRef = queue;
}

std::shared_ptr<HRProgressDelegate> HRHTTPRequest::uploadProgressDelegate() const
{
    std::lock_guard lock(_progressDelegateLock);
    return _uploadProgressRef.lock();
}

void HRHTTPRequest::setUploadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate)
{
    std::lock_guard lock(_progressDelegateLock);
    _uploadProgressRef = delegate;
}

std::shared_ptr<HRProgressDelegate> HRHTTPRequest::downloadProgressDelegate() const
{
    std::lock_guard lock(_progressDelegateLock);
    return _downloadProgressRef.lock();
}

void HRHTTPRequest::setDownloadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate)
{
    std::lock_guard lock(_progressDelegateLock);
    _downloadProgressRef = delegate;
}

HRError HRHTTPRequest::error() const
{
    std::lock_guard lock(_cancelledLock);
    return _error;
}

bool HRHTTPRequest::isCancelled() const
{
    std::lock_guard lock(_cancelledLock);
    return _cancelled;
}

std::shared_ptr<HRHTTPRequestDelegate> HRHTTPRequest::currentDelegate() const { return delegate(); }

// MARK: Blocks

void HRHTTPRequest::setStartedBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->started = std::move(block); }
// If _blocks is null, the new block is dropped without a word. Replacing a block while the old one
// runs does not destroy the running one, because the notification methods call a copy they took
// under this same lock.
void HRHTTPRequest::setHeadersReceivedBlock(std::function<void(const HTTPHeaders&)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->headersReceived = std::move(block); }
void HRHTTPRequest::setCompletionBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->completion = std::move(block); }
void HRHTTPRequest::setFailedBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->failed = std::move(block); }
void HRHTTPRequest::setBytesReceivedBlock(std::function<void(uint64_t, uint64_t)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->bytesReceived = std::move(block); }
void HRHTTPRequest::setBytesSentBlock(std::function<void(uint64_t, uint64_t)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->bytesSent = std::move(block); }
void HRHTTPRequest::setDownloadSizeIncrementedBlock(std::function<void(int64_t)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->downloadSizeIncremented = std::move(block); }
void HRHTTPRequest::setUploadSizeIncrementedBlock(std::function<void(int64_t)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->uploadSizeIncremented = std::move(block); }
void HRHTTPRequest::setDataReceivedBlock(std::function<void(const Data&)> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->dataReceived = std::move(block); }
void HRHTTPRequest::setAuthenticationNeededBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->authenticationNeeded = std::move(block); }
void HRHTTPRequest::setProxyAuthenticationNeededBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->proxyAuthenticationNeeded = std::move(block); }
void HRHTTPRequest::setRequestRedirectedBlock(std::function<void()> block) { std::lock_guard l(_cancelledLock); if (_blocks) _blocks->redirected = std::move(block); }

// MARK: Results

bool HRHTTPRequest::isResponseCompressed() const
{
    if (!_responseHeaders)
        return false;
    auto it = _responseHeaders->find("Content-Encoding");
    // Looks for the text anywhere in the value, so "gzip" and "x-gzip" both count, while "deflate"
    // does not. The match is case-sensitive.
    return it != _responseHeaders->end() && it->second.find("gzip") != std::string::npos;
}

std::optional<Data> HRHTTPRequest::responseData() const
{
    // When inflating was not put off until now, the stored bytes are returned as they are, even if
    // the headers name gzip.
    if (isResponseCompressed() && _shouldWaitToInflateCompressedResponses) {
        if (_rawResponseData.empty())
            return Data();
        // The result is not kept, so each call inflates the whole body again; a caller that needs
        // it repeatedly should hold on to it. The maximum body length is passed along to bound the
        // inflated size, as a small compressed body can grow very large.
        return HRDataDecompressor::uncompressData(_rawResponseData, nullptr, _maximumResponseBodyLength);
    }
    return _rawResponseData;
}

std::optional<std::string> HRHTTPRequest::responseString() const
{
    auto data = responseData();
    if (!data)
        return std::nullopt;
    // An encoding of zero means the response named none, and the request's default is used. The
    // result is empty when there is no data or when the bytes do not decode in that encoding.
    return stringFromDataWithEncoding(*data, _responseEncoding ? _responseEncoding : _defaultResponseEncoding);
}

// MARK: Class-wide settings

double HRHTTPRequest::defaultTimeOutSeconds()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    return g.defaultTimeOutSeconds;
}

void HRHTTPRequest::setDefaultTimeOutSeconds(double seconds)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    g.defaultTimeOutSeconds = seconds;
}


std::optional<std::string> HRHTTPRequest::defaultUserAgentString()
{
    auto& g = HRGlobals::shared();
    // Held until the agent is built and stored, so threads that make the first call together build
    // it only once.
    std::lock_guard lock(g.settingsLock);
    // An outer value means the question has been settled, even if the inner one is empty and the
    // answer is that there is no agent.
    if (g.defaultUserAgent)
        return *g.defaultUserAgent;
    auto bundle = NSBundle::mainBundle();
    auto info = [&](const char* key) -> std::string {
        Value v = bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
        return v.isString() ? v.stringValue() : std::string();
    };
    std::string name = info("CFBundleDisplayName");
    if (name.empty())
        name = info("CFBundleName");
    if (name.empty()) {
        // Stores an empty inner value, unlike the reset in setDefaultUserAgentString, so later
        // calls return at once and do not search the bundle again.
        g.defaultUserAgent = std::optional<std::string>();
        return std::nullopt;
    }
    std::string shortVersion = info("CFBundleShortVersionString"), bundleVersion = info("CFBundleVersion");
    std::string version;
    // The two versions are joined only when they differ and both exist. With short version "2.1",
    // a bundle version of "2.1" gives "2.1" and one of "340" gives "2.1 rv:340". A missing short
    // version leaves "340" alone.
    if (bundleVersion.empty() || bundleVersion == shortVersion)
        version = shortVersion;
    else if (shortVersion.empty())
        version = bundleVersion;
    else
        version = shortVersion + " rv:" + bundleVersion;
    // The name goes out as its UTF-8 bytes, read back as ISO Latin 1 text.
    auto device = UIDevice::currentDevice();
    std::string agent = stringWithFormat("%@ %@ (%@; %@ %@; %@)", name, version, device->model(), device->systemName(),
        device->systemVersion(), NSLocale::currentLocale().localeIdentifier());
    // The finished text is kept, including the locale, so a later locale change does not show
    // until the agent is dropped through setDefaultUserAgentString.
    g.defaultUserAgent = agent;
    return agent;
}

void HRHTTPRequest::setDefaultUserAgentString(std::optional<std::string> agent)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    // None drops the kept agent: the next request makes it again.
    if (agent)
        g.defaultUserAgent = std::move(agent);
    else
        g.defaultUserAgent.reset();
}

HRCacheDelegate* HRHTTPRequest::defaultCache()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    return g.defaultCache;
}

// Only a plain pointer is handed around and nothing here takes ownership. The caller must keep the
// cache alive while it is the default and while a request made with it may still use it.
void HRHTTPRequest::setDefaultCache(HRCacheDelegate* cache)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    g.defaultCache = cache;
}

std::shared_ptr<NSOperationQueue> HRHTTPRequest::sharedQueue()
{
    // Held through a pointer that is not freed, so the queue is not torn down at exit while
    // operations may still run. The lambda runs once, at the first call, and sets the limit of
    // four before anyone can see the queue.
    static auto* queue = new std::shared_ptr<NSOperationQueue>([] {
        auto q = NSOperationQueue::make();
        q->setMaxConcurrentOperationCount(4);
        return q;
    }());
    return *queue;
}

bool HRHTTPRequest::isMultitaskingSupported() { return UIDevice::currentDevice()->isMultitaskingSupported(); }

void HRHTTPRequest::setAuthenticationDialogHook(std::function<bool(const std::shared_ptr<HRHTTPRequest>&, bool)> hook)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.settingsLock);
    g.dialogHook = std::move(hook);
}

// MARK: Class utilities

std::string HRHTTPRequest::base64forData(const Data& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const uint8_t* p = data.bytes();
    size_t n = data.length();
    // Three input bytes become four characters, rounded up to whole groups: 2 bytes reserve (2 +
    // 2) / 3 * 4 = 4, and 4 bytes reserve 8.
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // Characters with no input byte behind them become padding. The two bytes of "Ma" make v =
        // 0x4D6100, whose six-bit groups are 19, 22, 4 and 0; the first three give "TWE" and the
        // last is replaced, for "TWE=".
        out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
    }
    return out;
}

std::optional<Date> HRHTTPRequest::dateFromRFC1123String(const std::string& text)
{
    auto formatter = NSDateFormatter::make();
    // Month and weekday names in HTTP dates are English, so the locale is fixed; with the user's
    // own, parsing would fail on a device set to another language.
    formatter->setLocale("en_US_POSIX");
    // The pattern is fitted to the text, since the weekday and the seconds may be absent. A comma
    // asks for the weekday, and a time like "10:20:30" splits at its colons into three parts and
    // asks for seconds, while "10:20" gives two and does not.
    std::string weekday = text.find(',') != std::string::npos ? "EEE, " : "";
    std::string seconds = componentsSeparatedByString(text, ":").size() == 3 ? ":ss" : "";
    formatter->setDateFormat(weekday + "dd MMM yyyy HH:mm" + seconds + " z");
    return formatter->dateFromString(text);
}

// Either output pointer may be null. Whatever the header does not settle is left untouched, so the
// caller should store its defaults before the call.
void HRHTTPRequest::parseMimeType(std::string* mimeType, unsigned* encoding, const std::optional<std::string>& contentType)
{
    if (!contentType)
        return;
    auto semicolon = contentType->find(';');
    std::string type = contentType->substr(0, semicolon);
    if (mimeType)
        *mimeType = stringByTrimmingCharactersInSet(type, NSCharacterSet::whitespace);
    if (semicolon == std::string::npos)
        return;
    std::string rest = contentType->substr(semicolon + 1);
    auto charset = rest.find("charset=");
    if (charset == std::string::npos)
        return;
    // Skips the eight characters of "charset=" and cuts at the next parameter: "text/html;
    // charset=utf-8; x=1" leaves "utf-8". A name that matches no known encoding leaves the
    // caller's value in place.
    std::string name = rest.substr(charset + 8);
    name = name.substr(0, name.find(';'));
    if (auto number = encodingForIANACharsetName(name); number && encoding)
        *encoding = static_cast<unsigned>(*number);
}

bool HRHTTPRequest::isDirectoryAtPath(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a folder counts as a folder, which removeFileAtPath relies
    // on. A path that cannot be examined gives false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> HRHTTPRequest::mimeTypeForFileAtPath(const std::string& path)
{
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path))
        return std::nullopt;
    // An existing file with an unknown extension gets the generic binary type, so an empty result
    // means only that there is no file.
    return mimeTypeForPathExtension(pathExtension(path)).value_or("application/octet-stream");
}

bool HRHTTPRequest::removeFileAtPath(const std::string& path, HRError* error)
{
    auto fm = NSFileManager::defaultManager();
    // Nothing to remove counts as success, so cleanup can be repeated without an error.
    if (!fm->fileExistsAtPath(path))
        return true;
    // The paths removed here are files the request writes or was told to write; a folder there
    // (or a link to one) is the caller's, never the request's to remove with all it holds.
    auto removed = isDirectoryAtPath(path) ? Result<void>(Error::posix(EISDIR, path)) : fm->removeItemAtPath(path);
    if (removed.ok())
        return true;
    // Written only on failure, and a null pointer is accepted. The cause, which is EISDIR for a
    // folder, goes along as the underlying error.
    if (error)
        *error = HRMakeError(HRFileManagementError, stringWithFormat("Failed to delete file at path '%@'", path), HRErrorValue(removed.error()));
    return false;
}

// MARK: Main-thread hops

void HRHTTPRequest::performBlockOnMainThread(std::function<void()> block)
{
    // Waits only when already on the main thread, so the network thread never waits for it.
    NSThread::performBlockOnMainThread(std::move(block), NSThread::isMainThread());
}

namespace {
// An empty selector switches a notification off, and a target that is gone or does not respond is
// passed over, so callers can send without checking.
void send(const std::shared_ptr<HRHTTPRequestDelegate>& target, const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request,
    const HRSelectorArgument& argument = {})
{
    if (target && !selector.empty() && target->respondsToSelector(selector))
        target->performSelector(selector, request, argument);
}
} // namespace

// Turns a selector name into the matching method call. A name not listed here does nothing. If the
// argument has the wrong type, headers and data fall back to empty values, but a redirect is not
// delivered at all, because there is no address to offer in its place.
void HRHTTPRequestDelegate::performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request,
    const HRSelectorArgument& argument)
{
    if (selector == "requestStarted:")
        requestStarted(request);
    else if (selector == "request:didReceiveResponseHeaders:")
        requestDidReceiveResponseHeaders(request, std::holds_alternative<HTTPHeaders>(argument) ? std::get<HTTPHeaders>(argument) : HTTPHeaders());
    else if (selector == "request:willRedirectToURL:" && std::holds_alternative<NSURL>(argument))
        requestWillRedirectToURL(request, std::get<NSURL>(argument));
    else if (selector == "requestFinished:")
        requestFinished(request);
    else if (selector == "requestFailed:")
        requestFailed(request);
    else if (selector == "requestRedirected:")
        requestRedirected(request);
    else if (selector == "request:didReceiveData:")
        requestDidReceiveData(request, std::holds_alternative<Data>(argument) ? std::get<Data>(argument) : Data());
    else if (selector == "authenticationNeededForRequest:")
        authenticationNeededForRequest(request);
    else if (selector == "proxyAuthenticationNeededForRequest:")
        proxyAuthenticationNeededForRequest(request);
}

void HRHTTPRequest::requestStarted()
{
    // Nothing is announced for a request that has already failed, nor for a HEAD request working
    // for a main one.
    if (_error || _mainRequest.lock())
        return;
    auto self = this->self();
    performBlockOnMainThread([self] {
        send(self->delegate(), self->_didStartSelector, self);
        std::function<void()> block;
        {
            // The lock covers only the copying of the block. Running the block under it would make
            // other threads wait for the caller's code, and the copy stays valid if the block
            // replaces itself.
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->started;
        }
        if (block)
            block();
        send(self->queue(), "requestStarted:", self);
    });
}

void HRHTTPRequest::requestReceivedResponseHeaders(const HTTPHeaders& headers)
{
    if (_error || _mainRequest.lock())
        return;
    auto self = this->self();
    // The headers are captured by value, as the request may have moved on to another response
    // before the main thread gets to this.
    performBlockOnMainThread([self, headers] {
        send(self->delegate(), self->_didReceiveResponseHeadersSelector, self, headers);
        std::function<void(const HTTPHeaders&)> block;
        {
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->headersReceived;
        }
        if (block)
            block(headers);
        send(self->queue(), "request:didReceiveResponseHeaders:", self, headers);
    });
}

void HRHTTPRequest::requestRedirected()
{
    if (_error || _mainRequest.lock())
        return;
    auto self = this->self();
    performBlockOnMainThread([self] {
        send(self->delegate(), "requestRedirected:", self);
        std::function<void()> block;
        {
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->redirected;
        }
        if (block)
            block();
    });
}

// Called from willAskDelegateToConfirmRedirect with _cancelledLock held. Off the main thread the
// hop does not wait, so a delegate that takes the lock from the main thread cannot deadlock with
// it. The request then goes no further until redirectToURL is called with an address.
void HRHTTPRequest::requestWillRedirectToURL(const NSURL& url)
{
    if (_error || _mainRequest.lock())
        return;
    auto self = this->self();
    performBlockOnMainThread([self, url] {
        send(self->delegate(), self->_willRedirectSelector, self, url);
        send(self->queue(), "request:willRedirectToURL:", self, url);
    });
}

// Unlike requestStarted, this does not look at _error or _mainRequest, so the caller decides
// whether a report is due. The queue is told last, after the delegate and the block have had their
// turn.
void HRHTTPRequest::reportFinished()
{
    auto self = this->self();
    auto report = [self] {
        send(self->delegate(), self->_didFinishSelector, self);
        std::function<void()> block;
        {
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->completion;
        }
        if (block)
            block();
        send(self->queue(), "requestFinished:", self);
    };
    // A proxy script is fetched synchronously on a thread of its own. Reporting right there keeps
    // that fetch, and the request waiting for it, independent of the main thread.
    if (_isPACFileRequest)
        report();
    else
        performBlockOnMainThread(report);
}

void HRHTTPRequest::reportFailure()
{
    auto self = this->self();
    auto report = [self] {
        send(self->delegate(), self->_didFailSelector, self);
        std::function<void()> block;
        {
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->failed;
        }
        if (block)
            block();
        send(self->queue(), "requestFailed:", self);
    };
    // As with success, the fetch of a proxy script reports on the thread it runs on.
    if (_isPACFileRequest)
        report();
    else
        performBlockOnMainThread(report);
}

void HRHTTPRequest::passOnReceivedData(const Data& data)
{
    auto self = this->self();
    // The block holds its own Data value, so the caller's reference need not outlive this call.
    // The queue is not told of received data.
    performBlockOnMainThread([self, data] {
        send(self->delegate(), self->_didReceiveDataSelector, self, data);
        std::function<void(const Data&)> block;
        {
            std::lock_guard lock(self->_cancelledLock);
            if (self->_blocks)
                block = self->_blocks->dataReceived;
        }
        if (block)
            block(data);
    });
}
