/*
 * Wraps a cairo image surface as a fixed picture and converts between its premultiplied 32-bit
 * pixels and straight-alpha RGBA bytes. Building from bytes and cropping both fill a new surface
 * and pass it to makeWithSurface, which checks it before the constructor takes a reference.
 * Reading back goes through pixelAt, which undoes the premultiplication. After construction only
 * the remembered opacity answer changes.
 */
#include "Platform/Graphics/CGImage.h"

#include <cairo.h>

#include <cstring>

// Expects a surface that makeWithSurface has checked. The reference taken here is the one the
// destructor gives back.
CGImage::CGImage(cairo_surface_t* surface)
    : _surface(cairo_surface_reference(surface))
    , _width(cairo_image_surface_get_width(surface))
    , _height(cairo_image_surface_get_height(surface))
    , _hasAlpha(cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32)
{
}

CGImage::~CGImage() { cairo_surface_destroy(_surface); }

bool CGImage::isOpaque() const
{
    // -1 means not yet known. Threads may scan at the same time, but they reach the same answer
    // from unchanging pixels and publish nothing else with it, so relaxed ordering is enough.
    int known = _opaque.load(std::memory_order_relaxed);
    if (known >= 0)
        return known == 1;
    bool opaque = true;
    // Without an alpha channel the top byte is unused, so the pixels count as opaque without a
    // scan.
    if (_hasAlpha) {
        const uint8_t* bytes = cairo_image_surface_get_data(_surface);
        int stride = cairo_image_surface_get_stride(_surface);
        for (size_t y = 0; opaque && bytes && y < _height; ++y) {
            auto row = reinterpret_cast<const uint32_t*>(bytes + size_t(stride) * y);
            for (size_t x = 0; x < _width; ++x)
                if ((row[x] >> 24) != 0xFF) {
                    opaque = false;
                    break;
                }
        }
        // A surface that gives no pixel pointer is reported as not opaque.
        opaque = opaque && bytes;
    }
    _opaque.store(opaque ? 1 : 0, std::memory_order_relaxed);
    return opaque;
}

std::shared_ptr<CGImage> CGImage::makeWithSurface(cairo_surface_t* surface)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS
        || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return nullptr;
    // Both accepted formats use four bytes per pixel, which the pixel arithmetic in this class
    // relies on.
    auto format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return nullptr;
    if (cairo_image_surface_get_width(surface) <= 0 || cairo_image_surface_get_height(surface) <= 0)
        return nullptr;
    // Completes pending cairo drawing so that direct reads of the pixel memory see it.
    cairo_surface_flush(surface);
    return std::shared_ptr<CGImage>(new CGImage(surface));
}

std::shared_ptr<CGImage> CGImage::makeWithRGBA(size_t width, size_t height, const uint8_t* rgba, bool hasAlpha)
{
    // The product is taken in 64 bits. A 20000 by 20000 picture passes both side limits but is
    // refused for its 400 million pixels.
    if (width == 0 || height == 0 || width > 0x7fff || height > 0x7fff || uint64_t(width) * height > kCGImageMaxPixels)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(width), int(height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* base = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (size_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + y * stride);
        const uint8_t* src = rgba + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            uint32_t r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2], a = hasAlpha ? src[4 * x + 3] : 255;
            if (a != 255) {
                // Adding 127 rounds to the nearest value: 150 at alpha 100 gives 15127 / 255 = 59,
                // where plain truncation would give 58.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that the pixels were written behind its back, or it may go on using stale
    // cached content.
    cairo_surface_mark_dirty(s);
    auto image = makeWithSurface(s);
    // The image holds its own reference by now, so this drops only the local one; if no image was
    // made, it frees the surface.
    cairo_surface_destroy(s);
    return image;
}

size_t CGImage::bytesPerRow() const { return size_t(cairo_image_surface_get_stride(_surface)); }

const uint8_t* CGImage::data() const { return cairo_image_surface_get_data(_surface); }

std::shared_ptr<CGImage> CGImage::createWithImageInRect(CGRect rect) const
{
    // Clipping comes before rounding outwards. As the bitmap's edges are whole numbers, the
    // rounded rectangle can't leave it: x 1.5 with width 2 becomes columns 1 to 3 if the bitmap is
    // wide enough.
    CGRect clipped = CGRectIntegral(CGRectIntersection(rect, CGRectMake(0, 0, double(_width), double(_height))));
    if (CGRectIsNull(clipped) || CGRectIsEmpty(clipped))
        return nullptr;
    int x0 = int(clipped.origin.x), y0 = int(clipped.origin.y);
    int w = int(clipped.size.width), h = int(clipped.size.height);
    cairo_surface_t* s = cairo_image_surface_create(cairo_image_surface_get_format(_surface), w, h);
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    int dstStride = cairo_image_surface_get_stride(s);
    const uint8_t* src = data();
    size_t srcStride = bytesPerRow();
    // Rows are copied one by one because the two surfaces can have different strides; the shared
    // format lets the bytes go over unconverted.
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + y * dstStride, src + (y0 + y) * srcStride + x0 * 4, size_t(w) * 4);
    cairo_surface_mark_dirty(s);
    auto image = makeWithSurface(s);
    cairo_surface_destroy(s);
    return image;
}

RGBA8 CGImage::pixelAt(size_t x, size_t y) const
{
    // Coordinates outside the picture read as transparent black.
    if (x >= _width || y >= _height)
        return {};
    uint32_t p = reinterpret_cast<const uint32_t*>(data() + y * bytesPerRow())[x];
    uint32_t a = _hasAlpha ? (p >> 24) : 255;
    uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    if (a == 0)
        return { 0, 0, 0, 0 };
    if (a != 255) {
        // Adding a / 2 rounds the division. The stored 59 at alpha 100 gives 15095 / 100 = 150
        // again. The minimum keeps a channel larger than its alpha from wrapping round in a byte.
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    return { uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a) };
}

std::vector<uint8_t> CGImage::copyRGBA() const
{
    // The output rows are packed at width * 4 bytes, without the surface's stride padding.
    std::vector<uint8_t> out(_width * _height * 4);
    for (size_t y = 0; y < _height; ++y)
        for (size_t x = 0; x < _width; ++x) {
            RGBA8 p = pixelAt(x, y);
            uint8_t* d = &out[(y * _width + x) * 4];
            d[0] = p.r;
            d[1] = p.g;
            d[2] = p.b;
            d[3] = p.a;
        }
    return out;
}
