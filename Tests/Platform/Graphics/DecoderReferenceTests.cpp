// The decoders against the codecs' own decoders, on seeded pictures made by the codecs' own
// encoders: PNG (every colour type and bit depth, transparency chunks, interlaced or not, whole
// or fed in seeded pieces), JPEG (baseline and progressive, grey or colour, any subsampling,
// restart intervals, whole or cut short), GIF (frames with local or global palettes, interlace,
// transparency and every disposal) and WebP (lossless and lossy stills, lossless animations).
// Pixels must be equal with no tolerance: the lossless formats against the reference decoder and
// the pixels the encoder was given, JPEG against libjpeg's own decode with the same options, lossy
// WebP against libwebp's own decode to premultiplied pixels. Straight alpha is premultiplied here
// by the drawing layer's rule (rounded c * a / 255). TARVO_PICTURE_SEEDS sets how many pictures of
// each kind (a long run).
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

using namespace CodecReference;

namespace {

// The environment value replaces the fallback of every caller. std::atoi gives 0 for text that is
// not a number, and the lower bound turns that, zero and negatives into 1, so each loop over the
// seeds runs at least once. Callers that divide the result, as in seedCount(300) / 6, need their
// own lower bound: a value of 5 would otherwise give no seeds.
int seedCount(int fallback)
{
    if (const char* env = std::getenv("TARVO_PICTURE_SEEDS"))
        return std::max(1, std::atoi(env));
    return fallback;
}

// MARK: PNG

struct PNGCase {
    // The colour type is one of libpng's PNG_COLOR_TYPE values, and the bit depth counts bits per
    // sample, not per pixel. Only the pairs listed in randomPNGCase are legal in PNG.
    int width, height, colorType, bitDepth;
    // Transparency asks for a tRNS chunk, which PNG allows only for colour types without an alpha
    // channel. randomPNGCase keeps to that.
    bool interlaced, transparency;
    std::string describe() const
    {
        return "png " + std::to_string(width) + "x" + std::to_string(height) + " type "
            + std::to_string(colorType) + " depth " + std::to_string(bitDepth)
            + (interlaced ? " interlaced" : "") + (transparency ? " tRNS" : "");
    }
};

// Empty bytes mean that libpng refused the case, so a caller must check them before it uses the
// source picture.
struct PNGFile {
    std::vector<uint8_t> bytes;
    Picture source; // what the encoder was given, expanded to 8 bits and premultiplied
};

// The write callback: libpng calls it many times, with a piece of the file each time, and the
// vector grows by each piece. The io pointer is the vector given to png_set_write_fn, which
// therefore has to outlive the writing.
void appendPNG(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Draws raw samples at the file's own bit depth, then uses them twice: packed into rows for libpng
// to encode, and expanded by hand into the expected 8-bit picture. The second path uses no
// decoder, so it can check the reference decoder too. The order of the random draws is part of
// what a seed means: one more draw changes all that follows it.
PNGFile makePNG(const PNGCase& c, std::mt19937& random)
{
    // A palette picture has one channel because its sample is an index into the palette, not a
    // colour.
    int channels = c.colorType == PNG_COLOR_TYPE_GRAY || c.colorType == PNG_COLOR_TYPE_PALETTE ? 1
        : c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                             ? 2
        : c.colorType == PNG_COLOR_TYPE_RGB                                                    ? 3
                                                                                               : 4;
    // Depth 1 gives 1, depth 4 gives 15 and depth 16 gives 65535. The same number scales low
    // depths up to 8 bits and sets the size of the palette.
    unsigned maxSample = (1u << c.bitDepth) - 1;
    auto sample = [&] { return unsigned(random() % (maxSample + 1)); };
    // A few values repeat, so that a transparent colour actually occurs.
    std::vector<std::vector<unsigned>> samples(
        size_t(c.width) * c.height, std::vector<unsigned>(size_t(channels)));
    for (auto& pixel : samples)
        for (auto& s : pixel)
            s = sample();
    // About one pixel in three becomes a copy of an earlier one. The loop starts at 1 because the
    // first pixel has none before it, and random() % 0 would be undefined.
    for (size_t i = 1; i < samples.size(); ++i)
        if (random() % 3 == 0)
            samples[i] = samples[random() % i];

    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each value a sample can take, so that no index falls outside the palette:
        // 16 entries at depth 4.
        palette.resize(size_t(maxSample) + 1);
        for (auto& entry : palette)
            entry = { png_byte(random()), png_byte(random()), png_byte(random()) };
        if (c.transparency) {
            // The alpha list may be shorter than the palette, from one entry up to all of them.
            // PNG treats the entries past its end as opaque, and the expected picture below does
            // the same.
            paletteAlpha.resize(1 + random() % palette.size());
            // A third of the entries are fully transparent and two in nine are forced opaque; the
            // rest take a random alpha.
            for (auto& a : paletteAlpha)
                a = random() % 3 == 0 ? 0 : random() % 3 == 0 ? 255 : png_byte(random());
        }
    }
    std::vector<unsigned> transparent;
    // The transparent colour is taken from the picture itself, so at least one pixel matches it.
    // It stays at full sample depth, as tRNS stores it.
    if (c.transparency && c.colorType != PNG_COLOR_TYPE_PALETTE)
        transparent = samples[random() % samples.size()];

    PNGFile file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so it must be set before the calls
    // that can fail. The empty file returned here is what stops the test.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused to write " << c.describe();
        return {};
    }
    png_set_write_fn(png, &file.bytes, appendPNG, nullptr);
    // The header fields come first because libpng judges the palette and the transparency against
    // the colour type and bit depth set here.
    png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.bitDepth, c.colorType,
        c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!paletteAlpha.empty())
        png_set_tRNS(png, info, paletteAlpha.data(), int(paletteAlpha.size()), nullptr);
    // Only grey and RGB pictures get here with a colour, since palette transparency went into the
    // alpha list above. A grey picture fills the grey field alone; RGB fills the other three.
    if (!transparent.empty()) {
        png_color_16 colour {};
        if (channels == 1)
            colour.gray = png_uint_16(transparent[0]);
        else
            colour.red = png_uint_16(transparent[0]), colour.green = png_uint_16(transparent[1]),
            colour.blue = png_uint_16(transparent[2]);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // Rounded up to whole bytes, as each PNG row starts on a new byte. Five 2-bit grey pixels take
    // 10 bits, so 2 bytes.
    size_t rowBytes = (size_t(c.width) * channels * c.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(size_t(c.height), std::vector<png_byte>(rowBytes));
    for (int y = 0; y < c.height; ++y) {
        // The position in bits within the row. It restarts at 0 for each row, which leaves the
        // padding bits of the row before at zero.
        size_t bit = 0;
        for (int x = 0; x < c.width; ++x) {
            for (unsigned s : samples[size_t(y) * c.width + x]) {
                if (c.bitDepth == 16) {
                    // PNG stores 16-bit samples with the high byte first, whatever the byte order
                    // of the machine.
                    rows[y][bit / 8] = png_byte(s >> 8);
                    rows[y][bit / 8 + 1] = png_byte(s);
                } else {
                    // Samples fill a byte from its high bits down. At depth 2 the second pixel
                    // starts at bit 2 and is shifted by 8 - 2 - 2 = 4, so the value 3 adds 0x30.
                    // The OR needs the row to start out zeroed. At depth 8 the shift is 0.
                    rows[y][bit / 8] |= png_byte(s << (8 - c.bitDepth - bit % 8));
                }
                bit += size_t(c.bitDepth);
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // The rows are handed over in natural order even for an interlaced picture: png_write_image
    // makes the Adam7 passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);

    // What the pixels are at 8 bits: low depths scaled up, 16 bits cut to their high byte (the
    // decoder strips, it does not round).
    auto eight = [&](unsigned s) {
        // The low depths scale exactly, because 255 is divisible by 1, 3 and 15: the 2-bit sample
        // 2 becomes 2 * 255 / 3 = 170. The 16-bit sample 0x12FF becomes 0x12, where rounding would
        // have given 0x13.
        return c.bitDepth == 16 ? uint8_t(s >> 8)
            : c.bitDepth == 8   ? uint8_t(s)
                                : uint8_t(s * 255 / maxSample);
    };
    std::vector<uint8_t> rgba;
    for (const auto& pixel : samples) {
        uint8_t r, g, b, a = 255;
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            const png_color& entry = palette[pixel[0]];
            r = entry.red, g = entry.green, b = entry.blue;
            // An index past the end of the alpha list keeps the 255 set above.
            if (pixel[0] < paletteAlpha.size())
                a = paletteAlpha[pixel[0]];
        } else if (channels <= 2) {
            r = g = b = eight(pixel[0]);
            if (channels == 2)
                a = eight(pixel[1]);
        } else {
            r = eight(pixel[0]), g = eight(pixel[1]), b = eight(pixel[2]);
            if (channels == 4)
                a = eight(pixel[3]);
        }
        // Compared on the raw samples, not on the 8-bit values. At depth 16, 0x1234 and 0x1235
        // both become 0x12, but only the one that equals the tRNS colour is transparent.
        if (!transparent.empty() && pixel == transparent)
            a = 0;
        rgba.insert(rgba.end(), { r, g, b, a });
    }
    file.source = fromStraightRGBA(c.width, c.height, rgba);
    return file;
}

PNGCase randomPNGCase(std::mt19937& random)
{
    // The bit depths PNG permits for each colour type. libpng refuses to write any other pair,
    // which would show up as a failure in makePNG.
    static const struct {
        int type;
        std::vector<int> depths;
    } kinds[] = {
        { PNG_COLOR_TYPE_GRAY, { 1, 2, 4, 8, 16 } },
        { PNG_COLOR_TYPE_GRAY_ALPHA, { 8, 16 } },
        { PNG_COLOR_TYPE_PALETTE, { 1, 2, 4, 8 } },
        { PNG_COLOR_TYPE_RGB, { 8, 16 } },
        { PNG_COLOR_TYPE_RGB_ALPHA, { 8, 16 } },
    };
    const auto& kind = kinds[random() % 5];
    PNGCase c {};
    // The sizes run from 1 to 37, so rows often end inside a byte at low depths. A picture of at
    // most 4 columns also leaves the second Adam7 pass empty, since that pass starts at column 4.
    c.width = 1 + int(random() % 37);
    c.height = 1 + int(random() % 37);
    c.colorType = kind.type;
    c.bitDepth = kind.depths[random() % kind.depths.size()];
    c.interlaced = random() % 2;
    // The mask test comes first, so no tRNS chunk is asked for where the pixels carry their own
    // alpha.
    c.transparency = !(c.colorType & PNG_COLOR_MASK_ALPHA) && random() % 2;
    return c;
}

// Compares in a fixed order: the reference against the encoded pixels, then our whole-file decode,
// then our incremental decode. A failure in the first comparison points at the test's encoder or
// reference; only the later two speak about ImageCodecs.
TEST(DecoderReference, PNGEqualsLibpngAndTheEncodedPixels)
{
    int seeds = seedCount(400);
    for (int seed = 1; seed <= seeds; ++seed) {
        // Each picture has a generator of its own, so it depends on its seed alone and not on how
        // many pictures came before it.
        std::mt19937 random { unsigned(seed) };
        PNGCase c = randomPNGCase(random);
        PNGFile file = makePNG(c, random);
        ASSERT_FALSE(file.bytes.empty());
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + c.describe());
        auto reference = libpngDecode(file.bytes.data(), file.bytes.size());
        ASSERT_TRUE(reference);
        ASSERT_EQ(difference(file.source, *reference), "")
            << "libpng's own decode differs from the encoded pixels";

        auto whole = ImageCodecs::decodePNG(file.bytes.data(), file.bytes.size());
        ASSERT_TRUE(whole.ok()) << whole.error().localizedDescription();
        ASSERT_EQ(difference(*reference, pixelsOf(**whole)), "") << "whole file";

        // The same bytes as a download delivers them: seeded pieces, from one byte up.
        ImageCodecs::PNGDecoder decoder;
        for (size_t at = 0; at < file.bytes.size();) {
            // Each piece has an upper limit of either 7 or 300 bytes, at even odds, and is cut to
            // what remains. The short pieces split chunk lengths, names and checksums across
            // calls, so the decoder has to carry its state over any boundary.
            size_t piece = std::min(file.bytes.size() - at, size_t(1 + random() % (random() % 2 ? 7 : 300)));
            ASSERT_TRUE(decoder.feed(file.bytes.data() + at, piece))
                << decoder.error().localizedDescription();
            at += piece;
        }
        // Once the last byte is in, the decoder must report itself complete without a further
        // call. Only then is its image read.
        ASSERT_TRUE(decoder.complete());
        ASSERT_EQ(difference(*reference, pixelsOf(*decoder.image())), "") << "fed in pieces";
    }
}

// MARK: JPEG

struct JPEGCase {
    // The sampling factors belong to the first component, luminance; the chroma components stay at
    // 1x1. So 2x1 means that chroma has half the width and full height. Restart rows are counted
    // in rows of MCUs, and 0 writes no restart markers.
    int width, height, components, quality, hSample, vSample, restartRows;
    bool progressive, optimize;
    std::string describe() const
    {
        return std::string(progressive ? "progressive" : "baseline") + " jpeg " + std::to_string(width) + "x"
            + std::to_string(height) + " components " + std::to_string(components) + " quality "
            + std::to_string(quality) + " sampling " + std::to_string(hSample) + "x" + std::to_string(vSample)
            + " restart " + std::to_string(restartRows) + (optimize ? " optimized" : "");
    }
};

// Encodes a generated picture in memory, row by row. The case must be one that libjpeg accepts,
// because its standard error manager ends the process on a fatal error.
std::vector<uint8_t> makeJPEG(const JPEGCase& c, std::mt19937& random)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // Set before jpeg_create_compress, which may already need to report an error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer of size 0, libjpeg allocates the output and enlarges it as
    // needed. The pointer and size are final only after jpeg_finish_compress, and the buffer is
    // then the caller's to release with free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(c.width);
    cinfo.image_height = JDIMENSION(c.height);
    cinfo.input_components = c.components;
    // Must be known before jpeg_set_defaults, which picks the colour space of the file from it:
    // RGB input is stored as YCbCr.
    cinfo.in_color_space = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, c.quality, TRUE);
    // Overrides the 2x2 luminance sampling that jpeg_set_defaults chooses. A grey picture has a
    // single component, so there is nothing to subsample against.
    if (c.components == 3) {
        cinfo.comp_info[0].h_samp_factor = c.hSample;
        cinfo.comp_info[0].v_samp_factor = c.vSample;
    }
    cinfo.restart_in_rows = c.restartRows;
    cinfo.optimize_coding = c.optimize;
    // Comes after the defaults because the list of progressive scans is built from the components
    // they set up.
    if (c.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Smooth shapes with noise on top: both the low and the high coefficients matter.
    int phase = int(random() % 64), noise = 1 + int(random() % 64);
    std::vector<uint8_t> row(size_t(c.width) * c.components);
    // jpeg_write_scanlines advances next_scanline, and that alone moves the loop on.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = int(cinfo.next_scanline);
        // Each channel has a gradient of its own, wrapped at 256. With a phase of 2, channel 0 at
        // x 10 and y 4 gives 10 * 3 + 4 * 5 + 2 = 52 before the noise. The clamp is needed because
        // noise can push the sum below 0 or above 255, where the cast to a byte would wrap around.
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < c.components; ++k)
                row[size_t(x) * c.components + k] = uint8_t(std::clamp(
                    ((x * (k + 3) + y * (5 - k) + phase) % 256) + int(random() % noise) - noise / 2, 0, 255));
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(DecoderReference, JPEGEqualsLibjpegsOwnDecodeWholeOrCut)
{
    int seeds = seedCount(300);
    // Counts the cut files that were really compared, since the loop skips those the reference
    // gives up on.
    int cutsCompared = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        // With the default counts, this gives generator seeds apart from the PNG test's 1 to 400.
        std::mt19937 random(unsigned(seed) * 7919u);
        JPEGCase c {};
        c.width = 1 + int(random() % 70);
        c.height = 1 + int(random() % 70);
        c.components = random() % 4 == 0 ? 1 : 3;
        c.quality = 5 + int(random() % 96);
        c.hSample = 1 + int(random() % 2);
        c.vSample = 1 + int(random() % 2);
        c.restartRows = random() % 3 == 0 ? 1 + int(random() % 4) : 0;
        c.progressive = random() % 2;
        c.optimize = random() % 2;
        auto bytes = makeJPEG(c, random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + c.describe());
        auto reference = libjpegDecode(bytes.data(), bytes.size());
        ASSERT_TRUE(reference);
        auto ours = ImageCodecs::decodeJPEG(bytes.data(), bytes.size());
        ASSERT_TRUE(ours.ok()) << ours.error().localizedDescription();
        ASSERT_EQ(difference(*reference, pixelsOf(**ours)), "") << "whole file";

        // Cut short: where libjpeg itself reads the cut file to its end, ours shows the same.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(1 + random() % bytes.size()));
        // The cut keeps between one byte and the whole file. Where the reference returns nothing
        // there is no picture to compare with, and our decoder is left unasked.
        auto referenceCut = libjpegDecode(cut.data(), cut.size());
        if (!referenceCut)
            continue;
        ++cutsCompared;
        auto oursCut = ImageCodecs::decodeJPEG(cut.data(), cut.size());
        ASSERT_TRUE(oursCut.ok()) << "cut at " << cut.size() << ": "
                                  << oursCut.error().localizedDescription();
        ASSERT_EQ(difference(*referenceCut, pixelsOf(**oursCut)), "")
            << "cut at " << cut.size() << " of " << bytes.size();
    }
    // Guards against a test that passes because it skipped nearly everything: with 300 seeds, at
    // least 76 cut files must have been compared.
    EXPECT_GT(cutsCompared, seeds / 4);
}

