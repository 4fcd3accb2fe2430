/*
 * Loads a photo's picture from one of four sources and reports the end of the load through the
 * notification centre. A load starts in loadUnderlyingImageAndNotify, which picks the source
 * through performLoadUnderlyingImageAndNotify, and completes through imageLoadingComplete. File
 * and library pictures are read off the main thread and come back through deliverBackgroundImage,
 * while web downloads complete in their own callback. The loading flag and the load generation tie
 * these steps together: the flag keeps a second load from starting, and the generation lets a late
 * background result be recognised and dropped.
 */
#include "Libraries/PhotoBrowser/PBPhoto.h"

#include "Libraries/ImageCache/IMImageManager.h"
#include "Platform/AssetsLibrary/ALAssetsLibrary.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIImage.h"

#include <algorithm>
#include <cctype>

namespace {

bool hasSchemeIgnoringCase(const std::string& url, const std::string& scheme)
{
    if (url.size() <= scheme.size() || url[scheme.size()] != ':')
        return false;
    // The casts matter: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
        [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// A zero-size picture shows nothing: the load counts as failed.
std::shared_ptr<UIImage> usable(std::shared_ptr<UIImage> image)
{
    if (!image || image->size().width <= 0 || image->size().height <= 0)
        return nullptr;
    return image;
}

} // namespace

// With a null image the photo has no source at all, and loading it ends as a failed load through
// the empty-URL check.
std::shared_ptr<PBPhoto> PBPhoto::photoWithImage(std::shared_ptr<UIImage> image)
{
    auto photo = std::make_shared<PBPhoto>(Private {});
    photo->_image = std::move(image);
    return photo;
}

std::shared_ptr<PBPhoto> PBPhoto::photoWithURL(const std::string& url)
{
    auto photo = std::make_shared<PBPhoto>(Private {});
    photo->_photoURL = url;
    return photo;
}

std::shared_ptr<PBPhoto> PBPhoto::photoWithFilePath(const std::string& path)
{
    auto photo = std::make_shared<PBPhoto>(Private {});
    photo->_photoURL = "file://" + path;
    photo->_filePath = path;
    return photo;
}

// A web download refers to the photo only weakly, so the photo can die midway and stops the
// download here. File and library loads hold it strongly until they deliver.
PBPhoto::~PBPhoto()
{
    if (_webImageOperation)
        _webImageOperation->cancel();
}

void PBPhoto::loadUnderlyingImageAndNotify()
{
    // A call during a running load adds nothing: the notification of that load serves both
    // callers.
    if (_loadingInProgress)
        return;
    // Set before the work starts, because a picture in memory or a cache hit completes, and clears
    // the flag, inside the call below.
    _loadingInProgress = true;
    try {
        if (_underlyingImage)
            imageLoadingComplete();
        else
            performLoadUnderlyingImageAndNotify();
    } catch (...) {
        // Whatever is thrown while starting becomes an ordinary failed load: no image, but still
        // the end notification, so observers are not left waiting.
        _underlyingImage = nullptr;
        _loadingInProgress = false;
        imageLoadingComplete();
    }
}

// Tries the sources in a fixed order: memory, library, file, web. Enter through
// loadUnderlyingImageAndNotify, which sets the loading flag; without the flag
// deliverBackgroundImage drops file and library results.
void PBPhoto::performLoadUnderlyingImageAndNotify()
{
    if (_image) {
        _underlyingImage = _image;
        imageLoadingComplete();
        return;
    }
    if (_photoURL.empty())
        throw std::runtime_error("");
    if (hasSchemeIgnoringCase(_photoURL, "assets-library")) {
        auto self = std::static_pointer_cast<PBPhoto>(shared_from_this());
        // Copied on the main thread as the load starts. If it is 4 and a cancel makes the member
        // 5, the result still carrying 4 is dropped.
        uint64_t generation = _loadGeneration;
        auto deliver = [self, generation](std::shared_ptr<UIImage> image) {
            DispatchQueue::main()->async([self, generation, image] { self->deliverBackgroundImage(generation, image); });
        };
        // The library answers on a global queue, where the picture is decoded too.
        ALAssetsLibrary::make()->assetForURL(
            _photoURL,
            [deliver](std::shared_ptr<ALAsset> asset) {
                std::shared_ptr<UIImage> image;
                try {
                    if (asset)
                        image = usable(asset->defaultRepresentation()->fullScreenImage());
                } catch (...) {
                }
                // Outside the try block, so a missing asset or a failed decode also delivers, as
                // null, and the load ends.
                deliver(image);
            },
            [deliver](const Error&) { deliver(nullptr); });
        return;
    }
    if (!_filePath.empty()) {
        // A copy, so the background read does not touch the photo's members.
        auto path = _filePath;
        loadInBackground([path] { return UIImage::imageWithContentsOfFile(path); });
        return;
    }
    std::weak_ptr<PBPhoto> weakSelf = std::static_pointer_cast<PBPhoto>(shared_from_this());
    // The progress callback runs on the download's thread: it only reads the weak reference.
    auto operation = IMImageManager::sharedManager()->downloadWithURL(
        _photoURL, 0,
        [weakSelf](long long receivedSize, long long expectedSize) {
            // With an unknown or zero length no fraction exists, so no progress is posted.
            if (expectedSize < 1)
                return;
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The casts come before the division; whole-number division would give 0 for 50 of 200
            // instead of 0.25.
            float progress = float(receivedSize) / float(expectedSize);
            NSNotificationCenter::defaultCenter()->postNotificationName(
                PBPHOTO_PROGRESS_NOTIFICATION, std::make_shared<PBPhotoProgress>(progress, self));
        },
        [weakSelf](std::shared_ptr<UIImage> image, std::optional<Error>, IMImageCacheSource, bool finished) {
            auto self = weakSelf.lock();
            // Calls made before the download has finished are ignored, so the load completes only
            // on the final one.
            if (!self || !finished)
                return;
            self->_webImageOperation = nullptr;
            self->_underlyingImage = usable(std::move(image));
            self->imageLoadingComplete();
        });
    // A memory hit completes inside the call; the operation is then already done.
    if (_loadingInProgress)
        _webImageOperation = operation;
}

void PBPhoto::loadInBackground(std::function<std::shared_ptr<UIImage>()> read)
{
    auto self = std::static_pointer_cast<PBPhoto>(shared_from_this());
    uint64_t generation = _loadGeneration;
    DispatchQueue::global()->async([self, generation, read = std::move(read)] {
        std::shared_ptr<UIImage> image;
        try {
            image = usable(read());
        } catch (...) {
            image = nullptr;
        }
        DispatchQueue::main()->async([self, generation, image] { self->deliverBackgroundImage(generation, image); });
    });
}

void PBPhoto::deliverBackgroundImage(uint64_t generation, std::shared_ptr<UIImage> image)
{
    // The generation alone catches a cancel followed by a new load, where the flag is true again:
    // the old result carries 0, the member is 1. The flag catches a load that ended without a
    // bump.
    if (_loadGeneration != generation || !_loadingInProgress)
        return;
    _underlyingImage = std::move(image);
    imageLoadingComplete();
}

void PBPhoto::unloadUnderlyingImage()
{
    // Cancelling comes first so that no late result can bring the image back. An image given in
    // memory stays in _image and can be loaded again.
    cancelAnyLoading();
    _underlyingImage = nullptr;
}

void PBPhoto::cancelAnyLoading()
{
    // A file or library read cannot be stopped, so the bump makes its result stale; a web download
    // is cancelled itself. No end notification is posted for a cancelled load.
    ++_loadGeneration;
    if (_webImageOperation) {
        _webImageOperation->cancel();
        _webImageOperation = nullptr;
    }
    _loadingInProgress = false;
}

void PBPhoto::imageLoadingComplete()
{
    // Cleared before the notification goes out, so an observer may start a new load from its
    // handler. The captured pointer keeps the photo alive until then.
    _loadingInProgress = false;
    auto self = shared_from_this();
    DispatchQueue::main()->async([self] { std::static_pointer_cast<PBPhoto>(self)->postCompleteNotification(); });
}

void PBPhoto::postCompleteNotification()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(PBPHOTO_LOADING_DID_END_NOTIFICATION, shared_from_this());
}
