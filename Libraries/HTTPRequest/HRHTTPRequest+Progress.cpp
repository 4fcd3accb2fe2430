// Cookies, the class-wide bandwidth throttle, cache use, progress and the activity indicator.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Networking/TRReachability.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"

#include <cstdlib>

// MARK: Cookies

void HRHTTPRequest::applyCookieHeader()
{
    if (!_url)
        return;
    // Stored cookies that match the URL are appended to the cookies already set on this request,
    // so both kinds go out together.
    if (_useCookiePersistence) {
        for (auto& cookie : NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(*_url))
            _requestCookies.push_back(cookie);
    }
    // While a main request is alive, its cookie list is the one sent, and this request's own list
    // is left out of the header.
    auto main = _mainRequest.lock();
    const auto& cookies = main ? main->_requestCookies : _requestCookies;
    if (cookies.empty())
        return;
    std::string header;
    // Only the first pair goes in without a separator, so a=1 and b=2 become "a=1; b=2".
    for (auto& cookie : cookies) {
        if (header.empty())
            header = cookie->name() + "=" + cookie->value();
        else
            header += "; " + cookie->name() + "=" + cookie->value();
    }
    addRequestHeader("Cookie", header);
}

// Returns a copy of the list made under the lock, so callers can iterate it while other threads
// add cookies. The cookie objects themselves are shared, not copied.
std::vector<std::shared_ptr<NSHTTPCookie>> HRHTTPRequest::sessionCookies()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCookiesLock);
    if (!g.sessionCookies)
        g.sessionCookies.emplace();
    return *g.sessionCookies;
}

// Replaces the whole list. The cookies of the old list are also deleted from the shared cookie
// storage first; the new ones are not added to that storage here.
void HRHTTPRequest::setSessionCookies(std::vector<std::shared_ptr<NSHTTPCookie>> cookies)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCookiesLock);
    if (g.sessionCookies)
        for (auto& cookie : *g.sessionCookies)
            NSHTTPCookieStorage::sharedHTTPCookieStorage()->deleteCookie(cookie);
    g.sessionCookies = std::move(cookies);
}

void HRHTTPRequest::addSessionCookie(const std::shared_ptr<NSHTTPCookie>& cookie)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCookiesLock);
    if (!g.sessionCookies)
        g.sessionCookies.emplace();
    auto& list = *g.sessionCookies;
    // Domain, path and name together identify a cookie. A match is erased before the new one is
    // appended, so a changed value replaces the old cookie and moves to the end of the list.
    auto same = std::find_if(list.begin(), list.end(), [&](auto& c) {
        return c->domain() == cookie->domain() && c->path() == cookie->path() && c->name() == cookie->name();
    });
    if (same != list.end())
        list.erase(same);
    list.push_back(cookie);
}

// MARK: Bandwidth

bool HRIsBandwidthThrottledLocked(HRGlobals& g)
{
    // The caller must hold bandwidthLock. Throttling is on either through the WWAN flag or through
    // a positive limit that is not reserved for WWAN. With the WWAN-only setting, a positive limit
    // alone therefore has no effect until reachabilityChanged() sets the flag.
    return g.isBandwidthThrottledForWWAN || (!g.shouldThrottleBandwidthForWWANOnly && g.maxBandwidthPerSecond > 0);
}

