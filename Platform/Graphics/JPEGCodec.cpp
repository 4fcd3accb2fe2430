// JPEG through libjpeg. Its memory source already inserts an end-of-image marker when the data
// runs out, which gives the platform's tolerance of truncated files; errors longjmp back here.
#include "Platform/Graphics/ImageCodecs.h"

#include <cairo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace ImageCodecs {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The bytes being decoded, and how far libjpeg had read them when it failed (all of them
    // once it ran out and its source made up an end marker).
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t failedAt = 0;
    // A single scan's data that ended before its last row (a marker, or the bytes' end), and the
    // row being put out then: every row decoded past it is made from no data.
    bool watchesRunOut = false;
    bool ranOut = false;
    size_t ranOutAt = 0;
};

void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    err->failedAt = err->length;
    if (cinfo->is_decompressor && err->data) {
        auto at
            = reinterpret_cast<uintptr_t>(reinterpret_cast<j_decompress_ptr>(cinfo)->src->next_input_byte);
        auto start = reinterpret_cast<uintptr_t>(err->data);
        if (at >= start && at <= start + err->length)
            err->failedAt = size_t(at - start);
    }
    longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int) { }

// The scan's data is at its end: the bytes ran out or a marker came, and libjpeg decodes the rest
// from no data (a code read into the marker may show as a bad one).
bool isRunOut(j_common_ptr cinfo, int level)
{
    if (level >= 0 || !cinfo->is_decompressor)
        return false;
    auto* info = reinterpret_cast<j_decompress_ptr>(cinfo);
    int code = cinfo->err->msg_code;
    return code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF
        || (code == JWRN_HUFF_BAD_CODE && (info->unread_marker != 0 || info->src->bytes_in_buffer == 0));
}

void onMessageWatchingRunOut(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->watchesRunOut && !err->ranOut && isRunOut(cinfo, level)) {
        err->ranOut = true;
        err->ranOutAt = reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline;
    }
}

// Hostile progressive files can hold thousands of scans; the platform gives up long before.
void onProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 1000)
        ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

enum class Outcome { Ok, Corrupt, TooLarge };

bool fitsLimits(const jpeg_decompress_struct& cinfo)
{
    return cinfo.image_width != 0 && cinfo.image_height != 0 && cinfo.image_width <= 0x7fff
        && cinfo.image_height <= 0x7fff && uint64_t(cinfo.image_width) * cinfo.image_height <= kCGImageMaxPixels;
}

// Rows past the data show what libjpeg decodes from no data: blocks of zero, mid-grey (the CMYK
// conversion below makes that a darker grey). A row is BGRX.
void fillRows(cairo_surface_t* surface, size_t from, size_t to, bool cmyk)
{
    uint8_t* pixels = cairo_image_surface_get_data(surface);
    size_t stride = size_t(cairo_image_surface_get_stride(surface));
    size_t width = size_t(cairo_image_surface_get_width(surface));
    uint32_t grey = cmyk ? 128 * 128 / 255 : 128;
    uint32_t pixel = 0xff000000u | grey << 16 | grey << 8 | grey;
    for (size_t y = from; y < to; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(pixels + y * stride), width, pixel);
}

// A source that stops where the bytes end, instead of making up an end marker as libjpeg's own
// memory source does: decoding suspends there, and what it reached is known.
void suspendingSource(jpeg_decompress_struct& cinfo, jpeg_source_mgr& source, const uint8_t* bytes, size_t length)
{
    source.next_input_byte = bytes;
    source.bytes_in_buffer = length;
    source.init_source = [](j_decompress_ptr) {};
    source.fill_input_buffer = [](j_decompress_ptr) -> boolean { return FALSE; };
    source.skip_input_data = [](j_decompress_ptr info, long count) {
        size_t skipped = std::min(size_t(std::max(count, 0L)), info->src->bytes_in_buffer);
        info->src->next_input_byte += skipped;
        info->src->bytes_in_buffer -= skipped;
    };
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = [](j_decompress_ptr) {};
    cinfo.src = &source;
}

