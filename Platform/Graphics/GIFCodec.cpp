// GIF through giflib's record-level reader (never the slurping one, which trusts frame sizes).
// Frames are composited on the logical screen with their disposal applied, so each frame is a
// whole picture, and carry the delays of their graphic control extensions.
#include "Platform/Graphics/ImageCodecs.h"

#include "Platform/Graphics/AnimationCanvas.h"

#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace ImageCodecs {

namespace {

// Past the end of the bytes the reader gives one block terminator. giflib reads the blocks after
// a frame's last row before it returns that row, so a file cut right after a frame's data would
// lose the row; with the terminator the frame ends whole, and anywhere else the terminator reads
// as the damage that is there anyway.
struct Reader {
    const uint8_t* bytes;
    size_t length;
    size_t offset;
    bool pastTheEnd { false };
};

int readBytes(GifFileType* gif, GifByteType* out, int count)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    size_t n = std::min(size_t(count), r->length - r->offset);
    std::memcpy(out, r->bytes + r->offset, n);
    r->offset += n;
    if (n < size_t(count) && !r->pastTheEnd) {
        r->pastTheEnd = true;
        out[n++] = 0;
    }
    return int(n);
}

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

} // namespace

Result<Animation> decodeGIF(const uint8_t* bytes, size_t length, bool firstFrameOnly)
{
    Reader reader { bytes, length, 0 };
    int error = 0;
    GifCloser closer { DGifOpen(&reader, readBytes, &error) };
    GifFileType* gif = closer.gif;
    if (!gif)
        return makeError(ImageIOErrorCorrupt,
            std::string("corrupt GIF data: ")
                + (GifErrorString(error) ? GifErrorString(error) : "unreadable header"));
    size_t w = size_t(gif->SWidth), h = size_t(gif->SHeight);
    if (w == 0 || h == 0)
        return makeError(ImageIOErrorCorrupt, "GIF with an empty canvas");
    if (w > 0x7fff || h > 0x7fff || uint64_t(w) * h > kCGImageMaxPixels)
        return makeError(ImageIOErrorTooLarge, "GIF image over 32767 pixels a side or 100 megapixels");

    Animation animation;
    animation.width = w;
    animation.height = h;
    AnimationCanvas canvas;
    std::vector<GifByteType> line;
    GraphicsControlBlock gcb { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    bool haveGcb = false;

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
            } else if (code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11
                && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0) {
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
        // Every frame is a whole canvas in memory: past the budget the animation ends here.
        if (!animation.frames.empty()
            && uint64_t(w) * h * (animation.frames.size() + 1) > kMaxAnimationPixels)
            break;
        // A descriptor cut short (the terminator stood in for its last byte) ends the frames.
        if (DGifGetImageDesc(gif) == GIF_ERROR || reader.pastTheEnd)
            break;
        GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || uint64_t(desc.Width) * desc.Height > kCGImageMaxPixels)
            return makeError(ImageIOErrorCorrupt, "GIF frame with an absurd size");
        ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map)
            return makeError(ImageIOErrorCorrupt, "GIF frame without a colour table");

        int disposal = haveGcb ? gcb.DisposalMode : DISPOSAL_UNSPECIFIED;
        int transparent = haveGcb ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
        cairo_surface_t* surface = canvas.next(w, h);
        if (!surface)
            return makeError(ImageIOErrorTooLarge, "no memory for a GIF frame");
        auto* pixels = cairo_image_surface_get_data(surface);
        size_t stride = size_t(cairo_image_surface_get_stride(surface));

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
                auto* out = reinterpret_cast<uint32_t*>(pixels + size_t(cy) * stride);
                for (int col = 0; col < desc.Width; ++col) {
                    long cx = long(desc.Left) + col;
                    if (cx < 0 || cx >= long(w))
                        continue;
                    int index = line[size_t(col)];
                    if (index == transparent || index >= map->ColorCount)
                        continue;
                    GifColorType c = map->Colors[index];
                    out[cx] = 0xff000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                }
            }
        }
        cairo_surface_mark_dirty(surface);
        Frame frame;
        frame.image = CGImage::makeWithSurface(surface);
        cairo_surface_destroy(surface);
        frame.unclampedDelay = haveGcb ? gcb.DelayTime / 100.0 : 0;
        frame.delay = clampedDelay(frame.unclampedDelay);
        animation.frames.push_back(std::move(frame));
        if (truncated || firstFrameOnly)
            break;

        // Disposal says what the next frame starts from: this frame, this frame with its
        // rectangle cleared, or what this frame started from.
        if (disposal != DISPOSE_PREVIOUS) {
            canvas.base = pixels;
            canvas.baseStride = stride;
            canvas.clearLeft = canvas.clearTop = canvas.clearRight = canvas.clearBottom = 0;
        }
        if (disposal == DISPOSE_BACKGROUND) {
            canvas.clearLeft = std::clamp<long>(desc.Left, 0, long(w));
            canvas.clearTop = std::clamp<long>(desc.Top, 0, long(h));
            canvas.clearRight = std::clamp<long>(long(desc.Left) + desc.Width, canvas.clearLeft, long(w));
            canvas.clearBottom = std::clamp<long>(long(desc.Top) + desc.Height, canvas.clearTop, long(h));
        }
        haveGcb = false;
        gcb = { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    }
    if (animation.frames.empty())
        return makeError(ImageIOErrorCorrupt, "GIF data without a frame");
    return animation;
}

} // namespace ImageCodecs