// Closes the current measuring period: stores its byte count, starts a new one-second period and
// recomputes the average. The caller must hold bandwidthLock.
void HRRecordBandwidthUsageLocked(HRGlobals& g)
{
    if (g.bandwidthUsedInLastSecond == 0) {
        // A period without traffic wipes the history, so the average drops to 0 at once instead of
        // fading out.
        g.bandwidthUsageTracker.clear();
    } else {
        double sincePeriodEnd = g.bandwidthMeasurementDate ? -g.bandwidthMeasurementDate->timeIntervalSinceNow() : 0;
        // Entries leave from the front, oldest first, one for each second begun since the period
        // ended. The test for an empty tracker comes first because pop_front() on an empty
        // container is undefined.
        while (!g.bandwidthUsageTracker.empty() && (sincePeriodEnd >= 0 || g.bandwidthUsageTracker.size() > 5)) {
            g.bandwidthUsageTracker.pop_front();
            sincePeriodEnd -= 1;
        }
    }
    // Pushing before the division below keeps the tracker from being empty there, so the average
    // never divides by zero.
    g.bandwidthUsageTracker.push_back(g.bandwidthUsedInLastSecond);
    // The date marks the end of the running period, not its start. Code that compares it with now
    // relies on that: a negative interval means the period is over.
    g.bandwidthMeasurementDate = Date::now().dateByAddingTimeInterval(1);
    g.bandwidthUsedInLastSecond = 0;
    unsigned long total = 0;
    for (auto bytes : g.bandwidthUsageTracker)
        total += bytes;
    g.averageBandwidthUsedPerSecond = total / g.bandwidthUsageTracker.size();
}

bool HRHTTPRequest::isBandwidthThrottled()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    return HRIsBandwidthThrottledLocked(g);
}

unsigned long HRHTTPRequest::maxBandwidthPerSecond()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    return g.maxBandwidthPerSecond;
}

// Sets only the limit; 0 means no limit. The WWAN-only setting stays as it was, so it still
// decides whether this limit applies on other connections.
void HRHTTPRequest::setMaxBandwidthPerSecond(unsigned long bytes)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    g.maxBandwidthPerSecond = bytes;
}

// Adds to the running period's count, which grows until HRRecordBandwidthUsageLocked() stores it
// and sets it back to 0.
void HRHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    g.bandwidthUsedInLastSecond += bytes;
}

unsigned long HRHTTPRequest::averageBandwidthUsedPerSecond()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    return g.averageBandwidthUsedPerSecond;
}

// Rolls the period over if it has ended, then sets a wake-up time if the running period has used
// more than the limit. It only records that time; performThrottling() acts on it.
void HRHTTPRequest::measureBandwidthUsage()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    // This also guarantees that bandwidthMeasurementDate has a value when it is dereferenced
    // below.
    if (!g.bandwidthMeasurementDate || g.bandwidthMeasurementDate->timeIntervalSinceNow() < 0)
        HRRecordBandwidthUsageLocked(g);
    // A limit of 0 means no limit: nothing to sleep for.
    if (HRIsBandwidthThrottledLocked(g) && g.maxBandwidthPerSecond > 0 && g.bandwidthUsedInLastSecond > g.maxBandwidthPerSecond) {
        // The overrun is turned into extra seconds past the end of the period. With a limit of
        // 20000 and 30000 bytes used, over is 0.5, so the wake-up comes half a second after the
        // period ends.
        double over = static_cast<double>(g.bandwidthUsedInLastSecond - g.maxBandwidthPerSecond) / static_cast<double>(g.maxBandwidthPerSecond);
        g.throttleWakeUpTime = g.bandwidthMeasurementDate->dateByAddingTimeInterval(over);
    }
}

// Gives the number of bytes an upload may read next: a quarter of the limit, cut to what is left
// in this period. With a limit of 20000 that is 5000; after 18000 used bytes it is 2000, and after
// 21000 it is 0. A limit below 4, including 0 for no limit, also gives 0.
unsigned long HRHTTPRequest::maxUploadReadLength()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    long toRead = static_cast<long>(g.maxBandwidthPerSecond / 4);
    if (g.maxBandwidthPerSecond > 0 && g.bandwidthUsedInLastSecond + static_cast<unsigned long>(toRead) > g.maxBandwidthPerSecond) {
        // The subtraction is done on signed values so that an overrun turns negative and is
        // clamped to 0. Unsigned values would wrap to a huge length.
        toRead = static_cast<long>(g.maxBandwidthPerSecond) - static_cast<long>(g.bandwidthUsedInLastSecond);
        if (toRead < 0)
            toRead = 0;
    }
    // With nothing left to read, the wake-up is the end of the current period. If that period is
    // already over, the time lies in the past and performThrottling() schedules the stream again.
    // The time is empty if no period has been measured yet.
    if (toRead == 0 || !g.bandwidthMeasurementDate || g.bandwidthMeasurementDate->timeIntervalSinceNow() < 0)
        g.throttleWakeUpTime = g.bandwidthMeasurementDate;
    return static_cast<unsigned long>(toRead);
}