// MARK: GIF

struct GIFFrame {
    // The rectangle lies in canvas coordinates, and randomGIF keeps it wholly inside the canvas.
    int left, top, width, height;
    bool interlaced;
    // Disposal is the GIF code 0 to 3. Transparent is an index into the palette the frame uses, or
    // NO_TRANSPARENT_COLOR. The delay is in hundredths of a second.
    int disposal, transparent, delay;
    // Empty when the frame uses the global palette.
    std::vector<GifColorType> localColours;
    std::vector<GifByteType> indices; // rows in natural order
};

// An extension record with no data block: introducer, label, terminator.
struct EmptyExtension {
    size_t beforeFrame; // frames.size(): before the trailer
    int label;
    // True puts the record after the frame's graphic control and before its image descriptor;
    // false puts it ahead of the control. Before the trailer only false has an effect, as there is
    // no frame there to split.
    bool betweenControlAndFrame;
};

struct GIFCase {
    int width, height;
    // May be empty, and then each frame must bring a local palette.
    std::vector<GifColorType> globalColours;
    std::vector<GIFFrame> frames;
    std::vector<EmptyExtension> emptyExtensions;
};

// The write callback of giflib, which compares the returned count with the length it asked for and
// takes any other number as a failed write.
int appendGIF(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::vector<uint8_t>*>(gif->UserData)
        ->insert(static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), data, data + length);
    return length;
}

