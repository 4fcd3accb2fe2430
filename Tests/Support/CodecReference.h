// The image codecs' own decoders, as references for ours (the decoder tests and fuzz targets):
// libpng's sequential reader with its standard expansions, libjpeg with the options ours uses,
// giflib's whole-file reader with the frames composited plainly, libwebp's still and animation
// decoders. Each answers premultiplied BGRA (the drawing layer's ARGB32 on little-endian hosts),
// or nothing when the codec itself gives up. Straight alpha is premultiplied by the drawing layer's rule
// (rounded c * a / 255); libwebp premultiplies its own output.
#pragma once

#include "Platform/Graphics/CGImage.h"

#include <cairo.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace CodecReference {

struct Picture {
    int width { 0 }, height { 0 };
    std::vector<uint8_t> bgra; // rows packed
};

inline uint8_t premultiply(unsigned c, unsigned a)
{
    unsigned t = c * a + 0x80;
    return uint8_t((t + (t >> 8)) >> 8);
}

inline Picture fromStraightRGBA(int width, int height, const std::vector<uint8_t>& rgba)
{
    Picture p { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        unsigned a = rgba[i * 4 + 3];
        p.bgra[i * 4] = premultiply(rgba[i * 4 + 2], a);
        p.bgra[i * 4 + 1] = premultiply(rgba[i * 4 + 1], a);
        p.bgra[i * 4 + 2] = premultiply(rgba[i * 4], a);
        p.bgra[i * 4 + 3] = uint8_t(a);
    }
    return p;
}

// Our image's own pixels, read from its surface; an opaque surface's unused byte reads as 0xff.
inline Picture pixelsOf(const CGImage& image)
{
    cairo_surface_t* s = image.cairoSurface();
    cairo_surface_flush(s);
    Picture p { int(image.width()), int(image.height()), {} };
    const uint8_t* data = cairo_image_surface_get_data(s);
    size_t stride = size_t(cairo_image_surface_get_stride(s));
    bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
    p.bgra.reserve(size_t(p.width) * size_t(p.height) * 4);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = data + y * stride;
        p.bgra.insert(p.bgra.end(), row, row + size_t(p.width) * 4);
        if (opaque)
            for (int x = 0; x < p.width; ++x)
                p.bgra[(size_t(y) * p.width + x) * 4 + 3] = 0xff;
    }
    return p;
}

// Empty when equal, else where and how they first differ.
inline std::string difference(const Picture& expected, const Picture& actual)
{
    if (expected.width != actual.width || expected.height != actual.height)
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected "
            + std::to_string(expected.width) + "x" + std::to_string(expected.height);
    for (size_t i = 0; i < expected.bgra.size(); i += 4) {
        if (std::memcmp(&expected.bgra[i], &actual.bgra[i], 4) == 0)
            continue;
        char text[160];
        size_t pixel = i / 4;
        std::snprintf(text, sizeof text, "pixel (%zu,%zu) BGRA %u %u %u %u, expected %u %u %u %u",
            pixel % size_t(expected.width), pixel / size_t(expected.width), actual.bgra[i],
            actual.bgra[i + 1], actual.bgra[i + 2], actual.bgra[i + 3], expected.bgra[i],
            expected.bgra[i + 1], expected.bgra[i + 2], expected.bgra[i + 3]);
        return text;
    }
    return {};
}

struct MemorySource {
    const uint8_t* bytes;
    size_t length;
    size_t at;
};

// giflib's reader over bytes in memory (the source must outlive it); nullptr when it refuses them.
inline GifFileType* openGIF(MemorySource& source, int& error)
{
    return DGifOpen(
        &source,
        [](GifFileType* g, GifByteType* out, int n) {
            auto* s = static_cast<MemorySource*>(g->UserData);
            size_t count = std::min(size_t(n), s->length - s->at);
            std::memcpy(out, s->bytes + s->at, count);
            s->at += count;
            return int(count);
        },
        &error);
}