// The rows of a file of several scans (progressive) whose data stops inside its first scan
// (the bytes end, or a marker comes early), and a few more that the upsampling and smoothing of the
// rows above read: past them libjpeg makes the same grey from no data. 0 when the first scan is
// whole (read no further), for a file of one scan (decompress() stops that itself), or when it
// cannot be probed: then every row is decoded. No object with a destructor lives in this frame.
size_t rowsReached(const uint8_t* bytes, size_t length)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr source;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    // Data that stops early in the scan is all this needs to know.
    err.base.emit_message = [](j_common_ptr info, int level) {
        if (isRunOut(info, level))
            longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 2);
    };
    volatile bool probing = false;
    switch (setjmp(err.jump)) {
    case 0:
        break;
    case 2: {
        size_t rowsPerIMCU = size_t(cinfo.max_v_samp_factor) * DCTSIZE;
        size_t rows = (size_t(cinfo.input_iMCU_row) + 6) * rowsPerIMCU;
        bool inFirstScan = probing;
        jpeg_destroy_decompress(&cinfo);
        return inFirstScan && rows < cinfo.image_height ? rows : 0;
    }
    default:
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    suspendingSource(cinfo, source, bytes, length);
    size_t rows = 0;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && fitsLimits(cinfo) && jpeg_has_multiple_scans(&cinfo)) {
        // The whole-image coefficient buffer is only address space until rows are decoded into it.
        cinfo.buffered_image = TRUE;
        if (jpeg_start_decompress(&cinfo)) {
            probing = true;
            int status = jpeg_consume_input(&cinfo);
            while (status == JPEG_ROW_COMPLETED)
                status = jpeg_consume_input(&cinfo);
            // Another scan's start (or the end) means the first was whole; suspended, its data stopped.
            size_t rowsPerIMCU = size_t(cinfo.max_v_samp_factor) * DCTSIZE;
            size_t reached = (size_t(cinfo.input_iMCU_row) + 6) * rowsPerIMCU;
            if (status == JPEG_SUSPENDED && reached < cinfo.image_height)
                rows = reached;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return rows;
}

// Where the frame header's height is in the file (0 when there is none).
size_t frameHeightOffset(const uint8_t* b, size_t n)
{
    size_t i = 2;
    while (i + 4 <= n && n > 2 && b[0] == 0xFF && b[1] == 0xD8) {
        if (b[i] != 0xFF)
            return 0;
        uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        size_t segment = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return i + 9 <= n ? i + 5 : 0;
        if (segment < 2 || marker == 0xDA)
            return 0;
        i += 2 + segment;
    }
    return 0;
}

// No object with a destructor lives in this frame, so the longjmp is safe. `fullHeight`, when set,
// is the picture's height where the file's frame says fewer rows: the rows past those are filled.
Outcome decompress(const uint8_t* bytes, size_t length, cairo_surface_t** result, char* message,
    size_t* failedAt = nullptr, int* failure = nullptr, size_t fullHeight = 0)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    cairo_surface_t* volatile surface = nullptr;
    volatile bool started = false;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessageWatchingRunOut;
    err.message[0] = 0;
    err.data = bytes;
    err.length = length;
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        if (failedAt)
            *failedAt = err.failedAt;
        if (failure)
            *failure = err.base.msg_code;
        // A failure after the first rows keeps what was decoded, as truncated data does; the
        // rows that never arrived are mid-grey, as the platform shows them. A row is written
        // whole or not at all, so the rows from the scanline counter on are the missing ones.
        if (surface && started) {
            uint8_t* pixels = cairo_image_surface_get_data(surface);
            size_t stride = size_t(cairo_image_surface_get_stride(surface));
            size_t done = std::min<size_t>(cinfo.output_scanline, cinfo.output_height);
            std::memset(pixels + done * stride, 0x80,
                (size_t(cairo_image_surface_get_height(surface)) - done) * stride);
        }
        jpeg_destroy_decompress(&cinfo);
        if (surface && started) {
            cairo_surface_mark_dirty(surface);
            *result = surface;
            return Outcome::Ok;
        }
        if (surface)
            cairo_surface_destroy(surface);
        return Outcome::Corrupt;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    if (!fitsLimits(cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::TooLarge;
    }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    // A file of one scan is decoded as its rows are put out: where its data stops, the output does
    // too, a few rows of MCUs later (what upsampling reads), and the rest is filled.
    err.watchesRunOut = !jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(cinfo.output_width),
        int(std::max<size_t>(fullHeight, cinfo.output_height)));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    cairo_surface_flush(surface);
    {
        uint8_t* pixels = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        started = true;
        size_t rowsPerIMCU = size_t(cinfo.max_v_samp_factor) * DCTSIZE;
        while (cinfo.output_scanline < cinfo.output_height) {
            if (err.ranOut && cinfo.output_scanline >= err.ranOutAt + 6 * rowsPerIMCU)
                break;
            JSAMPROW row = pixels + size_t(cinfo.output_scanline) * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (cmyk) {
                // Adobe-style inverted CMYK to BGRX, in place (4 bytes in, 4 bytes out).
                uint8_t* p = row;
                for (JDIMENSION x = 0; x < cinfo.output_width; ++x, p += 4) {
                    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
                    p[2] = uint8_t(c * k / 255);
                    p[1] = uint8_t(m * k / 255);
                    p[0] = uint8_t(y * k / 255);
                    p[3] = 0xff;
                }
            }
        }
    }
    size_t decoded = cinfo.output_scanline;
    if (decoded == cinfo.output_height)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fillRows(surface, decoded, size_t(cairo_image_surface_get_height(surface)), cmyk);
    cairo_surface_mark_dirty(surface);
    *result = surface;
    return Outcome::Ok;
}

