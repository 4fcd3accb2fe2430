// A request's life: the network thread, starting, the body and headers, the stream, the
// status timer with timeouts and retries, stream events, failing, finishing and cancelling.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Libraries/HTTPRequest/HRInputStream.h"
#include "Libraries/HTTPRequest/HRPostBodyParts.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <strings.h>
#include <thread>

namespace {
// Only makes up a unique name in the temporary directory; the file itself appears when something
// is written to it.
std::string temporaryPath()
{
    return stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
}
} // namespace

// MARK: The network thread

namespace {
// At exit the thread parks before the run loop's mode names are destroyed under it.
std::atomic<bool> networkThreadExiting { false };
// Set by the network thread once it has left its loop for good; the exit handler waits for it.
std::atomic<bool> networkThreadParked { false };
} // namespace

// The argument plays no part in the choice: all requests share one thread, made on the first call
// and kept running.
std::shared_ptr<NSThread> HRHTTPRequest::threadForRequest(const std::shared_ptr<HRHTTPRequest>&)
{
    auto& g = HRGlobals::shared();
    std::call_once(g.threadOnce, [&g] {
        g.networkThread = NSThread::make([] {
            // Asked for inside the thread's own block, so it is this thread's loop and not the
            // caller's.
            auto loop = NSRunLoop::currentRunLoop();
            // A source that never fires keeps the loop from running out of inputs.
            loop->addSource(CFRunLoopSource::make([] {}), NSDefaultRunLoopMode);
            // runMode returns from time to time, for example when markAsFinished stops the loop,
            // so it is entered again until exit is flagged.
            while (!networkThreadExiting)
                loop->runMode(NSDefaultRunLoopMode, Date::distantFuture());
            networkThreadParked = true;
            // The thread does not return, so none of its own state is taken down while the process
            // is ending.
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
        g.networkThread->setName("HRHTTPRequest");
        g.networkThread->start();
        std::atexit([] {
            // Set before the loop is stopped: in the other order the thread could test the flag
            // too early and go back to waiting.
            networkThreadExiting = true;
            if (auto thread = HRGlobals::shared().networkThread)
                thread->runLoop()->stop();
            // Waits at most about two seconds (2000 steps of 1 ms), so a thread stuck in long work
            // cannot keep the process from ending.
            for (int i = 0; i < 2000 && !networkThreadParked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    return g.networkThread;
}

// MARK: Starting

void HRHTTPRequest::startAsynchronous()
{
    sharedQueue()->addOperation(self());
}

void HRHTTPRequest::start()
{
    // Set before the work is handed over, so the request counts as running as soon as start()
    // returns.
    _inProgress = true;
    auto self = this->self();
    threadForRequest(self)->performBlock([self] { self->main(); });
}

void HRHTTPRequest::startSynchronous()
{
    {
        std::lock_guard lock(_cancelledLock);
        _isSynchronous = true;
        // scheduleReadStream and the status timer use this mode, so while the caller waits its
        // loop serves this request and not the caller's ordinary sources.
        _runLoopMode = HRHTTPRequestRunLoopMode;
    }
    _inProgress = true;
    // A request cancelled or completed beforehand does no work and does not enter the loop.
    if (!isCancelled() && !_complete) {
        // Runs on the caller's thread, not the network thread, so the stream and timer are put on
        // the loop that is run below.
        main();
        auto loop = NSRunLoop::currentRunLoop();
        while (!_complete) {
            if (!loop->runMode(HRHTTPRequestRunLoopMode, Date::distantFuture()) && !_complete) {
                // Nothing is scheduled in the private mode while the request waits (a redirect
                // or credentials being settled): let whatever was performed for it run.
                loop->runUntil([this] { return _complete.load(); }, 0.05, HRHTTPRequestRunLoopMode);
            }
        }
    }
    _inProgress = false;
}

// MARK: Body

void HRHTTPRequest::setupPostBody()
{
    // Called before each append; what already exists is kept, so it can be called any number of
    // times.
    if (_shouldStreamPostDataFromDisk) {
        if (_postBodyFilePath.empty()) {
            _postBodyFilePath = temporaryPath();
            // Marks the file as the request's own, so that cancelLoad deletes it. A path set by
            // the caller is not marked here, and its file is left.
            _didCreateTemporaryPostDataFile = true;
        }
        if (!_postBodyWriteStream) {
            // False means not appending: a file already at the path is overwritten from its start.
            _postBodyWriteStream = NSOutputStream::outputStreamToFileAtPath(_postBodyFilePath, false);
            _postBodyWriteStream->open();
        }
    } else if (!_postBody) {
        _postBody = std::make_shared<Data>();
    }
}

void HRHTTPRequest::appendPostData(const Data& data)
{
    // Comes before the check for empty data, so even an empty append leaves a body, or an open
    // body file, behind.
    setupPostBody();
    if (data.empty())
        return;
    if (_shouldStreamPostDataFromDisk)
        _postBodyWriteStream->write(data.bytes(), data.length());
    else
        _postBody->append(data);
}

void HRHTTPRequest::appendPostDataFromFile(const std::string& path)
{
    setupPostBody();
    auto stream = NSInputStream::inputStreamWithFileAtPath(path);
    stream->open();
    // The file passes through in blocks of up to 262144 bytes; 600000 bytes take at least three
    // reads, the last of them 75712 if the others are full. Only when the body is kept in memory
    // does the whole file end up there.
    std::vector<uint8_t> buffer(262144);
    while (stream->hasBytesAvailable()) {
        long n = stream->read(buffer.data(), buffer.size());
        // Zero is the end of the file and a negative count is a read error; either ends the copy.
        if (n <= 0)
            break;
        if (_shouldStreamPostDataFromDisk)
            _postBodyWriteStream->write(buffer.data(), static_cast<size_t>(n));
        else
            _postBody->append(buffer.data(), static_cast<size_t>(n));
    }
    stream->close();
}

// Settles what is sent and how long it is, from one of three forms: a body file, parts, or memory.
// main() runs it before creating the message, because it can change the method and adds a header.
void HRHTTPRequest::buildPostBody()
{
    if (_haveBuiltPostBody)
        return;
    auto fm = NSFileManager::defaultManager();
    if (!_postBodyFilePath.empty()) {
        if (_postBodyWriteStream) {
            // Closed before measuring or compressing, so that everything written is in the file.
            _postBodyWriteStream->close();
            _postBodyWriteStream.reset();
        }
        // Content-Length has to describe the bytes that startRequest sends, so the compressed file
        // is measured when there is one.
        std::string measured = _postBodyFilePath;
        if (_shouldCompressRequestBody) {
            // A path already filled in means the compressed file was made or supplied earlier, and
            // it is used as it stands.
            if (_compressedPostBodyFilePath.empty()) {
                _compressedPostBodyFilePath = temporaryPath();
                Error error;
                if (!HRDataCompressor::compressDataFromFile(
                        _postBodyFilePath, _compressedPostBodyFilePath, &error)) {
                    failWithError(std::make_shared<const Error>(error));
                    return;
                }
            }
            measured = _compressedPostBodyFilePath;
        }
        auto attributes = fm->attributesOfItemAtPath(measured);
        if (!attributes.ok()) {
            failWithError(HRMakeError(HRFileManagementError,
                stringWithFormat("Failed to get attributes for file at path '%@'", measured),
                HRErrorValue(attributes.error())));
            return;
        }
        _postLength = attributes->fileSize;
    } else if (_postBodyParts) {
        // Parts are measured as they are, without compression.
        _postLength = _postBodyParts->length();
    } else {
        if (_shouldCompressRequestBody && _postBody) {
            Error error;
            error.code = 0;
            auto compressed = HRDataCompressor::compressData(*_postBody, &error);
            // No result and no error code is not a failure: the length simply becomes 0.
            if (!compressed && error.code) {
                failWithError(std::make_shared<const Error>(error));
                return;
            }
            _compressedPostBody = compressed;
            _postLength = compressed ? compressed->length() : 0;
        } else {
            _postLength = _postBody ? _postBody->length() : 0;
        }
    }
    // A body of length 0 adds no Content-Length and leaves the method as it was.
    if (_postLength > 0) {
        // A body turns these methods into POST: a GET with 12 bytes goes out as a POST with
        // Content-Length 12.
        if (_requestMethod == "GET" || _requestMethod == "DELETE" || _requestMethod == "HEAD")
            setRequestMethod("POST");
        addRequestHeader(
            "Content-Length", stringWithFormat("%llu", static_cast<unsigned long long>(_postLength)));
    }
    // Set only at the end: a build that failed above returns with it still false.
    _haveBuiltPostBody = true;
}

// MARK: Headers

void HRHTTPRequest::addRequestHeader(const std::string& header, const std::string& value)
{
    // There is one value for each name; a later call replaces the earlier value instead of adding
    // to it.
    _requestHeaders[header] = value;
}

void HRHTTPRequest::updatePartialDownloadSize()
{
    auto fm = NSFileManager::defaultManager();
    // Resuming needs all of this: permission, a final destination, and a partial file that is
    // really there. Otherwise the size is left as it was.
    if (_allowResumeForFileDownloads && !_downloadDestinationPath.empty()
        && !_temporaryFileDownloadPath.empty() && fm->fileExistsAtPath(_temporaryFileDownloadPath)) {
        auto attributes = fm->attributesOfItemAtPath(_temporaryFileDownloadPath);
        if (!attributes.ok()) {
            failWithError(HRMakeError(HRFileManagementError,
                stringWithFormat(
                    "Failed to get attributes for file at path '%@'", _temporaryFileDownloadPath),
                HRErrorValue(attributes.error())));
            return;
        }
        // The size is also the offset of the first missing byte, since offsets start at 0: with
        // 1000 bytes on disk the next range starts at 1000.
        _partialDownloadSize = attributes->fileSize;
    }
}

void HRHTTPRequest::buildRequestHeaders()
{
    if (_haveBuiltRequestHeaders)
        return;
    // Set first, so the headers are put together once even if a step below fails.
    _haveBuiltRequestHeaders = true;
    // A request working for a main request takes over its headers and adds none of its own. main()
    // therefore makes the main request build its headers before this runs.
    if (auto main = _mainRequest.lock()) {
        for (auto& [name, value] : main->_requestHeaders)
            _requestHeaders[name] = value;
        return;
    }
    applyCookieHeader();
    // The caller's own header wins, then the request's user agent, then the default, if there is
    // one.
    if (!_requestHeaders.contains("User-Agent")) {
        if (!_userAgent.empty())
            addRequestHeader("User-Agent", _userAgent);
        else if (auto agent = defaultUserAgentString())
            addRequestHeader("User-Agent", *agent);
    }
    if (_allowCompressedResponse)
        addRequestHeader("Accept-Encoding", "gzip");
    if (_shouldCompressRequestBody)
        addRequestHeader("Content-Encoding", "gzip");
    // Has to come before the test below, which depends on the size it measures; 1000 bytes on disk
    // give "bytes=1000-".
    updatePartialDownloadSize();
    if (_partialDownloadSize > 0)
        addRequestHeader(
            "Range", stringWithFormat("bytes=%llu-", static_cast<unsigned long long>(_partialDownloadSize)));
}

// MARK: main

void HRHTTPRequest::main()
{
    // Held until main() returns, including the call to startRequest. Functions called from here
    // take it again, so it must be recursive.
    std::unique_lock lock(_cancelledLock);
    try {
        beginBackgroundTask();
        prepareToStart();
        // An error set before the start ends the request here, marked as finished but without
        // going through failWithError.
        if (_error) {
            _complete = true;
            markAsFinished();
            return;
        }
        _complete = false;
        _didUseCachedResponse = false;
        if (!_url || !_url->isValid()) {
            failWithError(HRUnableToCreateRequestError());
            return;
        }
        // A request working for a main request does not build a body.
        if (!_mainRequest.lock())
            buildPostBody();
        // buildPostBody reports its own failures through failWithError, so there is nothing left
        // to do but stop.
        if (_error)
            return;
        // Only GET uses the cache. The test comes after buildPostBody, which may just have turned
        // a GET with a body into a POST.
        if (_requestMethod != "GET")
            _downloadCache = nullptr;
        _request = CFHTTPMessage::createRequest(
            _requestMethod, *_url, _useHTTPVersionOne ? kCFHTTPVersion1_0 : kCFHTTPVersion1_1);
        if (!_request || _url->host().empty()) {
            failWithError(HRUnableToCreateRequestError());
            return;
        }
        // The copy made on the next line needs the main request's headers to be complete.
        if (auto main = _mainRequest.lock())
            main->buildRequestHeaders();
        buildRequestHeaders();
        if (_error)
            return;
        if (_downloadCache) {
            // Zero stands for no policy of its own, so the cache's default is taken before the
            // bits are tested below.
            if (_cachePolicy == 0)
                _cachePolicy = _downloadCache->defaultCachePolicy();
            // When the stored response can be used the request is done here, and no connection is
            // opened.
            if (_downloadCache->canUseCachedDataForRequest(self()) && useDataFromCache())
                return;
            if (_cachePolicy
                & (HRAskServerIfModifiedWhenStaleCachePolicy | HRAskServerIfModifiedCachePolicy)) {
                // The stored validators make the request conditional, so the server can answer
                // that nothing changed instead of sending the body again.
                if (auto headers = _downloadCache->cachedResponseHeadersForURL(*_url)) {
                    if (auto it = headers->find("Etag"); it != headers->end())
                        addRequestHeader("If-None-Match", it->second);
                    if (auto it = headers->find("Last-Modified"); it != headers->end())
                        addRequestHeader("If-Modified-Since", it->second);
                }
            }
        }
        // Needs the message to exist, because stored challenge objects write to it directly; the
        // Basic header it may add is copied over by the loop that follows.
        applyAuthorizationHeader();
        for (auto& [name, value] : _requestHeaders)
            _request->setHeaderFieldValue(name, value);
        // When configureProxies returns false, the request is not started from here.
        if (configureProxies())
            startRequest();
    } catch (const NSException& exception) {
        // An exception from any step above becomes an ordinary request error, with its name and
        // reason kept, so that it does not escape into the run loop.
        Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(exception.name()) },
            { NSLocalizedFailureReasonErrorKey, Value(exception.reason()) } });
        info.set(NSUnderlyingErrorKey,
            Value::makeDictionary({ { "domain", Value(HRHTTPRequestErrorDomain) },
                { "code", Value(long(HRUnhandledExceptionError)) },
                { "userInfo", Value::makeDictionary() } }));
        failWithError(std::make_shared<const Error>(
            HRHTTPRequestErrorDomain, HRUnhandledExceptionError, std::move(info)));
    }
}

// MARK: startRequest

void HRHTTPRequest::startRequest()
{
    // Starts one attempt. It runs again after credentials were applied and for each retry, so
    // everything that belongs to a single attempt is reset here while the message and the body
    // stay.
    if (_cancelled)
        return;
    requestStarted();
    _downloadComplete = false;
    _complete = false;
    _totalBytesRead = 0;
    _lastBytesRead = 0;
    // Taken only before the first redirect, so later hops do not overwrite the URL the request
    // began with.
    if (_redirectCount == 0)
        _originalURL = _url;
    // Takes back what an earlier attempt reported, since the body is sent from its beginning
    // again. Must come before the counter is set to zero.
    if (_lastBytesSent > 0)
        removeUploadProgressSoFar();
    _lastBytesSent = 0;
    _contentLength = 0;
    _responseHeaders.reset();
    // Without a destination path the body is collected in memory; cancelLoad uses this flag to
    // know what to discard.
    _bodyToMemory = _downloadDestinationPath.empty();
    _partialFileIsWhole = false;
    if (_bodyToMemory)
        _rawResponseData = Data();
    _readStreamIsScheduled = false;

    auto fm = NSFileManager::defaultManager();
    // A stream can be read only once, so each attempt gets a new one that starts at the first byte
    // of the body.
    _postBodyReadStream.reset();
    if (_shouldStreamPostDataFromDisk && _postBodyParts) {
        _postBodyReadStream
            = HRInputStream::inputStreamWithStream(HRPostBodyParts::stream(_postBodyParts), self());
    } else if (_shouldStreamPostDataFromDisk && !_postBodyFilePath.empty()
        && fm->fileExistsAtPath(_postBodyFilePath)) {
        // The choice must agree with what buildPostBody measured, or the length sent would not fit
        // the bytes.
        bool compressed
            = !_compressedPostBodyFilePath.empty() && fm->fileExistsAtPath(_compressedPostBodyFilePath);
        _postBodyReadStream = HRInputStream::inputStreamWithFileAtPath(
            compressed ? _compressedPostBodyFilePath : _postBodyFilePath, self());
    } else if (_postBody && _postBody->length()) {
        bool compressed = _shouldCompressRequestBody && _compressedPostBody;
        _postBodyReadStream
            = HRInputStream::inputStreamWithData(compressed ? *_compressedPostBody : *_postBody, self());
    }
    _readStream = _postBodyReadStream
        ? CFHTTPReadStream::createForStreamedHTTPRequest(_request, _postBodyReadStream)
        : CFHTTPReadStream::createForHTTPRequest(_request);
    if (!_readStream) {
        failWithError(HRMakeError(HRInternalErrorWhileBuildingRequestType, "Unable to create read stream"));
        return;
    }
    // Schemes are compared without regard to case, so "HTTPS" gets the settings too.
    if (::strcasecmp(_url->scheme().c_str(), "https") == 0)
        _readStream->setSSLSettings(sslSettings());
    // A proxy needs both a host and a port; with either one unset the connection is made directly.
    if (!_proxyHost.empty() && _proxyPort) {
        CFHTTPProxySettings proxy;
        proxy.type = _proxyType == kCFProxyTypeSOCKS ? CFHTTPProxySettings::Type::SOCKS
                                                     : CFHTTPProxySettings::Type::HTTP;
        proxy.host = _proxyHost;
        proxy.port = _proxyPort;
        if (auto it = _requestHeaders.find("Proxy-Authorization"); it != _requestHeaders.end())
            proxy.proxyAuthorization = it->second;
        _readStream->setProxy(proxy);
    }
    std::shared_ptr<CFHTTPReadStream> oldStream;
    {
        // The choice of connection and the exchange of its stream happen under one lock, so two
        // requests cannot take over the same connection at once.
        std::lock_guard connectionLock(HRGlobals::shared().connectionLock);
        chooseConnection();
        // The earlier stream of this connection is only remembered here. It is closed further
        // down, after the new one has been opened, so that the connection can pass from one to the
        // other.
        if (_connectionInfo && _connectionInfo->stream && _connectionInfo->stream != _readStream)
            oldStream = _connectionInfo->stream;
        if (_connectionInfo)
            _connectionInfo->stream = _readStream;
    }
    if (_connectionInfo) {
        _readStream->setShouldPersist(true);
        _readStream->setStreamID(_connectionInfo->id);
    }
    bool sleeping = false;
    {
        auto& g = HRGlobals::shared();
        std::lock_guard bandwidth(g.bandwidthLock);
        // While throttling sleeps the stream is opened but not scheduled, and shouldTimeOut does
        // not count an unscheduled stream as idle.
        sleeping = g.throttleWakeUpTime && g.throttleWakeUpTime->timeIntervalSinceNow() > 0;
    }
    if (!_readStreamIsScheduled && !sleeping)
        scheduleReadStream();
    // The request owns the stream, so a strong pointer in the stream's client would make a cycle
    // that keeps both alive.
    std::weak_ptr<HRHTTPRequest> weak = self();
    _readStream->setClient([weak](CFHTTPReadStream&, int event) {
        if (auto self = weak.lock())
            self->handleNetworkEvent(event);
    });
    _readStream->open();
    if (oldStream) {
        oldStream->setClient(nullptr);
        oldStream->close();
    }
    // A stream that is still not open after open() could not start. With reuse switched off,
    // destroyReadStream closes it rather than keeping it for another request.
    if (_readStream->streamStatus() == NSStreamStatusNotOpen) {
        _connectionCanBeReused = false;
        destroyReadStream();
        failWithError(
            HRMakeError(HRInternalErrorWhileBuildingRequestType, "Unable to start HTTP connection"));
        return;
    }
    // Progress belongs to the main request; a request working for one does not move the
    // indicators.
    if (!_mainRequest.lock()) {
        if (_shouldResetUploadProgress) {
            // With accurate progress a request weighs as many units as its body has bytes,
            // otherwise one unit whatever its size.
            incrementUploadSizeBy(_showAccurateProgress ? static_cast<int64_t>(_postLength) : 1);
            updateProgressIndicator(ProgressTarget::Upload, 0, 1);
        }
        if (_shouldResetDownloadProgress && _partialDownloadSize == 0)
            updateProgressIndicator(ProgressTarget::Download, 0, 1);
    }
    _lastActivityTime = Date::now();
    std::weak_ptr<HRHTTPRequest> weakTimer = self();
    // Fires four times a second. It holds the request weakly and stops itself once the request is
    // gone.
    auto timer = NSTimer::make(0.25, true, [weakTimer](NSTimer& timer) {
        if (auto self = weakTimer.lock())
            self->updateStatus();
        else
            timer.invalidate();
    });
    setStatusTimer(timer);
    // The current loop must be the one the request runs on, so startRequest has to be called on
    // that thread.
    NSRunLoop::currentRunLoop()->addTimer(timer, _runLoopMode);
}

void HRHTTPRequest::setStatusTimer(std::shared_ptr<NSTimer> timer)
{
    // A request has one timer at most: a new attempt stops the earlier one, and passing null just
    // stops it. Setting the same timer again leaves it running.
    if (_statusTimer && _statusTimer != timer)
        _statusTimer->invalidate();
    _statusTimer = std::move(timer);
}

// MARK: Scheduling

void HRHTTPRequest::scheduleReadStream()
{
    // The second test keeps the shared count right: a stream already scheduled is not counted
    // twice.
    if (!_readStream || _readStreamIsScheduled)
        return;
    auto& g = HRGlobals::shared();
    {
        std::lock_guard lock(g.connectionLock);
        // Counts the scheduled streams of all requests; unscheduleReadStream takes each one off
        // again.
        ++g.scheduledStreams;
        if (g.shouldUpdateNetworkActivityIndicator && !g.indicatorVisible) {
            g.indicatorVisible = true;
            // The status bar belongs to the main thread.
            NSThread::performBlockOnMainThread([] {
                auto& g = HRGlobals::shared();
                std::lock_guard lock(g.connectionLock);
                // Checked again on the main thread, because the indicator may have been turned off
                // before this block came to run.
                if (g.indicatorVisible)
                    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(true);
            });
        }
    }
    _lastActivityTime = Date::now();
    // Remembered so that the stream is later removed from this same loop, and so that cancel() can
    // reach the thread of a synchronous request.
    _scheduledLoop = NSRunLoop::currentRunLoop();
    _readStream->scheduleInRunLoop(_scheduledLoop, _runLoopMode);
    _readStreamIsScheduled = true;
}

void HRHTTPRequest::unscheduleReadStream()
{
    // Does nothing for a stream that is not scheduled, so it may be called more than once without
    // the count falling too far.
    if (!_readStream || !_readStreamIsScheduled)
        return;
    auto& g = HRGlobals::shared();
    {
        std::lock_guard lock(g.connectionLock);
        --g.scheduledStreams;
        if (g.shouldUpdateNetworkActivityIndicator && g.scheduledStreams == 0) {
            // Hidden after half a second, only when no stream was scheduled meanwhile.
            // On the UI clock, so tests can step over the half second. A hide left from an
            // earlier idle spell does nothing: it would cut the half second of a later one.
            ++g.indicatorIdleSpell;
        }
        // One hide on its way to the main thread is enough; the block reads the newest idle spell
        // when it runs.
        if (g.shouldUpdateNetworkActivityIndicator && g.scheduledStreams == 0 && !g.indicatorHideQueued) {
            g.indicatorHideQueued = true;
            NSThread::performBlockOnMainThread([] {
                uint64_t spell;
                {
                    auto& g = HRGlobals::shared();
                    std::lock_guard lock(g.connectionLock);
                    g.indicatorHideQueued = false;
                    // Read here and not when the block was queued, so the half second belongs to
                    // the latest idle spell.
                    spell = g.indicatorIdleSpell;
                }
                VirtualClock::shared().after(0.5, [spell] {
                    auto& g = HRGlobals::shared();
                    std::lock_guard lock(g.connectionLock);
                    // Suppose the wait began in spell 4. If a stream ran meanwhile and ended, the
                    // spell is now 5, so this check does nothing and the later one decides.
                    if (g.scheduledStreams == 0 && g.indicatorVisible && g.indicatorIdleSpell == spell) {
                        g.indicatorVisible = false;
                        UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
                    }
                });
            });
        }
    }
    if (_scheduledLoop)
        _readStream->removeFromRunLoop(_scheduledLoop, _runLoopMode);
    _readStreamIsScheduled = false;
}

void HRHTTPRequest::destroyReadStream()
{
    if (!_readStream)
        return;
    // Comes before the pointer is reset, since it needs the stream to remove it from its loop.
    unscheduleReadStream();
    // Silenced before closing, so that the close cannot bring events back to a request that is
    // done with the stream.
    _readStream->setClient(nullptr);
    // A reusable connection's stream stays open: the connection record still holds it, and the
    // next startRequest on that record closes it.
    if (!_connectionCanBeReused)
        _readStream->close();
    _readStream.reset();
}

// MARK: Status timer

void HRHTTPRequest::updateStatus()
{
    checkRequestStatus();
    // The timer ends with the request; the status check just made may have finished it.
    if (!_inProgress)
        setStatusTimer(nullptr);
}

bool HRHTTPRequest::shouldTimeOut()
{
    // A stream that throttling has taken off the loop, a request waiting for credentials (no
    // activity time) and a limit of zero or less do not time out.
    if (!_readStream || !_readStreamIsScheduled || !_lastActivityTime || _timeOutSeconds <= 0)
        return false;
    // The interval to a past moment is negative, so the sign is turned to get the seconds of
    // silence.
    double idle = -_lastActivityTime->timeIntervalSinceNow();
    // Any byte that moved is activity: the stream's connection, handshake and head lines too,
    // which reach this request only once the head is whole.
    idle = std::min(idle,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - _readStream->lastActivity()).count());
    if (idle <= _timeOutSeconds)
        return false;
    // A request with no body, or one that has sent more than its upload buffer holds, gets the
    // plain limit.
    if (_postLength == 0 || (_uploadBufferSize > 0 && _totalBytesSent > _uploadBufferSize))
        return true;
    // Bytes may still sit in the upload buffer, so a longer silence is allowed: with a limit of 10
    // seconds, 12 idle seconds are accepted and 16 are not.
    return idle > 1.5 * _timeOutSeconds;
}

void HRHTTPRequest::checkRequestStatus()
{
    auto keep = self();
    // Bytes that came but were not read yet (their event still on its way to this thread, which
    // was busy) are read before silence is judged. Outside the lock: reading them tells this
    // request through handleNetworkEvent, as their arrival would have.
    std::shared_ptr<CFHTTPReadStream> waiting;
    {
        // This first hold of the lock only decides whether something has to be read; the lock is
        // released before the reading.
        std::unique_lock lock(_cancelledLock);
        if (_cancelled || _complete)
            return;
        if (shouldTimeOut() && _readStream->hasUnreadBytes())
            waiting = _readStream;
    }
    if (waiting)
        waiting->readWaiting();
    // Reading may have finished, failed or cancelled the request, so its state is tested afresh.
    std::unique_lock lock(_cancelledLock);
    if (_cancelled || _complete)
        return;
    performThrottling();
    if (shouldTimeOut()) {
        if (_retryCount < _numberOfTimesToRetryOnTimeout) {
            // The stalled load stops first, as a connection retry does: its socket and record
            // go, its file streams close, and a partial file stays only when resuming.
            _willRetryRequest = true;
            // With the retry flag set, cancelLoad keeps the temporary upload files, which the next
            // attempt has to send again.
            cancelLoad();
            _willRetryRequest = false;
            {
                std::lock_guard connectionLock(HRGlobals::shared().connectionLock);
                if (_connectionInfo) {
                    _connectionInfo->request.reset();
                    auto& pool = HRGlobals::shared().connectionPool;
                    // The stalled connection leaves the pool, so neither this retry nor another
                    // request is given it.
                    std::erase(pool, _connectionInfo);
                    _connectionInfo.reset();
                }
            }
            // Measured only after cancelLoad has closed the file, so that the size includes all
            // that was written.
            updatePartialDownloadSize();
            if (_partialDownloadSize > 0) {
                addRequestHeader("Range",
                    stringWithFormat("bytes=%llu-", static_cast<unsigned long long>(_partialDownloadSize)));
                // The message was built before and main() does not run again, so the new range is
                // put on it directly as well.
                _request->setHeaderFieldValue("Range", _requestHeaders["Range"]);
            }
            ++_retryCount;
            startRequest();
            return;
        }
        // Failing comes before the load is stopped, so _complete is already set and cancelLoad
        // leaves the bytes received in memory.
        failWithError(HRRequestTimedOutError());
        cancelLoad();
        _complete = true;
        return;
    }
    if (_readStream) {
        if (_postLength > 0) {
            // The old total is kept to get the difference: going from 1000 to 1500 bytes counts as
            // 500 bytes of bandwidth, and as activity that restarts the idle time.
            _lastBytesSent = _totalBytesSent;
            _totalBytesSent = _readStream->requestBytesWritten();
            if (_totalBytesSent > _lastBytesSent) {
                _lastActivityTime = Date::now();
                incrementBandwidthUsedInLastSecond(
                    static_cast<unsigned long>(_totalBytesSent - _lastBytesSent));
            }
        }
        updateProgressIndicators();
    }
}

// MARK: Stream events

void HRHTTPRequest::handleNetworkEvent(int event)
{
    // Handlers below may report to a delegate that releases the request; this keeps it alive until
    // the event is dealt with.
    auto keep = self();
    {
        std::unique_lock lock(_cancelledLock);
        // Events still arriving after the end or a cancel are ignored.
        if (_complete || _cancelled)
            return;
        if (event == NSStreamEventEndEncountered)
            handleStreamComplete();
        else if (event == NSStreamEventErrorOccurred)
            handleStreamError();
        else if (event == NSStreamEventHasBytesAvailable)
            handleBytesAvailable();
        performThrottling();
    }
    // Follow-up work is started after the lock's block has closed. If the delegate was asked about
    // the redirect, nothing more happens here until it answers.
    if (_downloadComplete && _needsRedirect) {
        if (!willAskDelegateToConfirmRedirect())
            performRedirect();
    } else if (_downloadComplete && _authenticationNeeded) {
        attemptToApplyCredentialsAndResume();
    }
}

void HRHTTPRequest::handleStreamError()
{
    // Copied out first, because cancelLoad destroys the stream that holds it.
    std::optional<Error> underlying = _readStream ? _readStream->streamError() : std::nullopt;
    // The request has already failed, so only the clean-up is left and the first error stands.
    if (_error) {
        cancelLoad();
        return;
    }
    if (underlying) {
        // These codes mean that the connection was gone, as happens when a kept connection was
        // closed by the other side. A new connection may work, so one retry is made before
        // failing.
        bool dead = (underlying->domain == NSPOSIXErrorDomain
                        && (underlying->code == ENOTCONN || underlying->code == EPIPE))
            || (underlying->domain == kCFErrorDomainCFNetwork
                && underlying->code == kCFURLErrorNetworkConnectionLost);
        if (dead && retryUsingNewConnection())
            return;
    }
    cancelLoad();
    std::string text = "A connection failure occurred";
    // Codes from -9818 to -9800, both included, get the longer text about SSL; the underlying
    // error is passed along in either case.
    if (underlying && underlying->code >= -9818 && underlying->code <= -9800)
        text = stringWithFormat("%@: SSL problem (Possible causes may include a bad/expired/self-signed "
                                "certificate, clock set to wrong date)",
            text);
    failWithError(
        HRMakeError(HRConnectionFailureErrorType, text, underlying ? HRErrorValue(*underlying) : Value()));
    checkRequestStatus();
}

bool HRHTTPRequest::retryUsingNewConnection()
{
    // Only a request that has not been retried gets this, and timeouts raise the same count, so a
    // connection that keeps breaking does not lead to endless attempts.
    if (_retryCount != 0)
        return false;
    // Keeps cancelLoad from deleting the temporary upload files that the new attempt sends again.
    _willRetryRequest = true;
    cancelLoad();
    _willRetryRequest = false;
    {
        std::lock_guard lock(HRGlobals::shared().connectionLock);
        if (_connectionInfo) {
            _connectionInfo->request.reset();
            // Without this, chooseConnection could hand the broken connection to the next attempt.
            std::erase(HRGlobals::shared().connectionPool, _connectionInfo);
            _connectionInfo.reset();
        }
    }
    ++_retryCount;
    startRequest();
    return true;
}

// MARK: Failing, finishing, cancelling

void HRHTTPRequest::setErrorLocked(HRError error)
{
    _error = std::move(error);
}

void HRHTTPRequest::failWithError(HRError error)
{
    std::unique_lock lock(_cancelledLock);
    // Reporting may make the owner drop its last pointer, so the request holds itself until the
    // end.
    auto keep = self();
    // Set ahead of everything else: it ends the wait in startSynchronous and makes later stream
    // events be ignored.
    _complete = true;
    // Refused credentials and too many redirects come from proper answers, so the connection
    // itself still works and is kept. Any other error takes it out of the pool.
    if (error
        && !(error->domain == HRHTTPRequestErrorDomain
            && (error->code == HRAuthenticationErrorType || error->code == HRTooMuchRedirectionErrorType))) {
        std::lock_guard connectionLock(HRGlobals::shared().connectionLock);
        if (_connectionInfo) {
            _connectionInfo->request.reset();
            std::erase(HRGlobals::shared().connectionPool, _connectionInfo);
        }
    }
    if (error
        && !(error->domain == HRHTTPRequestErrorDomain
            && (error->code == HRAuthenticationErrorType || error->code == HRTooMuchRedirectionErrorType)))
        destroyReadStream();
    else
        unscheduleReadStream(); // the kept stream is done with: it no longer counts as network in use
    if (_connectionCanBeReused && _connectionInfo) {
        std::lock_guard connectionLock(HRGlobals::shared().connectionLock);
        // The idle period of a kept connection is counted from now.
        _connectionInfo->expires = Date::now().dateByAddingTimeInterval(_persistentConnectionTimeoutSeconds);
    }
    // Only the first error is recorded and reported; the clean-up above still runs for a later
    // one.
    if (_cancelled || _error)
        return;
    // If the policy allows it, a stored response takes the place of the failure, and then no error
    // is set or reported.
    if (_downloadCache && (_cachePolicy & HRFallbackToCacheIfLoadFailsCachePolicy)) {
        if (_downloadCache->canUseCachedDataForRequest(self()) && useDataFromCache())
            return;
    }
    _error = error;
    // A request working for a main request passes its error on, and the main request is the one
    // that reports it.
    auto failed = _mainRequest.lock();
    if (failed) {
        std::lock_guard mainLock(failed->_cancelledLock);
        failed->_error = error;
    } else {
        failed = self();
    }
    failed->reportFailure();
    // A request that was not running is reported as failed but not marked finished.
    if (_inProgress)
        markAsFinished();
}

void HRHTTPRequest::requestFinished()
{
    // A request working for a main request does not report its own finish, and neither does one
    // that has an error.
    if (_error || _mainRequest.lock())
        return;
    reportFinished();
}

void HRHTTPRequest::markAsFinished()
{
    auto keep = self();
    // The old values decide which notices are sent, so a second call does not announce a change
    // that did not happen.
    bool wasFinished = _finished, wasInProgress = _inProgress;
    if (!wasFinished)
        willChangeValueForKey("isFinished");
    if (wasInProgress)
        willChangeValueForKey("isExecuting");
    // Both flags change between the "will" and "did" notices, so an observer told of either one
    // sees them agree. An operation queue relies on these notices to let go of the operation.
    _inProgress = false;
    _finished = true;
    if (wasInProgress)
        didChangeValueForKey("isExecuting");
    if (!wasFinished)
        didChangeValueForKey("isFinished");
    // Wakes the loop that startSynchronous waits in, so that it looks at _complete again. The
    // network thread just enters its loop once more.
    NSRunLoop::currentRunLoop()->stop();
    endBackgroundTask();
}

// MARK: Background task

void HRHTTPRequest::beginBackgroundTask()
{
    // A request holds one background task at most, so a second start while it is held adds
    // nothing.
    if (!_shouldContinueWhenAppEntersBackground || !UIDevice::currentDevice()->isMultitaskingSupported()
        || _backgroundTask != 0)
        return;
    // Held weakly, so the system's handler does not keep a request alive after it is done.
    std::weak_ptr<HRHTTPRequest> weak = self();
    _backgroundTask = UIApplication::sharedApplication()->beginBackgroundTaskWithExpirationHandler([weak] {
        NSThread::performBlockOnMainThread([weak] {
            auto request = weak.lock();
            if (!request)
                return;
            // The time ran out: give the task back and stop the request.
            if (auto task = request->_backgroundTask.exchange(0)) {
                UIApplication::sharedApplication()->endBackgroundTask(task);
                request->cancel();
            }
        });
    });
}

void HRHTTPRequest::endBackgroundTask()
{
    if (!_shouldContinueWhenAppEntersBackground || !UIDevice::currentDevice()->isMultitaskingSupported())
        return;
    std::weak_ptr<HRHTTPRequest> weak = self();
    // Runs on the main thread like the expiry handler, so the two take turns and do not run side
    // by side.
    NSThread::performBlockOnMainThread([weak] {
        auto request = weak.lock();
        if (!request)
            return;
        if (auto task = request->_backgroundTask.exchange(0))
            UIApplication::sharedApplication()->endBackgroundTask(task);
    });
}

void HRHTTPRequest::cancel()
{
    // The posted block holds the request, so it lives until the cancel has run. cancel() itself
    // may return before that.
    auto self = this->self();
    threadForRequest(self)->performBlock([self] { self->cancelOnRequestThread(); });
    if (_isSynchronous) {
        // A synchronous request's work runs on its caller's thread; cancel it there too.
        if (auto loop = _scheduledLoop)
            loop->performBlock([self] { self->cancelOnRequestThread(); }, { HRHTTPRequestRunLoopMode });
    }
}

void HRHTTPRequest::cancelOnRequestThread()
{
    std::unique_lock lock(_cancelledLock);
    auto keep = self();
    if (_cancelled || _complete)
        return;
    // Must come before _cancelled is set: failWithError returns without reporting once it is, and
    // nobody would hear of the cancel.
    failWithError(HRRequestCancelledError());
    _complete = true;
    // Runs while _complete is set, so data already received in memory is kept.
    cancelLoad();
    willChangeValueForKey("isCancelled");
    _cancelled = true;
    didChangeValueForKey("isCancelled");
}

void HRHTTPRequest::clearDelegatesAndCancel()
{
    {
        std::lock_guard lock(_cancelledLock);
        {
            // Progress delegates have a lock of their own, so both are held while the references
            // are dropped.
            std::lock_guard progressLock(_progressDelegateLock);
            _delegateRef.reset();
            _queueRef.reset();
            _uploadProgressRef.reset();
            _downloadProgressRef.reset();
        }
        auto blocks = std::move(_blocks);
        // Replaced by an empty set rather than null, so that _blocks still points to something.
        _blocks = std::make_shared<Blocks>();
        // An empty block carries the old callbacks to the main thread, so that what they captured
        // can be released there.
        if (!NSThread::isMainThread())
            NSThread::performBlockOnMainThread([blocks] {});
    }
    // Comes after the delegates and blocks are gone, so the cancel is not reported to them.
    cancel();
}

// Stops whatever is in progress and clears up after it. Failures, retries and challenges all come
// through here, and flags tell what the next attempt still needs.
void HRHTTPRequest::cancelLoad()
{
    if (_PACFileRequest) {
        // Its delegate is taken away first, so that cancelling it does not report back to this
        // request.
        _PACFileRequest->setDelegate(nullptr);
        _PACFileRequest->cancel();
        _PACFileRequest.reset();
    }
    destroyReadStream();
    if (_postBodyReadStream) {
        _postBodyReadStream->close();
        _postBodyReadStream.reset();
    }
    if (_bodyToMemory) {
        // Only an unfinished body is thrown away; once _complete is set the data stays for the
        // caller.
        if (!_complete)
            _rawResponseData = Data();
    } else if (!_temporaryFileDownloadPath.empty()) {
        // Open files are closed before they may be deleted below.
        if (_fileDownloadOutputStream) {
            _fileDownloadOutputStream->close();
            _fileDownloadOutputStream.reset();
        }
        if (_inflatedFileDownloadOutputStream) {
            _inflatedFileDownloadOutputStream->close();
            _inflatedFileDownloadOutputStream.reset();
        }
        // A download that did not reach its end leaves nothing behind but a file kept for
        // resuming (a cancel or a timeout has already marked the request complete).
        if (!_downloadComplete) {
            // Without resuming, a partial file has no further use; with it,
            // updatePartialDownloadSize measures the file for the next range.
            if (!_allowResumeForFileDownloads)
                removeTemporaryDownloadFile();
            // Removed even when resuming is allowed, since resuming goes by the size of the other
            // file, the one that holds the bytes as they came.
            removeTemporaryUncompressedDownloadFile();
        }
    }
    // After a challenge or for a retry the same body goes out again, so its files stay. Only files
    // the request made itself are deleted here, not one whose path the caller gave.
    if (!_authenticationNeeded && !_willRetryRequest && _didCreateTemporaryPostDataFile) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        _didCreateTemporaryPostDataFile = false;
    }
}

void HRHTTPRequest::removeTemporaryDownloadFile()
{
    // An empty path means there is no file, or that it was removed already, so a repeated call
    // does nothing.
    if (_temporaryFileDownloadPath.empty())
        return;
    HRError error;
    // If the file cannot be removed the request fails with that error, unless an earlier one was
    // recorded; failWithError keeps the first.
    if (!removeFileAtPath(_temporaryFileDownloadPath, &error))
        failWithError(error);
    _temporaryFileDownloadPath.clear();
}

void HRHTTPRequest::removeTemporaryUncompressedDownloadFile()
{
    if (_temporaryUncompressedDataDownloadPath.empty())
        return;
    HRError error;
    if (!removeFileAtPath(_temporaryUncompressedDataDownloadPath, &error))
        failWithError(error);
    // Cleared whether or not the removal worked, so the same file is not tried again.
    _temporaryUncompressedDataDownloadPath.clear();
}

void HRHTTPRequest::removeTemporaryUploadFile()
{
    if (_postBodyFilePath.empty())
        return;
    HRError error;
    if (!removeFileAtPath(_postBodyFilePath, &error))
        failWithError(error);
    // With the path gone, a later startRequest finds no body file to open.
    _postBodyFilePath.clear();
}

void HRHTTPRequest::removeTemporaryCompressedUploadFile()
{
    if (_compressedPostBodyFilePath.empty())
        return;
    HRError error;
    if (!removeFileAtPath(_compressedPostBodyFilePath, &error))
        failWithError(error);
    // Once cleared, a new call to buildPostBody may compress the body afresh instead of relying on
    // a file that is gone.
    _compressedPostBodyFilePath.clear();
}
