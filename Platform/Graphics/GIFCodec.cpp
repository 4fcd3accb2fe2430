// GIF through giflib's record-level reader (never the slurping one, which trusts frame sizes).
// Frames are composited on the logical screen with their disposal applied, so each frame is a
// whole picture, and carry the delays of their graphic control extensions.
#include "Platform/Graphics/ImageCodecs.h"

#include <cairo.h>
#include <gif_lib.h>

#include <cstring>

namespace ImageCodecs {

namespace {

struct Reader {
    const uint8_t* bytes;
    size_t length;
    size_t offset;
};

int readBytes(GifFileType* gif, GifByteType* out, int count)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    size_t n = std::min(size_t(count), r->length - r->offset);
    std::memcpy(out, r->bytes + r->offset, n);
    r->offset += n;
    return int(n);
}

// Total composited pixels across frames: the canvas limit times a few frames' worth, so a
// long animation of a small canvas passes and a hostile one cannot exhaust memory.
constexpr uint64_t kMaxAnimationPixels = 4 * kCGImageMaxPixels;

struct GifCloser {
    GifFileType* gif;
    ~GifCloser()
    {
        if (gif) {
            int error;
            DGifCloseFile(gif, &error);
        }
    }
};

std::shared_ptr<CGImage> snapshot(const std::vector<uint32_t>& canvas, size_t w, size_t h)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(dst + y * stride, &canvas[y * w], w * 4);
    cairo_surface_mark_dirty(s);
    auto image = CGImage::makeWithSurface(s);
    cairo_surface_destroy(s);
    return image;
}

}

Result<Animation> decodeGIF(const uint8_t* bytes, size_t length, bool firstFrameOnly)
{
    Reader reader { bytes, length, 0 };
    int error = 0;
    GifCloser closer { DGifOpen(&reader, readBytes, &error) };
    GifFileType* gif = closer.gif;
    if (!gif)
        return makeError(ImageIOErrorCorrupt, std::string("corrupt GIF data: ") + (GifErrorString(error) ? GifErrorString(error) : "unreadable header"));
    size_t w = size_t(gif->SWidth), h = size_t(gif->SHeight);
    if (w == 0 || h == 0)
        return makeError(ImageIOErrorCorrupt, "GIF with an empty canvas");
    if (w > 0x7fff || h > 0x7fff || uint64_t(w) * h > kCGImageMaxPixels)
        return makeError(ImageIOErrorTooLarge, "GIF image over 32767 pixels a side or 100 megapixels");

    Animation animation;
    animation.width = w;
    animation.height = h;
    std::vector<uint32_t> canvas(w * h, 0), previous;
    std::vector<GifByteType> line;
    GraphicsControlBlock gcb { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    bool haveGcb = false;
    uint64_t produced = 0;

    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break; // truncated: keep the frames read so far
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
                break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                DGifExtensionToGCB(ext[0], ext + 1, &gcb);
                haveGcb = true;
            } else if (code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
                    break;
                if (ext && ext[0] >= 3 && ext[1] == 1)
                    animation.loopCount = ext[2] | ext[3] << 8;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    ext = nullptr;
                    break;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            break;
        GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || uint64_t(desc.Width) * desc.Height > kCGImageMaxPixels)
            return makeError(ImageIOErrorCorrupt, "GIF frame with an absurd size");
        ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map)
            return makeError(ImageIOErrorCorrupt, "GIF frame without a colour table");
        produced += uint64_t(w) * h;
        if (produced > kMaxAnimationPixels)
            return makeError(ImageIOErrorTooLarge, "GIF animation too large");

        int disposal = haveGcb ? gcb.DisposalMode : DISPOSAL_UNSPECIFIED;
        int transparent = haveGcb ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
        if (disposal == DISPOSE_PREVIOUS)
            previous = canvas;

        // Read the rows (in interlaced order when needed), composite what lies on the canvas.
        line.resize(size_t(desc.Width));
        static const int offsets[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        int passes = desc.Interlace ? 4 : 1;
        bool truncated = false;
        for (int pass = 0; pass < passes && !truncated; ++pass) {
            int start = desc.Interlace ? offsets[pass] : 0, step = desc.Interlace ? steps[pass] : 1;
            for (int row = start; row < desc.Height; row += step) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
                    truncated = true;
                    break;
                }
                long cy = long(desc.Top) + row;
                if (cy < 0 || cy >= long(h))
                    continue;
                for (int col = 0; col < desc.Width; ++col) {
                    long cx = long(desc.Left) + col;
                    if (cx < 0 || cx >= long(w))
                        continue;
                    int index = line[size_t(col)];
                    if (index == transparent || index >= map->ColorCount)
                        continue;
                    GifColorType c = map->Colors[index];
                    canvas[size_t(cy) * w + size_t(cx)] = 0xff000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                }
            }
        }
        Frame frame;
        frame.image = snapshot(canvas, w, h);
        frame.unclampedDelay = haveGcb ? gcb.DelayTime / 100.0 : 0;
        frame.delay = clampedDelay(frame.unclampedDelay);
        animation.frames.push_back(std::move(frame));
        if (truncated || firstFrameOnly)
            break;

        // Disposal prepares the canvas for the next frame.
        if (disposal == DISPOSE_BACKGROUND) {
            for (long y = std::max<long>(0, desc.Top); y < std::min<long>(long(h), long(desc.Top) + desc.Height); ++y)
                for (long x = std::max<long>(0, desc.Left); x < std::min<long>(long(w), long(desc.Left) + desc.Width); ++x)
                    canvas[size_t(y) * w + size_t(x)] = 0;
        } else if (disposal == DISPOSE_PREVIOUS && previous.size() == canvas.size()) {
            canvas.swap(previous);
        }
        haveGcb = false;
        gcb = { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    }
    if (animation.frames.empty())
        return makeError(ImageIOErrorCorrupt, "GIF data without a frame");
    return animation;
}

}
