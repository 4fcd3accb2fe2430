// IMImageDownloaderOperation: one image download, run by the downloader's operation queue. It
// opens a URL connection on its worker thread, runs that thread's run loop until the download
// ends, and reports through its blocks on that thread (partial images of a progressive download
// are queued to the main thread). Every end - finished, failed, refused status, time-out,
// cancelled - stops the run loop, frees the worker and reports at most once.
//
// cancel() may come from any thread; the cancel itself runs on the download's own thread.
// With IMDownloaderOptionContinueInBackground the operation holds a background task of the
// application from its start until it ends; if the background time runs out first, the download
// is cancelled (its callers are not told).
#pragma once

#include "Libraries/ImageCache/IMImageDownloaderOptions.h"
#include "Libraries/ImageCache/IMImageOperation.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLRequest.h"
#include "Platform/RunLoop/NSOperation.h"

#include <atomic>
#include <memory>
#include <mutex>

class NSRunLoop;

class IMImageDownloaderOperation final : public NSOperation, public IMImageOperation, public NSURLConnectionDelegate {
    struct Private { };

public:
    static std::shared_ptr<IMImageDownloaderOperation> make(const NSURLRequest& request, uint32_t options,
        IMDownloaderProgressBlock progress, IMDownloaderCompletedBlock completed, IMDownloaderCancelBlock cancelled);
    IMImageDownloaderOperation(Private, const NSURLRequest& request, uint32_t options, IMDownloaderProgressBlock progress,
        IMDownloaderCompletedBlock completed, IMDownloaderCancelBlock cancelled);

    void start() override;
    void cancel() override;
    bool isExecuting() const override { return _executing; }
    bool isFinished() const override { return _finished; }
    bool isAsynchronous() const override { return true; }

    const NSURLRequest& request() const { return _request; }
    uint32_t options() const { return _options; }
    bool shouldContinueWhenAppEntersBackground() const { return _options & IMDownloaderOptionContinueInBackground; }
    int64_t expectedSize() const { return _expectedSize; }

    // The image orientation of an EXIF orientation value.
    static int orientationFromPropertyValue(long value);

    // NSURLConnectionDelegate
    void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override;
    void connectionDidReceiveData(NSURLConnection&, const Data& data) override;
    void connectionDidReceiveTakenData(NSURLConnection&, Data&& data) override;
    std::optional<NSCachedURLResponse> connectionWillCacheResponse(NSURLConnection&, const NSCachedURLResponse& cachedResponse) override;
    void connectionDidFinishLoading(NSURLConnection&) override;
    void connectionDidFailWithError(NSURLConnection&, const Error& error) override;

private:
    void setExecuting(bool executing);
    void setFinished(bool finished);
    void cancelInternal();
    void fail(const Error& error);
    // Finished YES, executing NO, then blocks, connection, data and thread are let go.
    void done();
    void reset();
    void stopRunLoop();
    void reportPartialImage();
    void postStop(bool withObject);
    void endBackgroundTask();

    const NSURLRequest _request;
    const uint32_t _options;
    std::recursive_mutex _lock; // start and cancel
    IMDownloaderProgressBlock _progressBlock;
    IMDownloaderCompletedBlock _completedBlock;
    IMDownloaderCancelBlock _cancelBlock;
    std::atomic<bool> _executing { false };
    std::atomic<bool> _finished { false };
    std::atomic<bool> _loopDone { false };
    int64_t _expectedSize { 0 };
    Data _imageData;
    std::shared_ptr<NSURLConnection> _connection;
    std::shared_ptr<NSRunLoop> _runLoop; // the worker's loop while the download runs
    size_t _width { 0 };
    size_t _height { 0 };
    int _orientation { 0 };
    bool _responseFromCached { true };
    std::atomic<unsigned long> _backgroundTaskId { 0 }; // the application's invalid id when none
};