std::vector<GifColorType> randomColours(std::mt19937& random)
{
    // Sizes 2, 4, 8 and so on up to 256. GifMakeMapObject returns null for a count that is not a
    // power of two.
    std::vector<GifColorType> colours(size_t(2) << (random() % 8));
    for (auto& c : colours)
        c = { GifByteType(random()), GifByteType(random()), GifByteType(random()) };
    return colours;
}

GIFCase randomGIF(std::mt19937& random)
{
    GIFCase c;
    c.width = 1 + int(random() % 40);
    c.height = 1 + int(random() % 40);
    if (random() % 4)
        c.globalColours = randomColours(random);
    int frames = 1 + int(random() % 4);
    for (int i = 0; i < frames; ++i) {
        GIFFrame f {};
        f.width = 1 + int(random() % c.width);
        f.height = 1 + int(random() % c.height);
        // A frame 4 wide on a canvas 10 wide can start at 0 to 6. The added 1 also keeps the
        // modulus above zero when the frame fills the canvas.
        f.left = int(random() % (c.width - f.width + 1));
        f.top = int(random() % (c.height - f.height + 1));
        f.interlaced = random() % 2;
        f.disposal = int(random() % 4);
        // A local palette is forced when there is no global one; otherwise one frame in three gets
        // its own.
        if (c.globalColours.empty() || random() % 3 == 0)
            f.localColours = randomColours(random);
        // Both the transparent index and the pixels are drawn within the palette that applies to
        // this frame, so no index lacks a colour.
        size_t colours = (f.localColours.empty() ? c.globalColours : f.localColours).size();
        f.transparent = random() % 2 ? int(random() % colours) : NO_TRANSPARENT_COLOR;
        f.delay = int(random() % 3 == 0 ? 0 : random() % 200);
        f.indices.resize(size_t(f.width) * f.height);
        // With a transparent index set, at least a quarter of the pixels are expected to use it,
        // so that what lies beneath shows through and the disposal of the frames before it
        // matters.
        for (auto& index : f.indices)
            index = GifByteType(random() % 4 == 0 && f.transparent != NO_TRANSPARENT_COLOR
                    ? f.transparent
                    : random() % colours);
        c.frames.push_back(std::move(f));
    }
    return c;
}

