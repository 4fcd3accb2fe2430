// PBPhoto: one photo of the browser, and PBPhotoProtocol, what the browser, its pages and its grid
// ask of any photo. A photo holds an image given in memory, a web URL (loaded through the shared
// image manager), a file path (read on a global queue) or a photo-library URL, and loads on demand.
//
// Every load ends with "PBPHOTO_LOADING_DID_END_NOTIFICATION" (object: the photo) posted on the
// main thread on a later run-loop turn, once per load, with or without an image. Web downloads
// report "PBPHOTO_PROGRESS_NOTIFICATION" (object: a PBPhotoProgress) on the download's thread.
// The underlying image is only ever set on the main thread, so the browser may read it there at
// any time. Unloading also cancels a running load; a result that arrives after an unload or a
// cancel is dropped. Main thread only, except the progress callback.
#pragma once

#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;
class IMImageOperation;

inline const std::string PBPHOTO_LOADING_DID_END_NOTIFICATION = "PBPHOTO_LOADING_DID_END_NOTIFICATION";
inline const std::string PBPHOTO_PROGRESS_NOTIFICATION = "PBPHOTO_PROGRESS_NOTIFICATION";

class PBPhotoProtocol : public Object {
public:
    virtual std::shared_ptr<UIImage> underlyingImage() const = 0;
    virtual void setUnderlyingImage(std::shared_ptr<UIImage> image) = 0;
    virtual void loadUnderlyingImageAndNotify() = 0;
    virtual void performLoadUnderlyingImageAndNotify() = 0;
    virtual void unloadUnderlyingImage() = 0;
    // Optional: nullopt when the photo has no caption (nil); an empty text is a caption.
    virtual std::optional<std::string> caption() const { return std::nullopt; }
    virtual void cancelAnyLoading() { }
};

// The object of a progress notification.
class PBPhotoProgress final : public Object {
public:
    PBPhotoProgress(float progress, std::shared_ptr<PBPhotoProtocol> photo) : _progress(progress), _photo(std::move(photo)) { }
    float progress() const { return _progress; }
    const std::shared_ptr<PBPhotoProtocol>& photo() const { return _photo; }

private:
    float _progress;
    std::shared_ptr<PBPhotoProtocol> _photo;
};

class PBPhoto final : public PBPhotoProtocol {
    struct Private { };

public:
    static std::shared_ptr<PBPhoto> photoWithImage(std::shared_ptr<UIImage> image);
    // The URL's text, as the image pipeline takes it.
    static std::shared_ptr<PBPhoto> photoWithURL(const std::string& url);
    static std::shared_ptr<PBPhoto> photoWithFilePath(const std::string& path);
    explicit PBPhoto(Private) { }
    ~PBPhoto() override;

    std::shared_ptr<UIImage> underlyingImage() const override { return _underlyingImage; }
    void setUnderlyingImage(std::shared_ptr<UIImage> image) override { _underlyingImage = std::move(image); }
    void loadUnderlyingImageAndNotify() override;
    void performLoadUnderlyingImageAndNotify() override;
    void unloadUnderlyingImage() override;
    void cancelAnyLoading() override;
    std::optional<std::string> caption() const override { return _caption; }
    void setCaption(std::optional<std::string> caption) { _caption = std::move(caption); }

    void imageLoadingComplete();
    void postCompleteNotification();

    const std::shared_ptr<UIImage>& image() const { return _image; }
    const std::string& photoURL() const { return _photoURL; }
    const std::string& filePath() const { return _filePath; }
    bool isLoading() const { return _loadingInProgress; }

private:
    // Runs on a global queue, hands the image to the main thread, which sets it and completes in
    // one turn unless the load was unloaded or cancelled meanwhile.
    void loadInBackground(std::function<std::shared_ptr<UIImage>()> read);
    void deliverBackgroundImage(uint64_t generation, std::shared_ptr<UIImage> image);

    bool _loadingInProgress { false };
    std::shared_ptr<IMImageOperation> _webImageOperation;
    std::shared_ptr<UIImage> _underlyingImage;
    std::optional<std::string> _caption;
    std::shared_ptr<UIImage> _image;
    std::string _photoURL;
    std::string _filePath;
    // Bumped by every unload and cancel: a background result of an older load is dropped.
    uint64_t _loadGeneration { 0 };
};