// Installs a function that is asked for the network status in place of TRReachability. An empty
// function brings the built-in probe back.
void HRHTTPRequest::setReachabilityStatusSource(std::function<int()> source)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    g.reachabilitySource = std::move(source);
}

bool HRHTTPRequest::isNetworkReachableViaWWAN()
{
    std::function<int()> source;
    {
        auto& g = HRGlobals::shared();
        std::lock_guard lock(g.bandwidthLock);
        // The source is copied under the lock and called after its release, so it may itself use
        // methods that take bandwidthLock.
        source = g.reachabilitySource;
    }
    // Only a status of 1 counts as WWAN, for the installed source and the probe alike.
    if (source)
        return source() == 1;
    auto probe = TRReachability::reachabilityForInternetConnection();
    return probe && probe->currentReachabilityStatus() == 1;
}

void HRHTTPRequest::reachabilityChanged()
{
    // This has to run before the lock below, because isNetworkReachableViaWWAN() takes
    // bandwidthLock itself.
    bool wwan = isNetworkReachableViaWWAN();
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    g.isBandwidthThrottledForWWAN = wwan;
}

// Turning it on uses the default WWAN limit and starts watching reachability. Turning it off
// clears all throttle settings, including a limit set through setMaxBandwidthPerSecond().
void HRHTTPRequest::setShouldThrottleBandwidthForWWAN(bool throttle)
{
    if (throttle) {
        throttleBandwidthForWWANUsingLimit(HRWWANBandwidthThrottleAmount);
        return;
    }
    auto& g = HRGlobals::shared();
    std::shared_ptr<Object> probe, observer;
    {
        std::lock_guard lock(g.bandwidthLock);
        g.maxBandwidthPerSecond = 0;
        g.shouldThrottleBandwidthForWWANOnly = false;
        g.isBandwidthThrottledForWWAN = false;
        g.observingReachability = false;
        // The probe and observer are moved out under the lock and shut down after it is released,
        // since the observer's callback needs the same lock. The move leaves both globals null, so
        // a second call finds nothing to shut down.
        probe = std::move(g.reachabilityProbe);
        observer = std::move(g.reachabilityObserver);
    }
    if (observer)
        NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
    // A watching probe holds itself until its notifier stops.
    if (auto reachability = std::dynamic_pointer_cast<TRReachability>(probe))
        reachability->stopNotifier();
}

void HRHTTPRequest::throttleBandwidthForWWANUsingLimit(unsigned long limit)
{
    auto& g = HRGlobals::shared();
    bool observe = false;
    {
        std::lock_guard lock(g.bandwidthLock);
        g.shouldThrottleBandwidthForWWANOnly = true;
        g.maxBandwidthPerSecond = limit;
        // Testing and setting the flag under one lock means that, of several callers arriving
        // together, just one registers an observer. Later calls only change the limit.
        observe = !g.observingReachability;
        g.observingReachability = true;
    }
    if (observe) {
        auto probe = TRReachability::reachabilityForInternetConnection();
        if (probe)
            (void)probe->startNotifier();
        auto observer = NSNotificationCenter::defaultCenter()->addObserverForName(kTRReachabilityChangedNotification, nullptr, nullptr,
            [](const NSNotification&) { HRHTTPRequest::reachabilityChanged(); });
        std::lock_guard lock(g.bandwidthLock);
        g.reachabilityProbe = probe;
        g.reachabilityObserver = observer;
    }
    // Sets the WWAN flag for the present connection now; otherwise the limit would wait for the
    // next change notification.
    reachabilityChanged();
}

