// The decoders and encoders behind CGImageSource and UIImage: PNG (libpng, progressive),
// JPEG (libjpeg, tolerant of truncation, EXIF orientation), GIF (giflib, frames composited on
// the canvas with disposal) and WebP (libwebp, animated files too). Every decoder refuses
// images over kCGImageMaxPixels from the header, before allocating pixels, and reports corrupt
// data as an Error in ImageIOErrorDomain. An animation keeps its frames while they fit in
// kMaxAnimationPixels together; the first frame is always decoded.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Graphics/CGImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* ImageIOErrorDomain = "ImageIOErrorDomain";
enum ImageIOErrorCode : long {
    ImageIOErrorUnknownType = 1,
    ImageIOErrorCorrupt = 2,
    ImageIOErrorTooLarge = 3,
    ImageIOErrorEncoding = 4,
};

namespace ImageCodecs {

enum class Format { Unknown, PNG, JPEG, GIF, WebP };

Format sniff(const uint8_t* bytes, size_t length);
// The type identifier the platform gives each format ("public.png", ...), empty when unknown.
std::string typeIdentifier(Format format);

struct Frame {
    std::shared_ptr<CGImage> image;
    // Seconds as stored in the file; the clamped delay follows the platform's rule.
    double unclampedDelay { 0 };
    double delay { 0 };
};

struct Animation {
    size_t width { 0 };
    size_t height { 0 };
    int loopCount { 0 };
    std::vector<Frame> frames;
};

// Progressive PNG decoding: feed bytes as they come; image() is the picture so far (rows not
// yet decoded are transparent), nullptr before the header is read.
class PNGDecoder {
public:
    PNGDecoder();
    ~PNGDecoder();
    PNGDecoder(const PNGDecoder&) = delete;
    PNGDecoder& operator=(const PNGDecoder&) = delete;

    // False once the data is found corrupt or too large (see error()).
    bool feed(const uint8_t* bytes, size_t length);
    bool headerRead() const;
    bool complete() const;
    bool failed() const { return _failed; }
    const Error& error() const { return _error; }
    size_t width() const;
    size_t height() const;
    std::shared_ptr<CGImage> image() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
    bool _failed { false };
    Error _error;
};

Result<std::shared_ptr<CGImage>> decodePNG(const uint8_t* bytes, size_t length);
// Truncated data after a valid header gives the rows that arrived (the rest grey), as the
// platform does; data without a readable header is an error.
Result<std::shared_ptr<CGImage>> decodeJPEG(const uint8_t* bytes, size_t length);
// The EXIF orientation (tag 0x0112, 1 to 8) of a JPEG, 1 when absent or unreadable.
int jpegOrientation(const uint8_t* bytes, size_t length);
bool jpegHeaderSize(const uint8_t* bytes, size_t length, size_t* width, size_t* height);
// Every frame of an animation is a whole canvas in memory. Frames after the first are kept
// while all of them together stay within this many pixels (128 MiB); the animation ends at the
// last frame that fits, so a tiny file with a vast canvas or thousands of frames cannot
// exhaust memory, and a still picture never pays for the frames after its first.
inline constexpr uint64_t kMaxAnimationPixels = uint64_t(1) << 25;

// All frames (within kMaxAnimationPixels) when firstFrameOnly is false.
Result<Animation> decodeGIF(const uint8_t* bytes, size_t length, bool firstFrameOnly = false);
Result<Animation> decodeWebP(const uint8_t* bytes, size_t length, bool firstFrameOnly = false);

Result<Data> encodePNG(const CGImage& image);
// quality from 0 to 1.
Result<Data> encodeJPEG(const CGImage& image, double quality);

// The delay the platform reports as clamped: below 0.011 s (or absent) it becomes 0.1 s.
inline double clampedDelay(double seconds)
{
    return seconds < 0.011 ? 0.1 : seconds;
}

Error makeError(long code, const std::string& description);

} // namespace ImageCodecs
