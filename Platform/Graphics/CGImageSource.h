// CGImageSource: the image-source interface of the platform's image I/O. Made from whole data
// or incrementally from data that grows; it tells the type, counts the images (frames of GIF
// and WebP animations, composited as whole pictures), makes the image at an index and copies the
// properties at an index (pixel size, orientation, GIF delays under "{GIF}").
//
// Decoding happens on first use and is cached; of an animation only the first frame is decoded
// until the count or a later frame is asked for. A source is used by one thread at a time.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/ImageCodecs.h"

#include <memory>
#include <optional>
#include <string>

enum CGImageSourceStatus {
    kCGImageStatusUnexpectedEOF = -5,
    kCGImageStatusInvalidData = -4,
    kCGImageStatusUnknownType = -3,
    kCGImageStatusReadingHeader = -2,
    kCGImageStatusIncomplete = -1,
    kCGImageStatusComplete = 0,
};

// Property keys, as the platform names them.
inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyHasAlpha = "HasAlpha";
inline constexpr const char* kCGImagePropertyGIFDictionary = "{GIF}";
inline constexpr const char* kCGImagePropertyGIFDelayTime = "DelayTime";
inline constexpr const char* kCGImagePropertyGIFUnclampedDelayTime = "UnclampedDelayTime";
inline constexpr const char* kCGImagePropertyGIFLoopCount = "LoopCount";
inline constexpr const char* kCGImagePropertyWebPDictionary = "{WebP}";

class CGImageSource final : public Object {
public:
    static std::shared_ptr<CGImageSource> createWithData(const Data& data);
    static std::shared_ptr<CGImageSource> createIncremental();

    // Replaces the data with a longer copy (the whole download so far); final marks the end.
    void updateData(const Data& data, bool final);

    CGImageSourceStatus status();
    // "public.png", "public.jpeg", "public.gif", "public.webp"; empty when unknown.
    std::string type() const;
    size_t count();
    // The image at index; for an incomplete PNG or JPEG the part decoded so far.
    Result<std::shared_ptr<CGImage>> createImageAtIndex(size_t index);
    // Pixel size, orientation (1 to 8), alpha, and for GIF and WebP the frame's delays.
    Value copyPropertiesAtIndex(size_t index);
    // The container's properties: for GIF "{GIF}" with "LoopCount".
    Value copyProperties();
    // Why the last operation failed, when it did.
    std::optional<Error> lastError() const { return _error; }

private:
    CGImageSource() = default;
    void decode(bool allFrames = false);
    void invalidate();

    Data _data;
    bool _final { true };
    ImageCodecs::Format _format { ImageCodecs::Format::Unknown };
    bool _decoded { false };
    std::optional<Error> _error;
    std::optional<ImageCodecs::Animation> _animation;
    bool _allFrames { false }; // _animation holds every frame, not the first alone
    std::shared_ptr<CGImage> _still;
    bool _partial { false };
    int _orientation { 1 };
    std::unique_ptr<ImageCodecs::PNGDecoder> _png;
    size_t _pngFed { 0 };
};