// Takes the read stream off the run loop while over the limit and puts it back afterwards. Without
// throttling the stream is scheduled. With throttling, a future wake-up time unschedules it and a
// past one schedules it; if no wake-up time is set, its state is left alone.
void HRHTTPRequest::performThrottling()
{
    if (!_readStream)
        return;
    // Measuring comes first because it can set the wake-up time read below. It takes bandwidthLock
    // itself, so it must stay outside the locked block.
    measureBandwidthUsage();
    auto& g = HRGlobals::shared();
    bool throttled, sleep = false, wake = false;
    {
        std::lock_guard lock(g.bandwidthLock);
        throttled = HRIsBandwidthThrottledLocked(g);
        if (throttled && g.throttleWakeUpTime) {
            if (g.throttleWakeUpTime->timeIntervalSinceNow() > 0)
                sleep = true;
            else
                wake = true;
        }
    }
    if (sleep)
        unscheduleReadStream();
    else if (wake || !throttled)
        scheduleReadStream();
}

// Returns a copy of the stored byte counts, oldest first.
std::vector<unsigned long> HRHTTPRequest::bandwidthUsageHistory()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    return { g.bandwidthUsageTracker.begin(), g.bandwidthUsageTracker.end() };
}

std::optional<Date> HRHTTPRequest::throttleWakeUpTime()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    return g.throttleWakeUpTime;
}

void HRHTTPRequest::resetBandwidthStateForTesting()
{
    // Stops the reachability watching as well. It takes bandwidthLock itself, so it has to finish
    // before the lock below. An installed status source is kept.
    setShouldThrottleBandwidthForWWAN(false);
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.bandwidthLock);
    g.maxBandwidthPerSecond = 0;
    g.bandwidthUsedInLastSecond = 0;
    g.bandwidthMeasurementDate.reset();
    g.bandwidthUsageTracker.clear();
    g.averageBandwidthUsedPerSecond = 0;
    g.throttleWakeUpTime.reset();
    g.shouldThrottleBandwidthForWWANOnly = false;
    g.isBandwidthThrottledForWWAN = false;
}

// MARK: Activity indicator

bool HRHTTPRequest::isNetworkInUse()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.connectionLock);
    // The count is class-wide, so this is true while at least one stream of any request is
    // scheduled.
    return g.scheduledStreams > 0;
}

void HRHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool value)
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.connectionLock);
    g.shouldUpdateNetworkActivityIndicator = value;
}

bool HRHTTPRequest::isNetworkActivityIndicatorVisible()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.connectionLock);
    return g.indicatorVisible;
}

// MARK: Cache