// `frameEnds`, when given, receives where each frame's data ends (past its block terminator).
std::vector<uint8_t> encodeGIF(const GIFCase& c, std::vector<size_t>* frameEnds = nullptr)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendGIF, &error);
    // A null map tells giflib to write no palette at that place.
    auto map = [](const std::vector<GifColorType>& colours) {
        return colours.empty() ? nullptr : GifMakeMapObject(int(colours.size()), colours.data());
    };
    ColorMapObject* global = map(c.globalColours);
    // Asks for the GIF89a signature, the version that defines graphic controls. It has to come
    // before the screen descriptor, since the signature is written along with that.
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, c.width, c.height, 8, 0, global), GIF_OK);
    // Writes the empty extensions meant for one place in the stream. The leader writes the
    // introducer and label, and the trailer the terminating zero, with no data block in between.
    auto putEmpty = [&](size_t frame, bool betweenControlAndFrame) {
        for (const auto& e : c.emptyExtensions)
            if (e.beforeFrame == frame && e.betweenControlAndFrame == betweenControlAndFrame) {
                EXPECT_EQ(EGifPutExtensionLeader(gif, e.label), GIF_OK);
                EXPECT_EQ(EGifPutExtensionTrailer(gif), GIF_OK);
            }
    };
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const GIFFrame& f = c.frames[i];
        putEmpty(i, false);
        GraphicsControlBlock gcb { f.disposal, false, f.delay, f.transparent };
        GifByteType extension[4];
        EGifGCBToExtension(&gcb, extension);
        // A graphic control applies to the image that follows it, so it is written just before
        // that image's descriptor.
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        putEmpty(i, true);
        ColorMapObject* local = map(f.localColours);
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
        GifFreeMapObject(local);
        // The interlace flag in the descriptor only labels the data; giflib writes rows in the
        // order it receives them, so the four passes are made here. A frame 5 rows high is sent as
        // 0, then 4, then 2, then 1 and 3.
        static const int offsets[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass)
            for (int row = f.interlaced ? offsets[pass] : 0; row < f.height;
                 row += f.interlaced ? steps[pass] : 1)
                EXPECT_EQ(
                    EGifPutLine(gif, const_cast<GifByteType*>(&f.indices[size_t(row) * f.width]), f.width),
                    GIF_OK);
        // The encoder keeps its own copy of a local palette and never frees it.
        GifFreeMapObject(gif->Image.ColorMap);
        // Cleared so that no later giflib call finds a pointer to the map just freed.
        gif->Image.ColorMap = nullptr;
        // giflib flushes the compressed data and writes the block terminator as soon as the last
        // pixel is in, so the size at this point is the end of the frame.
        if (frameEnds)
            frameEnds->push_back(bytes.size());
    }
    putEmpty(c.frames.size(), false);
    // Closing writes the trailer, so the bytes are not a complete file until then.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return bytes;
}

