/*
 * Downloads one image on a worker thread and reports it through blocks. start() opens the
 * connection and turns the thread's run loop; the delegate callbacks arrive there, gather the body
 * in _imageData and lead to the finish, the failure or the refused status, each closing with
 * done(). A cancel of a running download is queued on the same loop, so it takes its turn between
 * callbacks. _lock covers set-up, cancel requests and done(), while _loopDone and _finished tell
 * start() whether the download ended or the loop ran dry.
 */
#include "Libraries/ImageCache/IMImageDownloaderOperation.h"

#include "Libraries/ImageCache/IMImageScale.h"
#include "Libraries/ImageCache/UIImage+ForceDecode.h"
#include "Libraries/ImageCache/UIImage+MultiFormat.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGImageSource.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"

std::shared_ptr<IMImageDownloaderOperation> IMImageDownloaderOperation::make(const NSURLRequest& request, uint32_t options,
    IMDownloaderProgressBlock progress, IMDownloaderCompletedBlock completed, IMDownloaderCancelBlock cancelled)
{
    // Both start() and cancel() call shared_from_this(), so the object must be owned by a
    // shared_ptr from the beginning.
    return std::make_shared<IMImageDownloaderOperation>(
        Private {}, request, options, std::move(progress), std::move(completed), std::move(cancelled));
}

IMImageDownloaderOperation::IMImageDownloaderOperation(Private, const NSURLRequest& request, uint32_t options,
    IMDownloaderProgressBlock progress, IMDownloaderCompletedBlock completed, IMDownloaderCancelBlock cancelled)
    : _request(request)
    , _options(options)
    , _progressBlock(std::move(progress))
    , _completedBlock(std::move(completed))
    , _cancelBlock(std::move(cancelled))
{
}

int IMImageDownloaderOperation::orientationFromPropertyValue(long value)
{
    // The EXIF numbers run in another order than UIKit's enumeration, so a plain cast would turn
    // pictures wrongly: 6 gives Right and 8 gives Left. A value outside 1 to 8 counts as upright.
    switch (value) {
    case 1: return UIImageOrientationUp;
    case 2: return UIImageOrientationUpMirrored;
    case 3: return UIImageOrientationDown;
    case 4: return UIImageOrientationDownMirrored;
    case 5: return UIImageOrientationLeftMirrored;
    case 6: return UIImageOrientationRight;
    case 7: return UIImageOrientationRightMirrored;
    case 8: return UIImageOrientationLeft;
    default: return UIImageOrientationUp;
    }
}

void IMImageDownloaderOperation::setExecuting(bool executing)
{
    // The flag changes between the two key-value notifications so that observers learn of it;
    // writing _executing directly would leave them unaware.
    willChangeValueForKey("isExecuting");
    _executing = executing;
    didChangeValueForKey("isExecuting");
}

void IMImageDownloaderOperation::setFinished(bool finished)
{
    willChangeValueForKey("isFinished");
    _finished = finished;
    didChangeValueForKey("isFinished");
}

void IMImageDownloaderOperation::start()
{
    auto self = std::static_pointer_cast<IMImageDownloaderOperation>(shared_from_this());
    {
        std::lock_guard guard(_lock);
        // A cancel before the start found no connection to end and left _finished false. It is set
        // here, since an operation queue keeps an operation until it reports finished.
        if (isCancelled()) {
            setFinished(true);
            reset();
            return;
        }
        if (shouldContinueWhenAppEntersBackground()) {
            std::weak_ptr<IMImageDownloaderOperation> weak = self;
            // The handler holds the operation weakly, so it does not keep an ended download alive.
            // cancel() may only queue its work on the worker, so the handler ends the background
            // task itself instead of waiting for reset().
            _backgroundTaskId = UIApplication::sharedApplication()->beginBackgroundTaskWithExpirationHandler([weak] {
                if (auto operation = weak.lock()) {
                    operation->cancel();
                    operation->endBackgroundTask();
                }
            });
        }
        setExecuting(true);
        _runLoop = NSRunLoop::currentRunLoop();
        _connection = NSURLConnection::make(_request, self, false);
    }
    // Started outside the lock. A cancel arriving now is queued on _runLoop and has to wait for
    // the loop below, so _connection is still set here.
    _connection->start();

    if (_progressBlock)
        _progressBlock(0, -1);
    NSNotificationCenter::defaultCenter()->postNotificationName(IMImageDownloadStartNotification, self);

    // Runs until an end of the download stops it; a loop left with nothing to wait for ends too.
    auto runLoop = _runLoop;
    while (!_loopDone) {
        // Thirty seconds bound one pass of the loop, not the download: _loopDone is checked again
        // before the next pass.
        if (!runLoop->runMode(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(30)))
            break;
    }
    // Still unfinished means that the loop ran dry before any callback ended the download.
    // Reporting a time-out gives the caller an answer and lets the operation leave its queue.
    if (!_finished) {
        if (_connection)
            _connection->cancel();
        Value userInfo = Value::makeDictionary({ { NSLocalizedDescriptionKey, "The request timed out." },
            { NSURLErrorFailingURLStringErrorKey, _request.URL() } });
        fail(Error(NSURLErrorDomain, NSURLErrorTimedOut, userInfo));
    }
}

