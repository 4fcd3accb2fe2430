// WebP through libwebp: a still file through its still decoder; the frames of an animated one,
// found by its demuxer, each through the still decoder, then composited here on the canvas with
// their blending and disposal. Pixels are premultiplied BGRA, the byte order of the drawing
// layer's pixels.
#include "Platform/Graphics/ImageCodecs.h"

#include "Platform/Graphics/AnimationCanvas.h"

#include <cairo.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// Premultiplied `source` over `destination`, as libwebp's animation decoder blends: each channel
// of the destination scaled by 256 minus the source's alpha, in eighths of a byte.
uint32_t over(uint32_t source, uint32_t destination)
{
    uint32_t alpha = source >> 24;
    if (alpha == 0xff)
        return source;
    uint32_t scale = 256 - alpha;
    uint32_t redBlue = ((destination & 0x00ff00ffu) * scale) >> 8 & 0x00ff00ffu;
    uint32_t alphaGreen = ((destination >> 8) & 0x00ff00ffu) * scale & 0xff00ff00u;
    return source + (redBlue | alphaGreen);
}

} // namespace

Result<Animation> decodeWebP(const uint8_t* bytes, size_t length, bool firstFrameOnly)
{
    WebPData data { bytes, length };
    // The demuxer reads the canvas and the frames' places from the chunks without decoding.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux)
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    struct DemuxCloser {
        WebPDemuxer* demux;
        ~DemuxCloser() { WebPDemuxDelete(demux); }
    } closer { demux };
    uint32_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    uint32_t frameCount = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    bool animated = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG;
    if (w == 0 || h == 0 || frameCount == 0)
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    if (w > 0x7fff || h > 0x7fff || uint64_t(w) * h > kCGImageMaxPixels)
        return makeError(ImageIOErrorTooLarge, "WebP image over 32767 pixels a side or 100 megapixels");
    if (!animated)
        return decodeWebPStill(bytes, length, w, h);

    Animation animation;
    animation.width = w;
    animation.height = h;
    animation.loopCount = int(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT));
    WebPIterator frameInfo;
    if (!WebPDemuxGetFrame(demux, 1, &frameInfo))
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    // Each frame is decoded alone into `decoded`, then composited in the surface it is kept in,
    // which starts as a copy of the canvas the last frame left (as the GIF decoder does): no
    // canvas is held beside the frames, and the first frame touches only its own rectangle.
    AnimationCanvas canvas;
    std::vector<uint8_t> decoded;
    do {
        // Every frame is a whole canvas in memory: past the budget the animation ends here.
        if (!animation.frames.empty()
            && uint64_t(w) * h * (animation.frames.size() + 1) > kMaxAnimationPixels)
            break;
        const WebPIterator& f = frameInfo;
        decoded.assign(size_t(f.width) * size_t(f.height) * 4, 0);
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.options.use_threads = 0;
        config.output.colorspace = MODE_bgrA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = decoded.data();
        config.output.u.RGBA.stride = f.width * 4;
        config.output.u.RGBA.size = decoded.size();
        VP8StatusCode status = WebPDecode(f.fragment.bytes, f.fragment.size, &config);
        WebPFreeDecBuffer(&config.output);
        // A frame that does not decode ends the animation with the frames before it.
        if (status != VP8_STATUS_OK || config.output.width != f.width || config.output.height != f.height)
            break;
        cairo_surface_t* s = canvas.next(w, h);
        if (!s) {
            WebPDemuxReleaseIterator(&frameInfo);
            return makeError(ImageIOErrorTooLarge, "no memory for a WebP frame");
        }
        uint8_t* pixels = cairo_image_surface_get_data(s);
        size_t stride = size_t(cairo_image_surface_get_stride(s));
        bool blend = f.blend_method == WEBP_MUX_BLEND;
        for (int y = 0; y < f.height; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(pixels + size_t(f.y_offset + y) * stride) + f.x_offset;
            const auto* in
                = reinterpret_cast<const uint32_t*>(decoded.data() + size_t(y) * size_t(f.width) * 4);
            for (int x = 0; x < f.width; ++x)
                out[x] = blend ? over(in[x], out[x]) : in[x];
        }
        cairo_surface_mark_dirty(s);
        Frame frame;
        frame.image = CGImage::makeWithSurface(s);
        cairo_surface_destroy(s);
        frame.unclampedDelay = f.duration / 1000.0;
        frame.delay = clampedDelay(frame.unclampedDelay);
        animation.frames.push_back(std::move(frame));
        if (firstFrameOnly)
            break;
        // The next frame starts from this one, its rectangle cleared when it is disposed of.
        canvas.base = pixels;
        canvas.baseStride = stride;
        canvas.clearLeft = canvas.clearTop = canvas.clearRight = canvas.clearBottom = 0;
        if (f.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND) {
            canvas.clearLeft = f.x_offset, canvas.clearTop = f.y_offset;
            canvas.clearRight = f.x_offset + f.width, canvas.clearBottom = f.y_offset + f.height;
        }
    } while (WebPDemuxNextFrame(&frameInfo));
    WebPDemuxReleaseIterator(&frameInfo);
    if (animation.frames.empty())
        return makeError(ImageIOErrorCorrupt, "corrupt WebP data");
    return animation;
}

} // namespace ImageCodecs