// The reference reads what was written and ours decodes the same frames, pixel for pixel.
void expectGIFReadAsWritten(const GIFCase& c)
{
    auto bytes = encodeGIF(c);
    // Receives the palette indices of each frame as giflib read them, before any compositing.
    // Comparing them with the indices written proves the encoding and the row order apart from the
    // drawing.
    std::vector<std::vector<uint8_t>> rasters;
    auto reference = giflibDecode(bytes.data(), bytes.size(), &rasters);
    // A failed ASSERT leaves only this helper, not the test that called it: the caller goes on
    // with its next picture.
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), c.frames.size());
    for (size_t i = 0; i < rasters.size(); ++i)
        ASSERT_EQ(rasters[i], c.frames[i].indices)
            << "giflib reads frame " << i << " other than it was written";
    auto ours = ImageCodecs::decodeGIF(bytes.data(), bytes.size());
    ASSERT_TRUE(ours.ok()) << ours.error().localizedDescription();
    ASSERT_EQ(ours->frames.size(), reference->size());
    for (size_t i = 0; i < reference->size(); ++i) {
        const GIFFrame& f = c.frames[i];
        ASSERT_EQ(difference((*reference)[i], pixelsOf(*ours->frames[i].image)), "")
            << "frame " << i << " at " << f.left << "," << f.top << " " << f.width << "x" << f.height
            << (f.interlaced ? " interlaced" : "") << " disposal " << f.disposal << " transparent "
            << f.transparent;
        // Hundredths of a second become seconds, so 7 gives 0.07. The value carries no minimum: a
        // delay of 0 must come back as 0.
        EXPECT_DOUBLE_EQ(ours->frames[i].unclampedDelay, f.delay / 100.0);
    }
    // The last argument asks for the first frame only. It must equal the first frame of the full
    // decode, however many frames follow.
    auto first = ImageCodecs::decodeGIF(bytes.data(), bytes.size(), true);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->frames.size(), 1u);
    ASSERT_EQ(difference(reference->front(), pixelsOf(*first->frames[0].image)), "") << "first frame alone";
}

TEST(DecoderReference, GIFFramesEqualGiflibsOwnReadComposited)
{
    int seeds = seedCount(300);
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 104729u);
        GIFCase c = randomGIF(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": gif " + std::to_string(c.width) + "x"
            + std::to_string(c.height) + ", " + std::to_string(c.frames.size()) + " frames");
        expectGIFReadAsWritten(c);
    }
}