void IMImageDownloaderOperation::cancel()
{
    std::lock_guard guard(_lock);
    if (_finished)
        return;
    if (_runLoop) {
        // The download's own thread carries out the cancel, between two of its events.
        std::weak_ptr<IMImageDownloaderOperation> weak = std::static_pointer_cast<IMImageDownloaderOperation>(shared_from_this());
        _runLoop->performBlock([weak] {
            if (auto operation = weak.lock()) {
                operation->cancelInternal();
                operation->stopRunLoop();
            }
        }, { NSDefaultRunLoopMode });
    } else {
        // No loop to queue on yet, so the cancel runs on the calling thread and start() finds the
        // mark later.
        cancelInternal();
    }
}

void IMImageDownloaderOperation::cancelInternal()
{
    // Checked again because the download may have ended, or another queued cancel may have run,
    // before this one got its turn.
    if (_finished)
        return;
    NSOperation::cancel();
    if (_cancelBlock)
        _cancelBlock();
    if (_connection) {
        _connection->cancel();
        postStop(true);
        if (_executing)
            setExecuting(false);
        if (!_finished)
            setFinished(true);
    }
    reset();
}

void IMImageDownloaderOperation::stopRunLoop()
{
    // The flag is set before the stop, so start() finds it when the current pass returns and
    // begins no other.
    _loopDone = true;
    if (_runLoop)
        _runLoop->stop();
}

void IMImageDownloaderOperation::postStop(bool withObject)
{
    // A cancel posts the operation as the notification's object; a finish, a failure and a refused
    // status post null, so observers cannot count on having one.
    auto self = withObject ? shared_from_this() : nullptr;
    NSNotificationCenter::defaultCenter()->postNotificationName(IMImageDownloadStopNotification, self);
}

void IMImageDownloaderOperation::done()
{
    // The lock orders this against cancel(): a cancel that comes later sees _finished and returns.
    std::lock_guard guard(_lock);
    setFinished(true);
    setExecuting(false);
    reset();
}

void IMImageDownloaderOperation::endBackgroundTask()
{
    // The exchange hands the id to one caller alone, so the expiration handler and reset() cannot
    // both end the same task.
    auto task = _backgroundTaskId.exchange(UIBackgroundTaskInvalid);
    if (task != UIBackgroundTaskInvalid)
        UIApplication::sharedApplication()->endBackgroundTask(task);
}

void IMImageDownloaderOperation::reset()
{
    // Every end of the operation comes through here: the background task ends with it.
    endBackgroundTask();
    // Whatever the blocks captured is freed here, even if someone still holds the finished
    // operation.
    _cancelBlock = nullptr;
    _completedBlock = nullptr;
    _progressBlock = nullptr;
    _connection = nullptr;
    _imageData = Data();
}

void IMImageDownloaderOperation::connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response)
{
    if (response.statusCode() >= 400) {
        // Refused: nothing of the body is kept.
        if (_connection)
            _connection->cancel();
        stopRunLoop();
        postStop(false);
        // The HTTP status itself becomes the error code: a 404 arrives as code 404 in
        // NSURLErrorDomain.
        if (_completedBlock)
            _completedBlock(nullptr, std::nullopt, Error(NSURLErrorDomain, response.statusCode()), true);
        done();
        return;
    }
    // An unknown length is reported as a negative number and kept as 0, which the progress block
    // and the partial images take as unknown.
    long long expected = response.expectedContentLength();
    _expectedSize = expected > 0 ? expected : 0;
    if (_progressBlock)
        _progressBlock(0, _expectedSize);
    _imageData = Data();
    // The reservation stops at 64 MiB (64 << 20 bytes), so a huge announced length does not claim
    // that memory up front; a longer body simply makes the buffer grow.
    _imageData.vector().reserve(size_t(std::min<int64_t>(_expectedSize, 64 << 20)));
}

void IMImageDownloaderOperation::connectionDidReceiveData(NSURLConnection& connection, const Data& data)
{
    Data copy = data;
    connectionDidReceiveTakenData(connection, std::move(copy));
}