bool HRHTTPRequest::useDataFromCache()
{
    // False means nothing was taken from the cache and the caller has to go on. True means the
    // request was dealt with here: completed, or handed to the redirect handling. _url and
    // _downloadCache are dereferenced unchecked, so both must be set.
    auto headers = _downloadCache->cachedResponseHeadersForURL(*_url);
    auto dataPath = _downloadCache->pathToCachedResponseDataForURL(*_url);
    auto fm = NSFileManager::defaultManager();
    // Under this policy a missing entry does not return false: the request completes without a
    // cached response instead of being loaded.
    bool bit32 = _cachePolicy & HRDontLoadCachePolicy;
    bool present = headers && dataPath && fm->fileExistsAtPath(*dataPath);
    if (!present && !bit32) {
        // The entry went between the check and the read: it is not cached. Load it, or, when
        // this was the fallback of a failed load, report that failure.
        return false;
    }
    if (present) {
        // The status of the cached response is kept among its headers under this key. Without it,
        // the response counts as a 200.
        auto status = headers->find("X-HRHTTPRequest-Response-Status-Code");
        _responseStatusCode = status != headers->end() ? std::atoi(status->second.c_str()) : 200;
        _didUseCachedResponse = true;
        _responseHeaders = *headers;
        // With a download destination, the path is pointed at the cache's own file and nothing is
        // copied. Otherwise the body is read into memory, as empty data if the cache returns none.
        if (!_downloadDestinationPath.empty()) {
            _downloadDestinationPath = *dataPath;
        } else {
            auto data = _downloadCache->cachedResponseDataForURL(*_url);
            _rawResponseData = data.value_or(Data());
        }
        auto length = headers->find("Content-Length");
        _contentLength = length != headers->end() ? std::strtoull(length->second.c_str(), nullptr, 10) : 0;
        // The cached body counts as fully read, so the progress update below reports it as
        // complete.
        _totalBytesRead = _contentLength;
        // The default encoding goes in as the starting value, so it stays in force unless
        // parseMimeType() changes it.
        unsigned encoding = _defaultResponseEncoding;
        auto type = headers->find("Content-Type");
        parseMimeType(nullptr, &encoding, type != headers->end() ? std::optional<std::string>(type->second) : std::nullopt);
        _responseEncoding = encoding;
        // A cached redirect is followed like one from the network. It returns before the
        // completion flags are set, because the request still has another URL to load or waits for
        // the delegate's answer.
        if (willRedirect()) {
            if (!willAskDelegateToConfirmRedirect())
                performRedirect();
            return true;
        }
    }
    _didUseCachedResponse = true;
    if (_readStream) {
        // Answered on the head (a 304): the connection is done with.
        {
            std::lock_guard lock(HRGlobals::shared().connectionLock);
            if (_connectionInfo) {
                // Detaches this request from the connection and starts its keep-alive time. The
                // connection info is shared state, so this happens under connectionLock, which the
                // inner scope releases before the stream is destroyed.
                _connectionInfo->request.reset();
                _connectionInfo->expires = Date::now().dateByAddingTimeInterval(_persistentConnectionTimeoutSeconds);
            }
        }
        setStatusTimer(nullptr);
        destroyReadStream();
    }
    _complete = true;
    _downloadComplete = true;
    if (_redirectCount == 0)
        _originalURL = _url;
    // Must follow the setting of _complete: without accurate progress, the single report is sent
    // only for a complete request.
    updateProgressIndicators();
    if (prepareToFinish()) {
        requestFinished();
        markAsFinished();
    }
    return true;
}

// MARK: Progress

std::shared_ptr<HRProgressDelegate> HRHTTPRequest::progressTarget(ProgressTarget target) const
{
    switch (target) {
    case ProgressTarget::Queue:
        // The cast gives null when the queue does not take progress messages, and callers treat
        // that as having no target.
        return std::dynamic_pointer_cast<HRProgressDelegate>(queue());
    case ProgressTarget::Upload:
        return uploadProgressDelegate();
    case ProgressTarget::Download:
        return downloadProgressDelegate();
    }
    return nullptr;
}

// The target is checked here to avoid posting a needless block, and again on the main thread. The
// captured self keeps the request alive until the block has run. A selector other than the four
// listed calls nothing.
void HRHTTPRequest::sendProgress(ProgressTarget target, const SEL& selector, int64_t amount)
{
    auto now = progressTarget(target);
    if (!now || !now->respondsToSelector(selector))
        return;
    auto self = this->self();
    performBlockOnMainThread([self, target, selector, amount] {
        // The target as it is now: one cleared meanwhile is not called.
        auto t = self->progressTarget(target);
        if (!t || !t->respondsToSelector(selector))
            return;
        if (selector == "request:didReceiveBytes:")
            t->requestDidReceiveBytes(self, amount);
        else if (selector == "request:didSendBytes:")
            t->requestDidSendBytes(self, amount);
        else if (selector == "request:incrementDownloadSizeBy:")
            t->requestIncrementDownloadSizeBy(self, amount);
        else if (selector == "request:incrementUploadSizeBy:")
            t->requestIncrementUploadSizeBy(self, amount);
    });
}