// The offset of the last marker that starts before `limit` and after the end of the file's first
// complete scan, or 0 when there is none. Walks the segments by their lengths and the scans'
// coded data to the marker that ends each.
size_t lastMarkerAfterAScan(const uint8_t* b, size_t n, size_t limit)
{
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    size_t found = 0;
    bool scanRead = false;
    size_t i = 2;
    while (i + 1 < n && i < limit) {
        if (b[i] != 0xFF)
            return found;
        uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (scanRead)
            found = i;
        if (marker == 0xD9)
            break;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        if (i + 4 > n)
            break;
        size_t segment = size_t(b[i + 2]) << 8 | b[i + 3];
        if (segment < 2 || i + 2 + segment > n)
            break;
        i += 2 + segment;
        if (marker != 0xDA)
            continue;
        // Coded data runs to the next marker that is neither a stuffed zero nor a restart.
        while (i + 1 < n
            && !(b[i] == 0xFF && b[i + 1] != 0 && b[i + 1] != 0xFF && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
            ++i;
        if (i + 1 >= n)
            break;
        scanRead = true;
    }
    return found;
}

uint16_t read16(const uint8_t* p, bool little) { return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p, bool little)
{
    return little ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                  : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

int exifOrientation(const uint8_t* tiff, size_t n)
{
    if (n < 8)
        return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    uint32_t ifd = read32(tiff + 4, little);
    if (ifd < 8 || ifd > n - 2)
        return 1;
    uint16_t count = read16(tiff + ifd, little);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry + 12 > n)
            return 1;
        if (read16(tiff + entry, little) == 0x0112) {
            uint16_t value = read16(tiff + entry + 8, little);
            return (value >= 1 && value <= 8) ? value : 1;
        }
    }
    return 1;
}

}

