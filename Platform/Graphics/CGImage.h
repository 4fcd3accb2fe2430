// CGImage: an immutable bitmap of 8-bit channels, stored as 32-bit native-endian pixels with
// premultiplied alpha first (or no alpha, the first byte skipped). Safe to share between
// threads once made. Width and height are in pixels.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

enum CGImageAlphaInfo {
    kCGImageAlphaNone,
    kCGImageAlphaPremultipliedLast,
    kCGImageAlphaPremultipliedFirst,
    kCGImageAlphaLast,
    kCGImageAlphaFirst,
    kCGImageAlphaNoneSkipLast,
    kCGImageAlphaNoneSkipFirst,
    kCGImageAlphaOnly,
};

// One pixel with straight (not premultiplied) alpha.
struct RGBA8 {
    uint8_t r { 0 }, g { 0 }, b { 0 }, a { 0 };
    bool operator==(const RGBA8&) const = default;
};

class CGImage final : public Object {
public:
    // Takes a reference to an image surface (ARGB32 or RGB24); the caller must not draw on it later.
    static std::shared_ptr<CGImage> makeWithSurface(cairo_surface_t* surface);
    // From straight-alpha RGBA bytes, rows packed; nullptr for a zero or absurd size.
    static std::shared_ptr<CGImage> makeWithRGBA(size_t width, size_t height, const uint8_t* rgba, bool hasAlpha);
    ~CGImage() override;

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    size_t bitsPerComponent() const { return 8; }
    size_t bitsPerPixel() const { return 32; }
    size_t bytesPerRow() const;
    CGImageAlphaInfo alphaInfo() const { return _hasAlpha ? kCGImageAlphaPremultipliedFirst : kCGImageAlphaNoneSkipFirst; }
    bool hasAlpha() const { return _hasAlpha; }
    // Every pixel fully opaque (read once, then remembered).
    bool isOpaque() const;

    // The part of the image inside rect (pixels), clipped to the bitmap and made integral;
    // nullptr when nothing is left.
    std::shared_ptr<CGImage> createWithImageInRect(CGRect rect) const;

    RGBA8 pixelAt(size_t x, size_t y) const;
    std::vector<uint8_t> copyRGBA() const;
    const uint8_t* data() const;

    cairo_surface_t* cairoSurface() const { return _surface; }

private:
    explicit CGImage(cairo_surface_t* surface);

    cairo_surface_t* _surface { nullptr };
    size_t _width { 0 };
    size_t _height { 0 };
    bool _hasAlpha { true };
    mutable std::atomic<int> _opaque { -1 };
};

inline size_t CGImageGetWidth(const std::shared_ptr<CGImage>& image) { return image ? image->width() : 0; }
inline size_t CGImageGetHeight(const std::shared_ptr<CGImage>& image) { return image ? image->height() : 0; }

// The largest image the decoders and contexts accept: 100 megapixels.
inline constexpr uint64_t kCGImageMaxPixels = 100'000'000;