// libpng's own sequential reader with its standard expansions, to 8-bit RGBA.
inline std::optional<Picture> libpngDecode(const uint8_t* bytes, size_t length, uint32_t maxPixels = 1u << 22)
{
    MemorySource source { bytes, length, 0 };
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t>* volatile rgba = new std::vector<uint8_t>;
    std::vector<png_bytep>* volatile rows = new std::vector<png_bytep>;
    int width = 0, height = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete rgba;
        delete rows;
        return std::nullopt;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<MemorySource*>(png_get_io_ptr(p));
        if (n > s->length - s->at)
            png_error(p, "read past the end");
        std::memcpy(out, s->bytes + s->at, n);
        s->at += n;
    });
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
    png_read_info(png, info);
    if (uint64_t(png_get_image_width(png, info)) * png_get_image_height(png, info) > maxPixels)
        png_error(png, "too large for a reference");
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    rgba->resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        rows->push_back(rgba->data() + size_t(y) * width * 4);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    Picture picture = fromStraightRGBA(width, height, *rgba);
    delete rgba;
    delete rows;
    return picture;
}

struct JPEGFailure {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg's own decode with the options ours uses (its defaults, to BGRX); data that runs out is
// read as libjpeg's memory source reads it.
inline std::optional<Picture> libjpegDecode(
    const uint8_t* bytes, size_t length, uint32_t maxPixels = 1u << 22)
{
    jpeg_decompress_struct cinfo;
    JPEGFailure err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit
        = [](j_common_ptr info) { longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1); };
    err.base.emit_message = [](j_common_ptr, int) {};
    Picture* volatile picture = new Picture;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete picture;
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    if (uint64_t(cinfo.image_width) * cinfo.image_height > maxPixels || cinfo.jpeg_color_space == JCS_CMYK
        || cinfo.jpeg_color_space == JCS_YCCK)
        longjmp(err.jump, 1);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    picture->width = int(cinfo.output_width);
    picture->height = int(cinfo.output_height);
    picture->bgra.resize(size_t(picture->width) * picture->height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = picture->bgra.data() + size_t(cinfo.output_scanline) * picture->width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    for (size_t i = 3; i < picture->bgra.size(); i += 4)
        picture->bgra[i] = 0xff;
    Picture result = std::move(*picture);
    delete picture;
    return result;
}

// The bytes of a GIF without its extensions that hold no data block (introducer, label, block
// terminator). giflib's whole-file reader reads one more block length after such an extension's
// terminator, so it takes the records that follow for data: it would skip frames of a sound file
// and read a damaged one as whole. Walks the block structure only (no image data is decoded);
// from the first byte that starts no record, the rest is kept as it is.
inline std::vector<uint8_t> withoutEmptyGIFExtensions(const uint8_t* bytes, size_t length)
{
    auto tableSize = [](uint8_t flags) { return flags & 0x80 ? size_t(3) << ((flags & 7) + 1) : 0; };
    // The end of the data blocks starting at `at` (past their terminator), or length when cut.
    auto blocksEnd = [&](size_t at) {
        while (at < length && bytes[at] != 0)
            at += 1 + size_t(bytes[at]);
        return std::min(at + 1, length);
    };
    size_t at = 13;
    if (length < at)
        return { bytes, bytes + length };
    at = std::min(length, at + tableSize(bytes[10]));
    std::vector<uint8_t> out(bytes, bytes + at);
    while (at < length) {
        size_t end = at;
        if (bytes[at] == 0x21 && at + 2 < length) {
            if (bytes[at + 2] == 0) {
                at += 3;
                continue;
            }
            end = blocksEnd(at + 2);
        } else if (bytes[at] == 0x2C && at + 10 < length) {
            end = blocksEnd(std::min(length, at + 10 + tableSize(bytes[at + 9]) + 1));
        } else {
            break;
        }
        out.insert(out.end(), bytes + at, bytes + end);
        at = end;
    }
    out.insert(out.end(), bytes + at, bytes + length);
    return out;
}

// giflib's whole-file reader (rows in natural order), composited frame by frame on a transparent
// canvas: a frame's pixels other than its transparent index (and indices past its palette) cover
// the canvas where they fall on it, then its disposal restores its area to transparent (2) or
// the canvas to what it was before the frame (3). Nothing for a file giflib cannot read whole, or
// with a frame that has no palette or an ambiguous graphic control. Extensions without data are
// left out first, as the reader misreads what follows them. `rasters`, when given, receives each
// frame's indices.
inline std::optional<std::vector<Picture>> giflibDecode(const uint8_t* bytes, size_t length,
    std::vector<std::vector<uint8_t>>* rasters = nullptr, uint64_t maxPixels = 1u << 22)
{
    std::vector<uint8_t> readable = withoutEmptyGIFExtensions(bytes, length);
    MemorySource source { readable.data(), readable.size(), 0 };
    int error = 0;
    GifFileType* gif = openGIF(source, error);
    if (!gif)
        return std::nullopt;
    int w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || uint64_t(w) * h > maxPixels || DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    std::vector<Picture> frames;
    std::vector<uint8_t> canvas(size_t(w) * h * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || uint64_t(frames.size() + 1) * w * h > 4 * maxPixels) {
            DGifCloseFile(gif, &error);
            return std::nullopt;
        }
        // More than one graphic control block before a frame, or one of another length, is read
        // differently by different readers: no reference for such a file.
        int controls = 0;
        bool odd = false;
        for (int e = 0; e < image.ExtensionBlockCount; ++e)
            if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) {
                ++controls;
                odd = odd || image.ExtensionBlocks[e].ByteCount != 4;
            }
        if (controls > 1 || odd) {
            DGifCloseFile(gif, &error);
            return std::nullopt;
        }
        if (rasters)
            rasters->emplace_back(image.RasterBits, image.RasterBits + size_t(d.Width) * d.Height);
        GraphicsControlBlock gcb { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
        DGifSavedExtensionToGCB(gif, i, &gcb);
        std::vector<uint8_t> before = canvas;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                long cx = long(d.Left) + x, cy = long(d.Top) + y;
                int index = image.RasterBits[size_t(y) * d.Width + x];
                if (cx >= w || cy >= h || index == gcb.TransparentColor || index >= map->ColorCount)
                    continue;
                uint8_t* p = &canvas[(size_t(cy) * w + size_t(cx)) * 4];
                const GifColorType& colour = map->Colors[index];
                p[0] = colour.Blue, p[1] = colour.Green, p[2] = colour.Red, p[3] = 0xff;
            }
        frames.push_back({ w, h, canvas });
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (long y = d.Top; y < std::min<long>(h, long(d.Top) + d.Height); ++y)
                for (long x = d.Left; x < std::min<long>(w, long(d.Left) + d.Width); ++x)
                    std::memset(&canvas[(size_t(y) * w + size_t(x)) * 4], 0, 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    DGifCloseFile(gif, &error);
    return frames;
}

// libwebp's own still decoder, premultiplied by libwebp.
inline std::optional<Picture> libwebpDecode(const uint8_t* bytes, size_t size, uint32_t maxPixels = 1u << 22)
{
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes, size, &width, &height) || uint64_t(width) * height > maxPixels)
        return std::nullopt;
    Picture p { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = p.bgra.data();
    config.output.u.RGBA.size = p.bgra.size();
    config.output.u.RGBA.stride = width * 4;
    if (WebPDecode(bytes, size, &config) != VP8_STATUS_OK)
        return std::nullopt;
    return p;
}

// libwebp's own animation decoder (premultiplied), every frame it gives until it fails or ends;
// nothing when it cannot start or the canvas is over `maxPixels`. `whole`, when given, says whether
// it gave every frame.
inline std::optional<std::vector<Picture>> libwebpAnimDecode(
    const uint8_t* bytes, size_t size, bool* whole = nullptr, uint32_t maxPixels = 1u << 22)
{
    WebPData data { bytes, size };
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return std::nullopt;
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    // The decoder allocates its canvases at once: their size is looked at first.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux)
        return std::nullopt;
    uint64_t pixels
        = uint64_t(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH)) * WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    if (pixels > maxPixels)
        return std::nullopt;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder, &info)) {
        WebPAnimDecoderDelete(decoder);
        return std::nullopt;
    }
    int w = int(info.canvas_width), h = int(info.canvas_height);
    std::vector<Picture> frames;
    bool ended = true;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            ended = false;
            break;
        }
        frames.push_back({ w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * h * 4) });
    }
    WebPAnimDecoderDelete(decoder);
    if (whole)
        *whole = ended;
    return frames;
}

} // namespace CodecReference