void HRHTTPRequest::updateProgressIndicator(ProgressTarget target, uint64_t progress, uint64_t total)
{
    auto now = progressTarget(target);
    if (!now || !now->respondsToSelector("setProgress:"))
        return;
    // The division is done in double so that large byte counts keep their precision; 50 of 200
    // gives 0.25. A total of 0 gives 0 instead of a division by zero.
    float value = total ? static_cast<float>(static_cast<double>(progress) / static_cast<double>(total)) : 0.f;
    std::lock_guard lock(HRGlobals::shared().progressLock);
    auto self = this->self();
    performBlockOnMainThread([self, target, value] {
        auto t = self->progressTarget(target);
        if (t && t->respondsToSelector("setProgress:"))
            t->setProgress(value);
    });
}

void HRHTTPRequest::updateProgressIndicators()
{
    // A request with a live main request sends no progress from here.
    if (_mainRequest.lock())
        return;
    // Without accurate progress, each request reports once, on completion. The value is worked out
    // before the calls because updateUploadProgress() can set _updatedProgress, which would
    // otherwise suppress the download report.
    bool once = _complete && !_updatedProgress;
    if (_showAccurateProgress || once)
        updateUploadProgress();
    if ((_showAccurateProgress && !_downloadProgressInaccurate) || once)
        updateDownloadProgress();
}

void HRHTTPRequest::updateDownloadProgress()
{
    // Nothing is reported before the headers arrive, for a response that will be redirected, or
    // while the size is unknown. Once complete, a length of 0 no longer holds the report back.
    if (!_responseHeaders || _needsRedirect || (_contentLength == 0 && !_complete))
        return;
    // Bytes from an earlier partial download count on both sides. With 300 on disk, 100 read now
    // and a length of 700, this is 400 of 1000.
    uint64_t bytesSoFar = _totalBytesRead + _partialDownloadSize;
    // A partial file found whole is a known size though nothing more came for it.
    uint64_t total = _contentLength + _partialDownloadSize;
    int64_t amount;
    if (_showAccurateProgress && !_downloadProgressInaccurate && (_contentLength || _partialFileIsWhole)) {
        // Targets receive the change since the last report, not the running total: 400 after 350
        // gives 50.
        amount = static_cast<int64_t>(bytesSoFar) - static_cast<int64_t>(_lastBytesRead);
        if (amount == 0)
            return;
    } else {
        // In this mode the whole request counts as one unit, and the flag keeps it from being
        // counted twice.
        amount = 1;
        _updatedProgress = true;
    }
    sendProgress(ProgressTarget::Queue, "request:didReceiveBytes:", amount);
    sendProgress(ProgressTarget::Download, "request:didReceiveBytes:", amount);
    updateProgressIndicator(ProgressTarget::Download, bytesSoFar, total);
    std::function<void(uint64_t, uint64_t)> block;
    {
        std::lock_guard lock(_cancelledLock);
        // The block is copied under the lock and called later, so clearing _blocks in the meantime
        // cannot destroy it while it is in use.
        if (_blocks)
            block = _blocks->bytesReceived;
    }
    if (block) {
        performBlockOnMainThread([block, amount, total] { block(static_cast<uint64_t>(amount), total); });
    }
    _lastBytesRead = bytesSoFar;
}

