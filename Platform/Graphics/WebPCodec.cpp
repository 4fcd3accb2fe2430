// WebP through libwebp: a still file through its still decoder, an animated one through its
// animation decoder, which composites the frames on the canvas. Both decode straight to
// premultiplied BGRA, the byte order of the drawing layer's pixels.
#include "Platform/Graphics/ImageCodecs.h"

#include <cairo.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace ImageCodecs {

namespace {

// A still file straight into the frame's surface, whose pixels the system maps as they are
// written: a header claiming a vast canvas over a few bytes of data costs what was decoded before
// the data ran out, where the animation decoder would clear two canvases of that size first.
Result<Animation> decodeWebPStill(const uint8_t* bytes, size_t length, uint32_t w, uint32_t h)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return makeError(ImageIOErrorTooLarge, "no memory for a WebP picture");
    }
    cairo_surface_flush(s);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.options.use_threads = 0;
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    int stride = cairo_image_surface_get_stride(s);
    config.output.u.RGBA.rgba = cairo_image_surface_get_data(s);
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = size_t(stride) * h;
    VP8StatusCode status = WebPDecode(bytes, length, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK || config.output.width != int(w) || config.output.height != int(h)) {
        cairo_surface_destroy(s);
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    }
    cairo_surface_mark_dirty(s);
    Animation animation;
    animation.width = w;
    animation.height = h;
    Frame frame;
    frame.image = CGImage::makeWithSurface(s);
    cairo_surface_destroy(s);
    frame.delay = clampedDelay(frame.unclampedDelay);
    animation.frames.push_back(std::move(frame));
    return animation;
}

} // namespace

Result<Animation> decodeWebP(const uint8_t* bytes, size_t length, bool firstFrameOnly)
{
    WebPData data { bytes, length };
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return makeError(ImageIOErrorCorrupt, "WebP decoder unavailable");
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    // The demuxer reads the canvas size from the header without decoding.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux)
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    uint32_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    uint32_t frameCount = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    bool animated = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG;
    WebPDemuxDelete(demux);
    if (w == 0 || h == 0 || frameCount == 0)
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    if (w > 0x7fff || h > 0x7fff || uint64_t(w) * h > kCGImageMaxPixels)
        return makeError(ImageIOErrorTooLarge, "WebP image over 32767 pixels a side or 100 megapixels");
    if (!animated)
        return decodeWebPStill(bytes, length, w, h);

    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    Animation animation;
    animation.width = w;
    animation.height = h;
    animation.loopCount = int(info.loop_count);
    int previousTimestamp = 0;
    bool hasAlpha = true;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        // Every frame is a whole canvas in memory: past the budget the animation ends here.
        if (!animation.frames.empty()
            && uint64_t(w) * h * (animation.frames.size() + 1) > kMaxAnimationPixels)
            break;
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
            break;
        cairo_surface_t* s
            = cairo_image_surface_create(hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(w), int(h));
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            WebPAnimDecoderDelete(decoder);
            return makeError(ImageIOErrorTooLarge, "no memory for a WebP frame");
        }
        cairo_surface_flush(s);
        uint8_t* dst = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(dst + size_t(y) * stride, pixels + size_t(y) * w * 4, size_t(w) * 4);
        cairo_surface_mark_dirty(s);
        Frame frame;
        frame.image = CGImage::makeWithSurface(s);
        cairo_surface_destroy(s);
        frame.unclampedDelay = (timestamp - previousTimestamp) / 1000.0;
        frame.delay = clampedDelay(frame.unclampedDelay);
        previousTimestamp = timestamp;
        animation.frames.push_back(std::move(frame));
        if (firstFrameOnly)
            break;
    }
    WebPAnimDecoderDelete(decoder);
    if (animation.frames.empty())
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    return animation;
}

} // namespace ImageCodecs
