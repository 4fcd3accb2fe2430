// The photo library: a folder of pictures, <home>/Media/PhotoLibrary/, one file per asset named
// "<UUID>.<ext>" after its id. "assets-library://asset/asset.<EXT>?id=<UUID>&ext=<EXT>" (scheme in
// any case) names an asset; an id that is not a plain UUID, or an extension that is not a plain
// word, names no asset, so a URL never reaches a path outside the folder.
//
// assetForURL answers once, asynchronously, on a global queue: the result block with the asset or
// with none (unknown asset), or the failure block when access is refused (a test switch plays it).
// UIImageWriteToSavedPhotosAlbum stores a PNG under a new UUID and reports on the main thread.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;

class ALAssetRepresentation final : public Object {
public:
    explicit ALAssetRepresentation(std::string path) : _path(std::move(path)) { }
    // The picture decoded and, when larger, aspect-fitted to the main screen's pixels; null when
    // the file cannot be decoded.
    std::shared_ptr<UIImage> fullScreenImage() const;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

class ALAsset final : public Object {
public:
    explicit ALAsset(std::string path) : _path(std::move(path)) { }
    std::shared_ptr<ALAssetRepresentation> defaultRepresentation() const { return std::make_shared<ALAssetRepresentation>(_path); }

private:
    std::string _path;
};

class ALAssetsLibrary final : public Object {
public:
    using ResultBlock = std::function<void(std::shared_ptr<ALAsset> asset)>;
    using FailureBlock = std::function<void(const Error& error)>;

    static std::shared_ptr<ALAssetsLibrary> make() { return std::make_shared<ALAssetsLibrary>(); }
    void assetForURL(const std::string& url, ResultBlock result, FailureBlock failure);

    // <home>/Media/PhotoLibrary
    static std::string libraryPath();
    // The file an asset URL names inside the library folder, or nullopt when it names none.
    static std::optional<std::string> pathForAssetURL(const std::string& url);
    // Tests: every lookup fails as a refused access does.
    static void setAccessRefusedForTesting(bool refused);
};

// Stores the image as a PNG in the library; the completion runs on the main thread with the error
// when the write failed.
void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<UIImage>& image, std::function<void(std::optional<Error> error)> completion);
