// PNG through libpng's progressive reader, so that the same path serves whole files and
// partial downloads. Pixels are decoded straight into a Cairo surface (BGRA bytes, native
// ARGB32 on little-endian hosts) and premultiplied when an image is taken.
#include "Platform/Graphics/ImageCodecs.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace ImageCodecs {

// The state libpng's callbacks share with the decoder. They run inside png_process_data, in the
// order onInfo, onRow for each row (and each pass of an interlaced image), then onEnd, and find
// this object through the pointer registered with libpng. It owns the read structures and the
// surface.
struct PNGDecoder::Impl {
    png_structp png { nullptr };
    png_infop info { nullptr };
    cairo_surface_t* surface { nullptr };
    uint8_t* pixels { nullptr };
    int stride { 0 };
    png_uint_32 width { 0 };
    png_uint_32 height { 0 };
    bool hasAlpha { false };
    // Set as the last step of onInfo, so when it is true the surface, pixels and stride are all
    // valid.
    bool header { false };
    bool done { false };
    // Tells feed() which error to report, since every libpng failure arrives there by the same
    // longjmp.
    bool tooLarge { false };
    // Rows below this one were never written: still the surface's zero (transparent) bytes.
    size_t rowsWritten { 0 };
    char message[128] {};

    // libpng requires that an error handler does not return. This one keeps the text, cut to 127
    // characters, and jumps back to the setjmp in processData.
    static void onError(png_structp png, png_const_charp message)
    {
        auto* self = static_cast<Impl*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", message);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) { }

    // Runs once the chunks before the pixel data are read. It checks the size, then sets up
    // conversions so that every kind of PNG arrives as four bytes a pixel in the surface's order.
    // A png_error here leaves header false, so image() gives nothing.
    static void onInfo(png_structp png, png_infop info)
    {
        auto* self = static_cast<Impl*>(png_get_progressive_ptr(png));
        int bitDepth, colorType, interlace;
        png_get_IHDR(png, info, &self->width, &self->height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
        // Checked before the surface is allocated. Both sides can be in range and the area still
        // too big: 20000 by 20000 is 400 million pixels.
        if (self->width == 0 || self->height == 0 || self->width > 0x7fff || self->height > 0x7fff
            || uint64_t(self->width) * self->height > kCGImageMaxPixels) {
            self->tooLarge = true;
            png_error(png, "image too large");
        }
        // Transparency can come from an alpha channel or from a tRNS chunk, which palette, grey
        // and RGB images may carry; the latter is expanded to a real alpha channel below.
        self->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        if (bitDepth == 16)
            png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
        // Images without transparency still need a fourth byte, because Cairo's RGB24 also uses 32
        // bits a pixel. A 16-bit grey pixel, for example, is cut to 8 bits, tripled to B, G, R and
        // followed by 0xff.
        if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        // Must come after all the png_set calls, as it fixes the row layout they lead to.
        png_read_update_info(png, info);
        self->surface = cairo_image_surface_create(self->hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
            int(self->width), int(self->height));
        // Cairo returns an error surface rather than null on failure, so the status has to be
        // tested before its data is used.
        if (cairo_surface_status(self->surface) != CAIRO_STATUS_SUCCESS)
            png_error(png, "out of memory");
        cairo_surface_flush(self->surface);
        self->pixels = cairo_image_surface_get_data(self->surface);
        self->stride = cairo_image_surface_get_stride(self->surface);
        self->header = true;
    }

    // For interlaced images libpng calls this again for the same rows in later passes.
    static void onRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int)
    {
        auto* self = static_cast<Impl*>(png_get_progressive_ptr(png));
        // libpng passes a null row when an interlace pass brings nothing new for it; what earlier
        // passes wrote stays.
        if (!row || rowNumber >= self->height)
            return;
        // Merges this pass's pixels into those already in the surface, so its rows must keep the
        // form libpng wrote, not yet premultiplied.
        png_progressive_combine_row(png, self->pixels + size_t(rowNumber) * self->stride, row);
        // The maximum is needed because each interlace pass starts again from the top rows.
        self->rowsWritten = std::max<size_t>(self->rowsWritten, size_t(rowNumber) + 1);
    }

    static void onEnd(png_structp png, png_infop)
    {
        auto* self = static_cast<Impl*>(png_get_progressive_ptr(png));
        self->done = true;
    }

    ~Impl()
    {
        if (png)
            png_destroy_read_struct(&png, &info, nullptr);
        if (surface)
            cairo_surface_destroy(surface);
    }
};

PNGDecoder::PNGDecoder()
    : _impl(std::make_unique<Impl>())
{
    // libpng keeps the Impl's address for its callbacks. The Impl is allocated on its own, so that
    // address does not depend on where the decoder object lies.
    _impl->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, _impl.get(), Impl::onError, Impl::onWarning);
    if (_impl->png) {
        _impl->info = png_create_info_struct(_impl->png);
        png_set_progressive_read_fn(_impl->png, _impl.get(), Impl::onInfo, Impl::onRow, Impl::onEnd);
        // Chunk and allocation limits keep hostile files from asking for absurd memory. The size
        // limit itself is checked in onInfo, so that an oversized header reads as too large
        // rather than corrupt; libpng's own bound stays at its default.
        png_set_user_limits(_impl->png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
        png_set_chunk_malloc_max(_impl->png, 8 * 1024 * 1024);
    }
    // After a failed setup feed() returns false at once, so libpng is never called with null
    // structures.
    if (!_impl->png || !_impl->info) {
        _failed = true;
        _error = makeError(ImageIOErrorCorrupt, "cannot create the PNG decoder");
    }
}

PNGDecoder::~PNGDecoder() = default;

namespace {

// Kept apart from the caller so that nothing with a destructor lives across the longjmp.
bool processData(png_structp png, png_infop info, const uint8_t* bytes, size_t length)
{
    // setjmp returns 0 when first called and non-zero when onError jumps back here, so false means
    // the data was rejected.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_process_data(png, info, const_cast<png_bytep>(bytes), length);
    return true;
}

}

// Accepts pieces of any length; libpng buffers incomplete chunks between calls. A failure is
// final: after the longjmp the read structure must not be fed again, so later calls return false
// and keep the first error.
bool PNGDecoder::feed(const uint8_t* bytes, size_t length)
{
    if (_failed)
        return false;
    // Bytes after the end of the image are ignored without an error.
    if (_impl->done || length == 0)
        return true;
    if (!processData(_impl->png, _impl->info, bytes, length)) {
        _failed = true;
        _error = _impl->tooLarge ? makeError(ImageIOErrorTooLarge, "PNG image over 32767 pixels a side or 100 megapixels")
                                 : makeError(ImageIOErrorCorrupt, std::string("corrupt PNG data: ") + _impl->message);
        return false;
    }
    return true;
}

// Until this is true, width() and height() are normally 0. A header refused as too large leaves it
// false although its dimensions have been stored.
bool PNGDecoder::headerRead() const { return _impl->header; }
bool PNGDecoder::complete() const { return _impl->done; }
size_t PNGDecoder::width() const { return _impl->width; }
size_t PNGDecoder::height() const { return _impl->height; }

// Can be called at any time after the header, also between feeds, to show a partial download. It
// works on a copy because premultiplying the decoder's own surface would spoil the pixels that
// later rows and passes are merged with.
std::shared_ptr<CGImage> PNGDecoder::image() const
{
    if (!_impl->header)
        return nullptr;
    int w = int(_impl->width), h = int(_impl->height);
    cairo_surface_t* s = cairo_image_surface_create(cairo_image_surface_get_format(_impl->surface), w, h);
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Only the rows the data reached are copied: the new surface is transparent already, so a file
    // that claims far more rows than it holds costs no more than its rows (and address space).
    int written = int(std::min<size_t>(_impl->rowsWritten, size_t(h)));
    // One copy covers all the rows because both surfaces have the same format and width, and so
    // the same stride.
    std::memcpy(dst, _impl->pixels, size_t(stride) * written);
    if (_impl->hasAlpha) {
        for (int y = 0; y < written; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * stride);
            for (int x = 0; x < w; ++x) {
                uint32_t p = row[x], a = p >> 24;
                if (a == 255)
                    continue;
                // Cairo expects no colour in a fully transparent pixel, while a PNG may store one
                // there.
                if (a == 0) {
                    row[x] = 0;
                    continue;
                }
                // Multiplies each channel by alpha / 255 with rounding: a value of 200 at alpha
                // 128 gives (25600 + 127) / 255 = 100.
                uint32_t r = (((p >> 16) & 0xff) * a + 127) / 255, g = (((p >> 8) & 0xff) * a + 127) / 255,
                         b = ((p & 0xff) * a + 127) / 255;
                row[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }
    // Tells Cairo that the pixels were changed behind its back, which it requires before the
    // surface is used again.
    cairo_surface_mark_dirty(s);
    auto image = CGImage::makeWithSurface(s);
    cairo_surface_destroy(s);
    return image;
}

// Decodes a whole file in one feed. Unlike the progressive decoder, which can give a partial
// image, this treats data that stops before the end of the PNG as an error.
Result<std::shared_ptr<CGImage>> decodePNG(const uint8_t* bytes, size_t length)
{
    PNGDecoder decoder;
    if (!decoder.feed(bytes, length))
        return decoder.error();
    if (!decoder.complete())
        return makeError(ImageIOErrorCorrupt, "truncated PNG data");
    auto image = decoder.image();
    if (!image)
        return makeError(ImageIOErrorCorrupt, "PNG data without an image");
    return image;
}

Result<Data> encodePNG(const CGImage& image)
{
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(image.width());
    out.height = png_uint_32(image.height());
    out.format = image.hasAlpha() ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> rgba = image.copyRGBA();
    std::vector<uint8_t> pixels;
    // Opaque images are packed from four bytes a pixel to three by dropping the alpha byte: pixel
    // 2 is read from byte 8 and written to byte 6.
    if (!image.hasAlpha()) {
        pixels.resize(image.width() * image.height() * 3);
        for (size_t i = 0, n = image.width() * image.height(); i < n; ++i)
            std::memcpy(&pixels[i * 3], &rgba[i * 4], 3);
    } else {
        pixels = std::move(rgba);
    }
    // With no output buffer libpng only works out the size needed. The second call then writes
    // into a buffer of that size; a row stride of 0 means tightly packed rows.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&out, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return makeError(ImageIOErrorEncoding, std::string("cannot encode PNG: ") + out.message);
    Data data { std::vector<uint8_t>(size) };
    if (!png_image_write_to_memory(&out, data.mutableBytes(), &size, 0, pixels.data(), 0, nullptr))
        return makeError(ImageIOErrorEncoding, std::string("cannot encode PNG: ") + out.message);
    // The second call sets size to the bytes really written, so the buffer is cut to that.
    data.vector().resize(size);
    return data;
}

}
