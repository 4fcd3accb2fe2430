/*
 * Turns GIF or WebP data into still or animated images, finds GIFs in the main bundle, and scales
 * images to fill a size. Decoding walks the frames of an image source, adds up the delays read by
 * frameDurationAtIndex and builds one animated image from the list. The named lookup ends in the
 * same decoder, while scaling works on the frames of an already built image. No state is kept
 * between calls.
 */
#include "Libraries/ImageCache/UIImage+GIF.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/CGImageSource.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <vector>

std::shared_ptr<UIImage> im_animatedGIFWithData(const std::optional<Data>& data)
{
    if (!data)
        return nullptr;
    auto source = CGImageSource::createWithData(*data);
    size_t count = source->count();
    if (count <= 1)
        return UIImage::imageWithData(*data);

    std::vector<std::shared_ptr<UIImage>> frames;
    frames.reserve(count);
    double duration = 0;
    for (size_t index = 0; index < count; ++index) {
        auto frame = source->createImageAtIndex(index);
        // A frame that cannot be decoded adds neither a picture nor its delay, so the total covers
        // just the frames that are shown.
        if (!frame.ok() || !frame.value())
            continue;
        duration += frameDurationAtIndex(index, *source);
        frames.push_back(UIImage::imageWithCGImage(frame.value(), UIGraphicsMainScreenScale(), UIImageOrientationUp));
    }
    if (frames.empty())
        return nullptr;
    if (duration == 0)
        duration = 0.1 * double(frames.size());
    // Only the total is handed on, not the single delays: frames of 0.1 s and 0.3 s go in as two
    // frames lasting 0.4 s together.
    return UIImage::animatedImageWithImages(frames, duration);
}

float frameDurationAtIndex(size_t index, CGImageSource& source)
{
    auto properties = source.copyPropertiesAtIndex(index);
    const Value* frame = properties.find(kCGImagePropertyGIFDictionary);
    // The WebP dictionary is consulted only when there is no GIF one; the same two delay keys are
    // then read from whichever was found.
    if (!frame || !frame->isDictionary())
        frame = properties.find(kCGImagePropertyWebPDictionary);
    float duration = 0.1f;
    if (frame && frame->isDictionary()) {
        const Value& unclamped = (*frame)[kCGImagePropertyGIFUnclampedDelayTime];
        const Value& delay = (*frame)[kCGImagePropertyGIFDelayTime];
        // A numeric unclamped delay wins even when it is 0: with unclamped 0 and delay 0.5 the
        // result is 0.1, through the minimum below, not 0.5.
        if (unclamped.isNumber())
            duration = float(unclamped.doubleValue());
        else if (delay.isNumber())
            duration = float(delay.doubleValue());
    }
    // Zero and near-zero delays play at ten frames a second, as browsers do.
    if (duration < 0.011f)
        duration = 0.1f;
    return duration;
}

// A file that is missing and one that cannot be read give the same empty answer, so the caller
// moves on to its next candidate.
static std::optional<Data> resourceData(const std::string& name, const std::string& type)
{
    auto path = NSBundle::mainBundle()->pathForResource(name, type);
    if (!path)
        return std::nullopt;
    auto data = dataWithContentsOfFile(*path);
    if (!data.ok())
        return std::nullopt;
    return std::move(data).value();
}

std::shared_ptr<UIImage> im_animatedGIFNamed(const std::string& name)
{
    if (UIGraphicsMainScreenScale() > 1) {
        // The first file that can be read settles the result: if its data does not decode, the
        // plain name is not tried.
        if (auto data = resourceData(name + "@2x", "gif"))
            return im_animatedGIFWithData(data);
    }
    if (auto data = resourceData(name, "gif"))
        return im_animatedGIFWithData(data);
    // The named image: the bundle's PNG of that name.
    auto path = NSBundle::mainBundle()->pathForResource(name, "png");
    return path ? UIImage::imageWithContentsOfFile(*path) : nullptr;
}

std::shared_ptr<UIImage> im_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<UIImage>& image, CGSize size)
{
    if (!image)
        return nullptr;
    CGSize own = image->size();
    // A size of 0 x 0 counts as no request to scale.
    if ((size.width == own.width && size.height == own.height) || (size.width == 0 && size.height == 0))
        return image;
    // Guards the divisions below against an image without extent.
    if (own.width <= 0 || own.height <= 0)
        return image;

    double widthFactor = size.width / own.width;
    double heightFactor = size.height / own.height;
    // The larger factor fills both axes and the other axis overflows. Scaling 200 x 100 to 100 x
    // 100 gives factors 0.5 and 1, so the scale is 1, the drawn size 200 x 100 and origin.x (100 -
    // 200) / 2 = -50, cutting 50 from each side.
    double scale = std::max(widthFactor, heightFactor);
    CGSize scaled { own.width * scale, own.height * scale };
    CGPoint origin { 0, 0 };
    if (widthFactor > heightFactor)
        origin.y = (size.height - scaled.height) / 2;
    else if (heightFactor > widthFactor)
        origin.x = (size.width - scaled.width) / 2;

    // A still image goes through the loop as a list of one frame and is unwrapped again at the
    // end.
    std::vector<std::shared_ptr<UIImage>> source = image->images();
    if (source.empty())
        source.push_back(image);
    std::vector<std::shared_ptr<UIImage>> frames;
    frames.reserve(source.size());
    // One non-opaque context serves all frames. It stays current until the matching end call, so
    // the loop must not return early.
    UIGraphicsBeginImageContextWithOptions(size, false, 0);
    auto context = UIGraphicsGetCurrentContext();
    for (const auto& frame : source) {
        // Each snapshot shows its own frame only: a transparent frame must not show the last one.
        if (context)
            context->clearRect(CGRectMake(0, 0, size.width, size.height));
        frame->drawInRect(CGRectMake(origin.x, origin.y, scaled.width, scaled.height));
        if (auto snapshot = UIGraphicsGetImageFromCurrentImageContext())
            frames.push_back(snapshot);
    }
    UIGraphicsEndImageContext();
    if (frames.empty())
        return image;
    if (image->images().empty())
        return frames.front();
    return UIImage::animatedImageWithImages(frames, image->duration());
}
