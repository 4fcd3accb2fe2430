// The canvas an animated picture's next frame starts from, for the GIF and WebP decoders: frames
// are kept as surfaces and composited in place, each starting as a copy of the canvas the last one
// left, so no canvas is held beside the frames. Internal to the codecs.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct AnimationCanvas {
    // The pixels of the last kept frame (none: transparent), then a rectangle its disposal clears.
    const uint8_t* base { nullptr };
    size_t baseStride { 0 };
    long clearLeft { 0 }, clearTop { 0 }, clearRight { 0 }, clearBottom { 0 };

    // A new surface of the canvas's size holding what the next frame starts from; nullptr when
    // Cairo cannot make one.
    cairo_surface_t* next(size_t w, size_t h) const
    {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_surface_flush(s);
        uint8_t* dst = cairo_image_surface_get_data(s);
        size_t stride = size_t(cairo_image_surface_get_stride(s));
        if (base)
            for (size_t y = 0; y < h; ++y)
                std::memcpy(dst + y * stride, base + y * baseStride, w * 4);
        for (long y = clearTop; y < clearBottom; ++y)
            std::memset(
                dst + size_t(y) * stride + size_t(clearLeft) * 4, 0, size_t(clearRight - clearLeft) * 4);
        return s;
    }
};