// With 1000 bytes expected, a first piece of 1000 is moved in, while one of 400 is appended. When
// the length is unknown (0), the first piece is moved in whatever its size and later ones are
// appended.
void IMImageDownloaderOperation::connectionDidReceiveTakenData(NSURLConnection&, Data&& data)
{
    // A body that comes whole is taken as it is; pieces go into the buffer sized for the body.
    if (_imageData.empty() && int64_t(data.length()) >= _expectedSize)
        _imageData = std::move(data);
    else
        _imageData.append(data);
    if ((_options & IMDownloaderOptionProgressive) && _expectedSize > 0 && _completedBlock)
        reportPartialImage();
    if (_progressBlock)
        _progressBlock(int64_t(_imageData.length()), _expectedSize);
}

void IMImageDownloaderOperation::reportPartialImage()
{
    int64_t received = int64_t(_imageData.length());
    // Each call makes a new source and feeds it all bytes so far, so no decoder state is kept
    // between pieces.
    auto source = CGImageSource::createIncremental();
    source->updateData(_imageData, received == _expectedSize);
    // Size and orientation are read until a header yields them, then kept for the later pieces.
    if (_width == 0 && _height == 0) {
        auto properties = source->copyPropertiesAtIndex(0);
        _height = size_t(properties[kCGImagePropertyPixelHeight].intValue());
        _width = size_t(properties[kCGImagePropertyPixelWidth].intValue());
        const Value& orientation = properties[kCGImagePropertyOrientation];
        _orientation = orientationFromPropertyValue(orientation.isNil() ? 1 : long(orientation.intValue()));
    }
    // Too few bytes for a size means waiting for the next piece. A complete body is left to
    // connectionDidFinishLoading, which reports the final image.
    if (_width == 0 || _height == 0 || received >= _expectedSize)
        return;
    auto partial = source->createImageAtIndex(0);
    if (!partial.ok() || !partial.value())
        return;
    auto context = CGContext::makeBitmap(_width, _height, kCGImageAlphaPremultipliedFirst);
    if (!context)
        return;
    // The rows so far belong at the top of the picture (y up: the top is at the height).
    double partialHeight = double(partial.value()->height());
    // With a height of 100 and 30 rows decoded, the rectangle starts at y = 70 and fills the top
    // 30 rows; the rest of the canvas stays clear.
    context->drawImage(CGRectMake(0, double(_height) - partialHeight, double(_width), partialHeight), partial.value());
    auto bitmap = context->makeImage();
    if (!bitmap)
        return;
    auto image = UIImage::imageWithCGImage(bitmap, 1, UIImageOrientation(_orientation));
    image = decodedImageWithFreshImage(IMScaledImageForKey(_request.URL(), image));
    // Queued, not waited for: a main thread that waits for the downloader cannot deadlock.
    auto completed = _completedBlock;
    auto deliver = [completed, image] { completed(image, std::nullopt, std::nullopt, false); };
    if (dispatchIsMainThread())
        deliver();
    else
        DispatchQueue::main()->async(deliver);
}

std::optional<NSCachedURLResponse> IMImageDownloaderOperation::connectionWillCacheResponse(NSURLConnection&, const NSCachedURLResponse& cachedResponse)
{
    // Being asked to store the response shows that it came from the network. If this is not
    // called, the flag keeps its initial true and the response counts as cached.
    _responseFromCached = false;
    if (_request.cachePolicy() == NSURLRequestReloadIgnoringLocalCacheData)
        return std::nullopt;
    return cachedResponse;
}

void IMImageDownloaderOperation::connectionDidFinishLoading(NSURLConnection&)
{
    // Block and data are moved out first, so no later path can report a second time. done() comes
    // after the report, so the operation stays unfinished while the block runs.
    auto completed = std::move(_completedBlock);
    auto data = std::move(_imageData);
    stopRunLoop();
    _connection = nullptr;
    postStop(false);
    if (completed) {
        if ((_options & IMDownloaderOptionIgnoreCachedResponse) && _responseFromCached) {
            // Neither image nor error: this tells the caller that the URL cache answered and what
            // it already has still stands.
            completed(nullptr, std::nullopt, std::nullopt, true);
        } else {
            auto image = IMScaledImageForKey(_request.URL(), im_imageWithData(data));
            // Only still images are decoded ahead; an animated one keeps its frames as they are.
            if (image && image->images().empty())
                image = decodedImageWithFreshImage(image);
            if (!image || image->size().width == 0 || image->size().height == 0)
                completed(nullptr, std::nullopt, Error::make(IMImageErrorDomain, 0, "Downloaded image has 0 pixels"), true);
            else
                completed(image, std::move(data), std::nullopt, true);
        }
    }
    done();
}

void IMImageDownloaderOperation::connectionDidFailWithError(NSURLConnection&, const Error& error) { fail(error); }

void IMImageDownloaderOperation::fail(const Error& error)
{
    // Shared by connection errors and the time-out in start(). The block is moved out before the
    // call, so it runs at most once.
    stopRunLoop();
    postStop(false);
    auto completed = std::move(_completedBlock);
    if (completed)
        completed(nullptr, std::nullopt, error, true);
    done();
}