void HRHTTPRequest::updateUploadProgress()
{
    if (_cancelled || _totalBytesSent == 0)
        return;
    // If the first count seen is less than the whole body, it is taken as the send buffer's size
    // and removed from the expected total. With a body of 1000 and a first count of 128, progress
    // starts at 0 of 872, and 564 sent bytes give 436 of 872, or 0.5. A body sent in one go leaves
    // the buffer size at 0.
    if (_uploadBufferSize == 0 && _totalBytesSent != _postLength) {
        _uploadBufferSize = _totalBytesSent;
        incrementUploadSizeBy(-static_cast<int64_t>(_uploadBufferSize));
    }
    int64_t amount;
    if (_showAccurateProgress) {
        // A first partial count is not reported, as it only fills the buffer. Reporting starts
        // once the body is fully sent or _lastBytesSent has moved past 0.
        if (_totalBytesSent == _postLength || _lastBytesSent > 0)
            amount = static_cast<int64_t>(_totalBytesSent) - static_cast<int64_t>(_lastBytesSent);
        else
            return;
    } else {
        amount = 1;
        _updatedProgress = true;
    }
    if (amount == 0)
        return;
    sendProgress(ProgressTarget::Queue, "request:didSendBytes:", amount);
    sendProgress(ProgressTarget::Upload, "request:didSendBytes:", amount);
    updateProgressIndicator(ProgressTarget::Upload, _totalBytesSent - _uploadBufferSize, _postLength - _uploadBufferSize);
    std::function<void(uint64_t, uint64_t)> block;
    {
        std::lock_guard lock(_cancelledLock);
        if (_blocks)
            block = _blocks->bytesSent;
    }
    if (block) {
        // The block gets the full body length, without the buffer correction used for the
        // indicator.
        uint64_t total = _postLength;
        performBlockOnMainThread([block, amount, total] { block(static_cast<uint64_t>(amount), total); });
    }
}

// The amount is a signed change to the expected total, so a negative value shrinks it. It goes to
// the queue, the download delegate and the block.
void HRHTTPRequest::incrementDownloadSizeBy(int64_t amount)
{
    sendProgress(ProgressTarget::Queue, "request:incrementDownloadSizeBy:", amount);
    sendProgress(ProgressTarget::Download, "request:incrementDownloadSizeBy:", amount);
    std::function<void(int64_t)> block;
    {
        std::lock_guard lock(_cancelledLock);
        if (_blocks)
            block = _blocks->downloadSizeIncremented;
    }
    if (block)
        performBlockOnMainThread([block, amount] { block(amount); });
}

// The upload counterpart; updateUploadProgress() passes a negative amount here to take the buffer
// size off the total.
void HRHTTPRequest::incrementUploadSizeBy(int64_t amount)
{
    sendProgress(ProgressTarget::Queue, "request:incrementUploadSizeBy:", amount);
    sendProgress(ProgressTarget::Upload, "request:incrementUploadSizeBy:", amount);
    std::function<void(int64_t)> block;
    {
        std::lock_guard lock(_cancelledLock);
        if (_blocks)
            block = _blocks->uploadSizeIncremented;
    }
    if (block)
        performBlockOnMainThread([block, amount] { block(amount); });
}

// Takes back all upload progress reported so far by sending the negated byte count and setting the
// indicator to 0. _totalBytesSent itself is not changed here.
void HRHTTPRequest::removeUploadProgressSoFar()
{
    int64_t amount = -static_cast<int64_t>(_totalBytesSent);
    sendProgress(ProgressTarget::Queue, "request:didSendBytes:", amount);
    sendProgress(ProgressTarget::Upload, "request:didSendBytes:", amount);
    updateProgressIndicator(ProgressTarget::Upload, 0, _postLength);
    std::function<void(uint64_t, uint64_t)> block;
    {
        std::lock_guard lock(_cancelledLock);
        if (_blocks)
            block = _blocks->bytesSent;
    }
    if (block) {
        uint64_t total = _postLength;
        // The block's parameter is unsigned, so the negative amount arrives wrapped modulo 2^64.
        // Adding it to an unsigned 64-bit sum still subtracts the right number.
        performBlockOnMainThread([block, amount, total] { block(static_cast<uint64_t>(amount), total); });
    }
}