// A file cut anywhere keeps every frame whose data arrived (its block terminator may be missing),
// each as the whole file shows it, and at most one frame more: the rows that arrived of the frame
// that was cut. Nothing but an error when no frame's rows arrived at all.
TEST(DecoderReference, GIFCutShortKeepsTheFramesThatArrived)
{
    // Fewer pictures than in the other GIF test, because each is decoded at up to 16 cuts: three
    // for each of at most four frames, and four random ones.
    int seeds = std::max(1, seedCount(300) / 6);
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 27644437u);
        GIFCase c = randomGIF(random);
        std::vector<size_t> ends;
        auto bytes = encodeGIF(c, &ends);
        auto reference = giflibDecode(bytes.data(), bytes.size());
        ASSERT_TRUE(reference);
        std::vector<size_t> cuts;
        for (size_t end : ends) {
            ASSERT_EQ(bytes[end - 1], 0) << "a frame's data ends with its block terminator";
            // A cut is the number of bytes kept. For a frame that ends at 100, keeping 98 loses
            // the last data byte, 99 loses only the block terminator, and 100 loses nothing of the
            // frame.
            cuts.insert(cuts.end(), { end - 2, end - 1, end });
        }
        // Four more cuts anywhere from 13 bytes up to one byte less than the whole file.
        for (int i = 0; i < 4; ++i)
            cuts.push_back(13 + random() % (bytes.size() - 13));
        for (size_t cut : cuts) {
            size_t arrived = 0;
            // A frame counts as arrived when at most its terminator is missing: one that ends at
            // 100 has arrived at a cut of 99. The ends ascend, so the count can stop at the first
            // frame that fails.
            while (arrived < ends.size() && ends[arrived] - 1 <= cut)
                ++arrived;
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(c.frames.size())
                + " frames cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()) + ", "
                + std::to_string(arrived) + " arrived");
            auto ours = ImageCodecs::decodeGIF(bytes.data(), cut);
            if (!ours.ok()) {
                // An error is accepted only when no frame is complete. Once one has arrived, the
                // decoder has to return it.
                ASSERT_EQ(arrived, 0u) << ours.error().localizedDescription();
                continue;
            }
            ASSERT_GE(ours->frames.size(), arrived);
            // The extra frame is the partly received one. Its pixels are not compared; the loop
            // below covers only complete frames.
            ASSERT_LE(ours->frames.size(), arrived + 1);
            for (size_t i = 0; i < arrived; ++i)
                ASSERT_EQ(difference((*reference)[i], pixelsOf(*ours->frames[i].image)), "") << "frame " << i;
        }
    }
}

// An extension with no data block is a sound record, which giflib's whole-file reader misreads
// (it takes the next record's first byte for another block's length, and loses frames or reads
// a damaged file as whole): the reference leaves such records out, so both read every frame.
TEST(DecoderReference, GIFExtensionsWithoutDataHideNoFrame)
{
    struct Case {
        const char* name;
        long beforeFrame; // from the end when negative: -1 the trailer, -2 the last frame
        int label;
        bool betweenControlAndFrame;
    } cases[] = {
        { "a graphic control before the second frame's", 1, GRAPHICS_EXT_FUNC_CODE, false },
        { "a graphic control between a control and its frame", 0, GRAPHICS_EXT_FUNC_CODE, true },
        { "an application extension before the first frame", 0, APPLICATION_EXT_FUNC_CODE, false },
        { "a comment between the last control and its frame", -2, COMMENT_EXT_FUNC_CODE, true },
        { "a comment before the trailer", -1, COMMENT_EXT_FUNC_CODE, false },
    };
    // One generator runs through all the pictures here, so a picture depends on the ones drawn
    // before it. To see a failing one again, start from the first seed.
    std::mt19937 random(7919);
    int seeds = std::max(1, seedCount(300) / 10);
    for (int seed = 1; seed <= seeds; ++seed) {
        GIFCase c = randomGIF(random);
        // Two frames are the least that the cases need, since one of them places its record before
        // the second frame.
        while (c.frames.size() < 2)
            c = randomGIF(random);
        for (const auto& test : cases) {
            // Negative places count back from the trailer. With three frames, -1 gives 3 + 1 - 1 =
            // 3, the place before the trailer, and -2 gives 2, the last frame.
            size_t at = test.beforeFrame < 0 ? c.frames.size() + 1 - size_t(-test.beforeFrame)
                                             : size_t(test.beforeFrame);
            // Replaces the list, so each case tests a single record on the same frames.
            c.emptyExtensions = { { at, test.label, test.betweenControlAndFrame } };
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(c.frames.size())
                + " frames: " + test.name);
            expectGIFReadAsWritten(c);
        }
    }
}

// MARK: WebP

// Straight RGBA with some transparent, some translucent and many opaque pixels.
std::vector<uint8_t> randomRGBA(int width, int height, std::mt19937& random, bool binaryAlpha)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    int phase = int(random() % 256);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // Red follows the column and green the row, both wrapping at 256; blue is mostly flat
            // with a few random values. The colours are set whatever the alpha, so transparent
            // pixels carry colour as well.
            p[0] = uint8_t(x * 7 + phase), p[1] = uint8_t(y * 5 + phase),
            p[2] = uint8_t(random() % 8 == 0 ? random() : 128);
            // A single roll decides the alpha: one in eight is transparent, one in eight takes a
            // random alpha, and the rest are opaque. With binary alpha the second group is opaque
            // too.
            unsigned roll = random() % 8;
            p[3] = roll == 0 ? 0 : roll == 1 && !binaryAlpha ? uint8_t(random()) : 255;
        }
    return rgba;
}