Result<std::shared_ptr<CGImage>> decodeJPEG(const uint8_t* bytes, size_t length)
{
    if (length < 4)
        return makeError(ImageIOErrorCorrupt, "JPEG data too short");
    cairo_surface_t* surface = nullptr;
    char message[JMSG_LENGTH_MAX] = {};
    size_t failedAt = 0;
    int failure = 0;
    // A file whose data stops inside its first scan holds its first rows only, however many its
    // header claims: a progressive one is decoded from a copy whose header says so, the rest of
    // its canvas filled at once (decoding every row from no data took seconds and a coefficient
    // buffer the size of the picture for a few hundred bytes); one of a single scan stops itself.
    std::vector<uint8_t> shortened;
    size_t fullHeight = 0;
    {
        size_t at = frameHeightOffset(bytes, length);
        size_t rows = at ? rowsReached(bytes, length) : 0;
        if (rows) {
            fullHeight = size_t(bytes[at]) << 8 | bytes[at + 1];
            shortened.assign(bytes, bytes + length);
            shortened[at] = uint8_t(rows >> 8);
            shortened[at + 1] = uint8_t(rows);
            bytes = shortened.data();
        }
    }
    Outcome outcome = decompress(bytes, length, &surface, message, &failedAt, &failure, fullHeight);
    // A multi-scan (progressive) file reads every scan before it shows anything. Once a scan has
    // been read, a marker that fails later counts as the data running out there: the scans before
    // it are shown, as for a file cut inside coded data. The scan limit stays a refusal.
    for (int retries = 0; outcome == Outcome::Corrupt && failure != JERR_BAD_SCAN_SCRIPT && retries < 8;
         ++retries) {
        size_t cut = lastMarkerAfterAScan(bytes, length, failedAt);
        if (cut == 0)
            break;
        length = cut;
        outcome = decompress(bytes, length, &surface, message, &failedAt, &failure, fullHeight);
    }
    switch (outcome) {
    case Outcome::TooLarge:
        return makeError(ImageIOErrorTooLarge, "JPEG image over 32767 pixels a side or 100 megapixels");
    case Outcome::Corrupt:
        return makeError(ImageIOErrorCorrupt, std::string("corrupt JPEG data: ") + message);
    case Outcome::Ok:
        break;
    }
    auto image = CGImage::makeWithSurface(surface);
    cairo_surface_destroy(surface);
    if (!image)
        return makeError(ImageIOErrorCorrupt, "corrupt JPEG data");
    return image;
}

int jpegOrientation(const uint8_t* b, size_t n)
{
    // Walk the markers up to the first scan, looking for an APP1 "Exif" segment.
    size_t i = 2;
    while (i + 4 <= n && b[0] == 0xFF && b[1] == 0xD8) {
        if (b[i] != 0xFF)
            return 1;
        uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        size_t segment = size_t(b[i + 2]) << 8 | b[i + 3];
        if (segment < 2 || i + 2 + segment > n)
            return 1;
        if (marker == 0xE1 && segment >= 8 && std::memcmp(b + i + 4, "Exif\0\0", 6) == 0)
            return exifOrientation(b + i + 10, segment - 8);
        i += 2 + segment;
    }
    return 1;
}

bool jpegHeaderSize(const uint8_t* b, size_t n, size_t* width, size_t* height)
{
    size_t at = frameHeightOffset(b, n);
    if (!at)
        return false;
    *height = size_t(b[at]) << 8 | b[at + 1];
    *width = size_t(b[at + 2]) << 8 | b[at + 3];
    return true;
}

namespace {

Outcome compress(const cairo_surface_t* surfaceIn, int quality, unsigned char** out, unsigned long* outSize, char* message)
{
    auto* surface = const_cast<cairo_surface_t*>(surfaceIn);
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return Outcome::Corrupt;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = JDIMENSION(cairo_image_surface_get_width(surface));
    cinfo.image_height = JDIMENSION(cairo_image_surface_get_height(surface));
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    uint8_t* pixels = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels + size_t(cinfo.next_scanline) * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return Outcome::Ok;
}

}

Result<Data> encodeJPEG(const CGImage& image, double quality)
{
    int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    q = std::max(q, 1);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    Outcome outcome = compress(image.cairoSurface(), q, &out, &size, message);
    if (outcome != Outcome::Ok) {
        std::free(out);
        return makeError(ImageIOErrorEncoding, std::string("cannot encode JPEG: ") + message);
    }
    Data data(out, size);
    std::free(out);
    return data;
}

}
