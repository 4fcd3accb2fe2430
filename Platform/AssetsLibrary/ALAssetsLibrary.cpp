/*
 * Turns asset URLs into files of one folder, hands out the decoded picture at screen size and
 * writes new pictures to the same folder. A lookup goes from assetForURL through pathForAssetURL,
 * which works on the text alone, to a check that the file exists; decoding waits until
 * fullScreenImage is called. The refusal switch is shared by the whole process, and it is atomic
 * because lookups read it on a global queue while another thread may set it.
 */
#include "Platform/AssetsLibrary/ALAssetsLibrary.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace {

std::atomic<bool> s_accessRefused { false };

std::string lowercased(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Returns what follows the first '=' in the first pair of that name, without percent-decoding. For
// "id=A&ext=PNG" and the name "ext", the first pair ends at 4, the next starts at 5 and gives
// "PNG". An absent name and an empty value both give an empty string.
std::string queryValue(const std::string& query, const std::string& name)
{
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        auto pair = query.substr(at, end - at);
        auto equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return {};
}

} // namespace

std::string ALAssetsLibrary::libraryPath() { return NSHomeDirectory() + "/Media/PhotoLibrary"; }

void ALAssetsLibrary::setAccessRefusedForTesting(bool refused) { s_accessRefused = refused; }

std::optional<std::string> ALAssetsLibrary::pathForAssetURL(const std::string& url)
{
    static const std::string scheme = "assets-library://";
    if (url.size() < scheme.size() || lowercased(url.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    auto question = url.find('?');
    if (question == std::string::npos)
        return std::nullopt;
    auto query = url.substr(question + 1);
    // A fragment would otherwise become part of the last value in the query.
    if (auto hash = query.find('#'); hash != std::string::npos)
        query.resize(hash);
    auto uuid = NSUUID::fromString(queryValue(query, "id"));
    auto ext = lowercased(queryValue(query, "ext"));
    // The extension must be 1 to 8 letters or digits. It is already lowercase here, so ext=JPG
    // names a file ending in ".jpg".
    if (!uuid || ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); }))
        return std::nullopt;
    return libraryPath() + "/" + uuid->UUIDString() + "." + ext;
}

void ALAssetsLibrary::assetForURL(const std::string& url, ResultBlock result, FailureBlock failure)
{
    DispatchQueue::global()->async([url, result = std::move(result), failure = std::move(failure)] {
        // Read when the block runs, not when the lookup was asked for, so a switch made in between
        // counts.
        if (s_accessRefused) {
            if (failure)
                failure(Error("ALAssetsLibraryErrorDomain", -3311, Value::makeDictionary({ { "NSLocalizedDescription", "User denied access" } })));
            return;
        }
        std::shared_ptr<ALAsset> asset;
        if (auto path = pathForAssetURL(url); path && NSFileManager::defaultManager()->fileExistsAtPath(*path))
            asset = std::make_shared<ALAsset>(*path);
        if (result)
            result(asset);
    });
}

std::shared_ptr<UIImage> ALAssetRepresentation::fullScreenImage() const
{
    auto image = UIImage::imageWithContentsOfFile(_path);
    if (!image || !image->CGImage())
        return nullptr;
    auto screen = UIScreen::mainScreen();
    double maxWidth = screen->bounds().size.width * screen->scale();
    double maxHeight = screen->bounds().size.height * screen->scale();
    double width = double(image->CGImage()->width()), height = double(image->CGImage()->height());
    // The 1.0 keeps small pictures from being enlarged. A 4000 x 3000 picture on a screen of 640 x
    // 1136 pixels gets min(1, 0.16, 0.379) = 0.16 and becomes 640 x 480.
    double factor = std::min({ 1.0, maxWidth / width, maxHeight / height });
    if (factor >= 1)
        return image;
    // A very long, thin picture could round down to a side of 0, so each side is at least one
    // pixel.
    CGSize size { std::max(1.0, std::floor(width * factor)), std::max(1.0, std::floor(height * factor)) };
    // The scale is 1 because the size is already in pixels.
    auto context = CGContext::makeImageContext(size, false, 1);
    if (!context)
        return image;
    image->drawInRect(*context, { { 0, 0 }, size });
    return UIImage::imageWithCGImage(context->makeImage());
}

void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<UIImage>& image, std::function<void(std::optional<Error> error)> completion)
{
    // Each exit below goes through finish, so the completion is queued once and is not called from
    // inside this function, even when encoding fails at once. An empty completion is allowed.
    auto finish = [completion = std::move(completion)](std::optional<Error> error) {
        if (completion)
            DispatchQueue::main()->async([completion, error] { completion(error); });
    };
    auto png = UIImagePNGRepresentation(image);
    if (!png.ok())
        return finish(png.error());
    auto folder = ALAssetsLibrary::libraryPath();
    if (auto made = NSFileManager::defaultManager()->createDirectoryAtPath(folder, true); !made.ok())
        return finish(made.error());
    auto written = writeToFile(png.value(), folder + "/" + NSUUID().UUIDString() + ".png");
    if (!written.ok())
        return finish(written.error());
    finish(std::nullopt);
}