TEST(DecoderReference, WebPStillsEqualLibwebpsOwnDecode)
{
    int seeds = seedCount(80);
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 15485863u);
        int width = 1 + int(random() % 48), height = 1 + int(random() % 48);
        bool lossless = random() % 2;
        auto rgba = randomRGBA(width, height, random, false);
        // A third of the pictures are made fully opaque, so that stills without any transparency
        // are covered as well.
        if (random() % 3 == 0)
            for (size_t i = 3; i < rgba.size(); i += 4)
                rgba[i] = 255;
        uint8_t* out = nullptr;
        size_t size = lossless
            ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out)
            : WebPEncodeRGBA(rgba.data(), width, height, width * 4, float(random() % 101), &out);
        // The encoder reports failure by a size of 0.
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> bytes(out, out + size);
        WebPFree(out);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + (lossless ? "lossless" : "lossy") + " webp "
            + std::to_string(width) + "x" + std::to_string(height));
        auto reference = libwebpDecode(bytes.data(), bytes.size());
        ASSERT_TRUE(reference);
        if (lossless) {
            // Where a pixel shows at all, the lossless file holds what the encoder was given.
            Picture source = fromStraightRGBA(width, height, rgba);
            // Only opaque pixels are compared with the source. Premultiplying by 255 changes
            // nothing, so no rounding enters, and the plain lossless encoder may alter the colours
            // under transparent pixels.
            for (size_t i = 0; i < source.bgra.size(); i += 4)
                if (source.bgra[i + 3] == 255) {
                    ASSERT_EQ(std::memcmp(&source.bgra[i], &reference->bgra[i], 4), 0) << "pixel " << i / 4;
                }
        }
        auto ours = ImageCodecs::decodeWebP(bytes.data(), bytes.size());
        ASSERT_TRUE(ours.ok()) << ours.error().localizedDescription();
        // A still picture comes back as a list of one frame, in the same form as an animation.
        ASSERT_EQ(ours->frames.size(), 1u);
        ASSERT_EQ(difference(*reference, pixelsOf(*ours->frames[0].image)), "");
    }
}

// An animation of whole-canvas frames with binary alpha, encoded losslessly: each frame must
// show exactly the frame given (the encoder picks its own sub-rectangles, blending and disposal,
// so the decoder's compositing of them is what is checked).
TEST(DecoderReference, WebPAnimationsShowEachFrameGiven)
{
    int seeds = seedCount(20);
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 32452843u);
        int width = 1 + int(random() % 32), height = 1 + int(random() % 32), count = 2 + int(random() % 4);
        WebPAnimEncoderOptions options;
        ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
        options.anim_params.loop_count = int(random() % 3);
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
        ASSERT_TRUE(encoder);
        WebPConfig config;
        ASSERT_TRUE(WebPConfigInit(&config));
        config.lossless = 1;
        // Makes the encoder keep the colours under fully transparent pixels as given, which it may
        // otherwise change to compress better.
        config.exact = 1;
        std::vector<std::vector<uint8_t>> given;
        std::vector<int> durations;
        int timestamp = 0;
        for (int i = 0; i < count; ++i) {
            // The first frame is always new; each later one is new or a copy of the frame before
            // it, at even odds. The alpha is binary, so premultiplying is exact: a pixel either
            // keeps its colour or becomes zero.
            auto rgba
                = given.empty() || random() % 2 ? randomRGBA(width, height, random, true) : given.back();
            // Part of the previous frame changes, so that sub-rectangles are worth making.
            if (!given.empty() && random() % 2)
                for (size_t k = 0; k < rgba.size() / 2; k += 4)
                    rgba[k] = uint8_t(random()), rgba[k + 3] = random() % 2 ? 255 : 0;
            WebPPicture picture;
            ASSERT_TRUE(WebPPictureInit(&picture));
            // Chosen before the import so that the pixels are kept as ARGB, the form lossless
            // coding needs, instead of being turned into YUV.
            picture.use_argb = 1;
            picture.width = width;
            picture.height = height;
            ASSERT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), width * 4));
            // The timestamp is the moment the frame starts, in milliseconds. The encoder gets a
            // frame's duration from the next timestamp it is given.
            ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
            WebPPictureFree(&picture);
            int duration = 10 + int(random() % 200);
            durations.push_back(duration);
            timestamp += duration;
            given.push_back(std::move(rgba));
        }
        // The null picture marks the end, and its timestamp closes the last frame, which otherwise
        // would have no duration of its own.
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
        WebPData assembled;
        WebPDataInit(&assembled);
        ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &assembled));
        std::vector<uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        WebPAnimEncoderDelete(encoder);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": webp animation " + std::to_string(width) + "x"
            + std::to_string(height) + ", " + std::to_string(count) + " frames");

        auto ours = ImageCodecs::decodeWebP(bytes.data(), bytes.size());
        ASSERT_TRUE(ours.ok()) << ours.error().localizedDescription();
        // Identical frames may be merged by the encoder into one longer frame.
        std::vector<size_t> shown;
        // Collects the first index of each run of equal frames. For A, A, B, B, C that is 0, 2 and
        // 4, and the decoder must return three frames.
        for (size_t i = 0; i < given.size(); ++i)
            if (i == 0 || given[i] != given[i - 1])
                shown.push_back(i);
        ASSERT_EQ(ours->frames.size(), shown.size());
        for (size_t n = 0; n < shown.size(); ++n) {
            size_t i = shown[n];
            ASSERT_EQ(
                difference(fromStraightRGBA(width, height, given[i]), pixelsOf(*ours->frames[n].image)), "")
                << "frame " << n;
            if (shown.size() == 1)
                break; // written as a still picture, without timing
            int lasted = 0;
            // A merged frame lasts as long as its whole run. For A, A, B with durations 50, 60 and
            // 70, the first frame shown lasts 110 ms and the second 70. The last run extends to
            // the end of the given frames.
            for (size_t k = i; k < (n + 1 < shown.size() ? shown[n + 1] : given.size()); ++k)
                lasted += durations[k];
            EXPECT_DOUBLE_EQ(ours->frames[n].unclampedDelay, lasted / 1000.0) << "frame " << n;
        }
        // A still has no loop count to compare.
        if (shown.size() > 1) {
            EXPECT_EQ(ours->loopCount, options.anim_params.loop_count);
        }
    }
}

// Frames of any size and place, translucent, lossless or lossy, with every blending and disposal
// (as a muxer writes them, not as the encoder would choose): each frame ours composites equals
// the one libwebp's own animation decoder gives, and a frame that does not decode ends both.
TEST(DecoderReference, WebPAnimationsEqualLibwebpsAnimationDecoder)
{
    int seeds = seedCount(30);
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 49979687u);
        int width = 1 + int(random() % 40), height = 1 + int(random() % 40), count = 2 + int(random() % 4);
        WebPMux* mux = WebPMuxNew();
        ASSERT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
        // The first value is the background colour and the second the loop count, where 0 means
        // endless.
        WebPMuxAnimParams params { uint32_t(random()), int(random() % 3) };
        ASSERT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
        std::vector<int> durations;
        for (int i = 0; i < count; ++i) {
            // Offsets are stored halved, so they are even.
            int x = 2 * int(random() % ((width + 1) / 2)), y = 2 * int(random() % ((height + 1) / 2));
            // The offset is always less than the canvas size, so at least one column and one row
            // remain. At width 5 the offsets are 0, 2 and 4, and at 4 the frame can only be 1
            // wide.
            int fw = 1 + int(random() % (width - x)), fh = 1 + int(random() % (height - y));
            auto rgba = randomRGBA(fw, fh, random, random() % 3 == 0);
            uint8_t* out = nullptr;
            // About two frames in three are lossless and the others lossy at quality 70, so one
            // animation can mix both.
            size_t size = random() % 3 ? WebPEncodeLosslessRGBA(rgba.data(), fw, fh, fw * 4, &out)
                                       : WebPEncodeRGBA(rgba.data(), fw, fh, fw * 4, 70, &out);
            ASSERT_GT(size, 0u);
            WebPMuxFrameInfo frame {};
            frame.bitstream = { out, size };
            frame.x_offset = x;
            frame.y_offset = y;
            frame.duration = int(random() % 300);
            frame.id = WEBP_CHUNK_ANMF;
            frame.dispose_method = random() % 2 ? WEBP_MUX_DISPOSE_NONE : WEBP_MUX_DISPOSE_BACKGROUND;
            frame.blend_method = random() % 2 ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
            // The last argument makes the muxer copy the bitstream, which is why the encoder's
            // buffer can be freed right after.
            ASSERT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
            WebPFree(out);
            durations.push_back(frame.duration);
        }
        WebPData assembled;
        WebPDataInit(&assembled);
        ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
        std::vector<uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
        // The last frame's data cut short in some files: no decoder shows that frame.
        bool cut = random() % 4 == 0;
        // Takes 1 to 8 bytes off the end, where the data of the last frame lies, since nothing was
        // added to the file after the frames.
        if (cut)
            bytes.resize(bytes.size() - 1 - random() % 8);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": webp animation " + std::to_string(width) + "x"
            + std::to_string(height) + ", " + std::to_string(count) + " frames" + (cut ? ", cut" : ""));

        auto reference = libwebpAnimDecode(bytes.data(), bytes.size());
        auto ours = ImageCodecs::decodeWebP(bytes.data(), bytes.size());
        // Success must agree with the reference: ours may succeed exactly when libwebp's decoder
        // gives at least one frame.
        ASSERT_EQ(ours.ok(), reference && !reference->empty());
        if (!reference || reference->empty())
            continue;
        ASSERT_EQ(ours->frames.size(), reference->size());
        // Checks the reference itself, so that two equally short results cannot pass: an uncut
        // file must give all its frames, and a cut one may lack only the last.
        ASSERT_GE(reference->size(), size_t(cut ? count - 1 : count));
        for (size_t i = 0; i < reference->size(); ++i) {
            ASSERT_EQ(difference((*reference)[i], pixelsOf(*ours->frames[i].image)), "") << "frame " << i;
            // The muxer keeps each frame as pushed and merges none, so durations match by index
            // here, without the runs that the encoder test has to add up.
            EXPECT_DOUBLE_EQ(ours->frames[i].unclampedDelay, durations[i] / 1000.0) << "frame " << i;
        }
        EXPECT_EQ(ours->loopCount, params.loop_count);
    }
}

} // namespace
