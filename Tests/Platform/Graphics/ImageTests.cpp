/*
 * Builds image files in memory, decodes them and compares the outcome with the source pixels or
 * with values worked out by hand. PNG and JPEG files come mostly from the layer's own encoders,
 * the others from giflib, libwebp and libpng, and several tests then patch or cut the bytes at
 * fixed header offsets. Still pictures go through UIImage, while frames, properties and partly
 * received data go through CGImageSource. Memory use is measured in a forked child. The random
 * source has a fixed seed, so the pictures are the same from run to run.
 */
#include "GraphicsTestSupport.h"

#include "Platform/Graphics/CGImageSource.h"
#include "Platform/Graphics/ImageCodecs.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Tests/Support/ChildErrors.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

using namespace GraphicsTest;

namespace {

// A noisy picture (so that compression leaves many bytes per row) with a translucent column.
std::shared_ptr<CGImage> picture(size_t w, size_t h, bool alpha = true)
{
    // The standard fixes the sequence of mt19937 for a given seed, so two calls with the same size
    // give the same pixels. Tests that cut a file at a fraction of its length rely on such
    // repeatable content.
    std::mt19937 random(7);
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        px[4 * i] = uint8_t(random());
        px[4 * i + 1] = uint8_t(random());
        px[4 * i + 2] = uint8_t(i * 7);
        // Column 0 is where i % w is 0. Tests that want an opaque pixel read from another column.
        px[4 * i + 3] = (alpha && i % w == 0) ? 128 : 255;
    }
    return CGImage::makeWithRGBA(w, h, px.data(), alpha);
}

// Computes the CRC-32 that PNG uses, bit by bit, but returns the running register without the
// final inversion. A caller that wants the stored checksum has to apply ~ to the result.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0xffffffff)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in just for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

// GIF frames: left, top, width, height, colour index per pixel, delay (hundredths), disposal,
// transparent index.
struct GifFrame {
    int left, top, width, height;
    std::vector<uint8_t> pixels;
    int delay, disposal, transparent;
};

// Writes the frames with giflib into a Data, all of them using one global colour table. With
// `truncate` the last 12 bytes go, which takes the trailer and the end of the last frame.
Data makeGIF(int w, int h, const std::vector<GifFrame>& frames, bool truncate = false)
{
    Data out;
    // giflib calls this for its output; UserData is the pointer given to EGifOpen. It must return
    // the number of bytes taken, since any other count is treated as a failed write.
    auto write = [](GifFileType* gif, const GifByteType* bytes, int n) {
        static_cast<Data*>(gif->UserData)->append(bytes, size_t(n));
        return n;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    // The pixel values in the tests index this table: 0 is red, 1 green, 2 blue and 3 white. GIF
    // tables hold a power of two of entries, so a fifth colour would mean growing it to eight.
    GifColorType colours[4] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    for (auto& f : frames) {
        GraphicsControlBlock gcb { f.disposal, false, f.delay, f.transparent };
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // A graphic control applies to the image that follows it, so it has to be written before
        // the descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // EGifPutLine takes a mutable buffer, hence the copy. One call may carry the whole frame,
        // because giflib counts pixels and does not insist on single rows.
        std::vector<GifPixelType> line(f.pixels.begin(), f.pixels.end());
        EGifPutLine(gif, line.data(), int(line.size()));
    }
    // Closing writes the trailer and frees `gif`, so it must come before the cut below. The screen
    // descriptor took its own copy of the colour table, which is why `map` is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (truncate)
        out.vector().resize(out.length() - 12);
    return out;
}

Data makeWebP(const std::shared_ptr<CGImage>& image)
{
    auto rgba = image->copyRGBA();
    uint8_t* output = nullptr;
    // Lossless encoding lets the tests compare opaque pixels exactly after decoding. The output
    // buffer belongs to libwebp's allocator and has to go back through WebPFree.
    size_t size = WebPEncodeLosslessRGBA(
        rgba.data(), int(image->width()), int(image->height()), int(image->width() * 4), &output);
    Data data(output, size);
    WebPFree(output);
    return data;
}

Data makeAnimatedWebP(const std::vector<std::shared_ptr<CGImage>>& frames, int frameMilliseconds)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    int w = int(frames[0]->width()), h = int(frames[0]->height());
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (auto& frame : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.width = w;
        pic.height = h;
        // This must be set before the import, which fills either the ARGB or the YUV planes
        // depending on it; lossless encoding works from ARGB.
        pic.use_argb = 1;
        auto rgba = frame->copyRGBA();
        WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
        WebPAnimEncoderAdd(encoder, &pic, timestamp, &config);
        WebPPictureFree(&pic);
        timestamp += frameMilliseconds;
    }
    // Frames are added with their start times, so the last one has no length until this empty
    // frame marks the end. Two frames of 150 ms are added at 0 and 150 and closed at 300.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData webp;
    WebPDataInit(&webp);
    WebPAnimEncoderAssemble(encoder, &webp);
    Data data(webp.bytes, webp.size);
    WebPDataClear(&webp);
    WebPAnimEncoderDelete(encoder);
    return data;
}

// An animated WebP of one-pixel frames, two pixels apart along the first row.
Data webpOnCanvas(int w, int h, int count)
{
    WebPMux* mux = WebPMuxNew();
    // The canvas size is set by hand rather than derived from the frames, so a file of a few bytes
    // can declare a canvas of any size the format allows.
    WebPMuxSetCanvasSize(mux, w, h);
    WebPMuxAnimParams params { 0, 0 };
    WebPMuxSetAnimationParams(mux, &params);
    std::vector<uint8_t*> encoded;
    for (int i = 0; i < count; ++i) {
        // Red changes with the frame number and wraps beyond 255, while blue and alpha stay full,
        // so a drawn pixel can be told from the empty canvas by its alpha.
        const uint8_t rgba[] = { uint8_t(i * 40), 0, 255, 255 };
        uint8_t* out = nullptr;
        size_t size = WebPEncodeLosslessRGBA(rgba, 1, 1, 4, &out);
        WebPMuxFrameInfo frame {};
        frame.bitstream = { out, size };
        // WebP stores frame offsets halved, so they have to be even. This is why the budget test
        // counts this animation's pixels in steps of two.
        frame.x_offset = 2 * i;
        frame.duration = 50;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        // The last argument asks the muxer to copy the bitstream, so `out` may be freed at once
        // instead of after the assembly.
        WebPMuxPushFrame(mux, &frame, 1);
        WebPFree(out);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    Data data(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return data;
}

// The picture as an Adam7-interlaced RGBA PNG (the layer's own encoder writes plain rows).
Data makeInterlacedPNG(const CGImage& image)
{
    Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    auto write = [](png_structp p, png_bytep bytes, png_size_t n) {
        static_cast<Data*>(png_get_io_ptr(p))->append(bytes, n);
    };
    png_set_write_fn(png, &out, write, nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGBA,
        PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> rgba = image.copyRGBA();
    // The row pointers point into `rgba`, which must stay alive and keep its size until the image
    // is written.
    std::vector<png_bytep> rows(image.height());
    for (size_t y = 0; y < image.height(); ++y)
        rows[y] = &rgba[y * image.width() * 4];
    // png_write_image goes through all seven Adam7 passes by itself, so the rows are handed over
    // once, in plain order.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Puts an EXIF segment with the orientation tag right after the JPEG's start marker.
Data withOrientation(const Data& jpeg, uint16_t orientation)
{
    const uint8_t tiff[] = { 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
        uint8_t(orientation >> 8), uint8_t(orientation), 0, 0, 0, 0, 0, 0 };
    Data out(jpeg.bytes(), 2);
    // The length counts its own two bytes, the six of the Exif prefix and the body, but not the
    // marker: 2 + 6 + 26 = 34.
    uint16_t length = uint16_t(2 + 6 + sizeof tiff);
    const uint8_t header[] = { 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0 };
    out.append(header, sizeof header);
    out.append(tiff, sizeof tiff);
    // The first two bytes, the start marker, are already in `out`; the rest of the file follows
    // unchanged after the new segment.
    out.append(jpeg.bytes() + 2, jpeg.length() - 2);
    return out;
}

} // namespace

TEST(Images, PNGRoundTripsExactly)
{
    for (bool alpha : { true, false }) {
        // An odd width and height would show a mistake in row strides. The opaque turn checks that
        // a picture without alpha does not come back with an alpha channel.
        auto image = picture(17, 9, alpha);
        auto png = ImageCodecs::encodePNG(*image);
        ASSERT_TRUE(png);
        auto decoded = UIImage::decode(png.value());
        ASSERT_TRUE(decoded) << decoded.error().description();
        auto& cg = decoded.value()->CGImage();
        EXPECT_EQ(cg->hasAlpha(), alpha);
        EXPECT_EQ(cg->copyRGBA(), image->copyRGBA());
    }
}

TEST(Images, JPEGRoundTripsClosely)
{
    auto source = CGContext::makeImageContext(CGSizeMake(32, 16), true, 1);
    source->setRGBFillColor(0.9, 0.2, 0.1, 1);
    source->fillRect(CGRectMake(0, 0, 16, 16));
    source->setRGBFillColor(0.1, 0.3, 0.8, 1);
    source->fillRect(CGRectMake(16, 0, 16, 16));
    auto image = UIImage::imageWithCGImage(source->makeImage());
    auto jpeg = UIImageJPEGRepresentation(image, 1.0);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(ImageCodecs::sniff(jpeg->bytes(), jpeg->length()), ImageCodecs::Format::JPEG);
    auto decoded = UIImage::imageWithData(jpeg.value());
    ASSERT_TRUE(decoded);
    // The samples lie in the middle of each half, away from the colour edge that JPEG blurs. The
    // expected values are the fills times 255: 0.9 gives 230, 0.2 gives 51 and 0.1 gives 26.
    EXPECT_TRUE(near(decoded->CGImage()->pixelAt(4, 8), rgba(230, 51, 26), 4));
    EXPECT_TRUE(near(decoded->CGImage()->pixelAt(28, 8), rgba(26, 77, 204), 4));
    auto smaller = UIImageJPEGRepresentation(image, 0.1);
    EXPECT_LT(smaller->length(), jpeg->length());
}

TEST(Images, JPEGOrientationComesFromEXIF)
{
    auto jpeg = ImageCodecs::encodeJPEG(*picture(30, 20, false), 0.9);
    ASSERT_TRUE(jpeg);
    // Orientation 6 is a quarter turn, so the 30 × 20 pixels are reported as 20 × 30.
    auto rotated = UIImage::imageWithData(withOrientation(jpeg.value(), 6));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->imageOrientation(), UIImageOrientationRight);
    EXPECT_EQ(rotated->size(), CGSizeMake(20, 30));
    // The image source passes on the raw EXIF number, where UIImage turns it into its own
    // orientation value.
    auto source = CGImageSource::createWithData(withOrientation(jpeg.value(), 3));
    EXPECT_EQ(source->copyPropertiesAtIndex(0).dictionary()->at(kCGImagePropertyOrientation).intValue(), 3);
    EXPECT_EQ(UIImage::imageWithData(jpeg.value())->imageOrientation(), UIImageOrientationUp);
}

TEST(Images, TruncatedJPEGShowsWhatArrived)
{
    auto jpeg = ImageCodecs::encodeJPEG(*picture(64, 64, false), 0.9).value();
    auto whole = UIImage::imageWithData(jpeg);
    // The picture is noise, so the bytes are spread over all its rows: at 60 percent row 2 has
    // arrived and row 62 has not. The pixels are compared with the whole JPEG decoded, not with
    // the source, because the encoding is lossy.
    Data part(jpeg.bytes(), jpeg.length() * 6 / 10);
    auto image = UIImage::imageWithData(part);
    ASSERT_TRUE(image) << "a truncated file decodes partly, as on the platform";
    EXPECT_EQ(image->CGImage()->pixelAt(5, 2), whole->CGImage()->pixelAt(5, 2)) << "rows that arrived";
    EXPECT_TRUE(near(image->CGImage()->pixelAt(5, 62), rgba(128, 128, 128), 4)) << "missing rows are grey";
    auto source = CGImageSource::createIncremental();
    source->updateData(part, false);
    EXPECT_EQ(source->status(), kCGImageStatusIncomplete);
    // The source takes all the data received so far, not an addition to it. Handing it just the
    // first 100 bytes therefore brings the status back to reading the header.
    source->updateData(Data(jpeg.bytes(), 100), false);
    EXPECT_EQ(source->status(), kCGImageStatusReadingHeader);
}

TEST(Images, CorruptOrHostileDataIsAnError)
{
    auto png = ImageCodecs::encodePNG(*picture(16, 16)).value();
    Data flipped = png;
    // The middle of the file falls in the compressed pixels, which a chunk checksum covers.
    flipped.mutableBytes()[png.length() / 2] ^= 0xFF;
    // The PNG with its IHDR claiming another size, with a correct checksum.
    auto pngOfSize = [&](uint32_t w, uint32_t h) {
        // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk: length, type, 13
        // bytes of data and checksum. From the chunk's start the width and height are at 8 and the
        // checksum is at 21.
        Data out(png.bytes(), 33);
        uint8_t* ihdr = out.mutableBytes() + 8;
        const uint8_t size[] = { uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
            uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h) };
        std::memcpy(ihdr + 8, size, 8);
        // The checksum covers the type and the data, 4 + 13 = 17 bytes, but not the length. It has
        // to be right, so that the claimed size is what gets the file refused and not a checksum
        // error.
        uint32_t crc = ~crc32(ihdr + 4, 17);
        const uint8_t crcBytes[]
            = { uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc) };
        std::memcpy(ihdr + 21, crcBytes, 4);
        out.append(png.bytes() + 33, png.length() - 33);
        return out;
    };

    // The same claim of 20000 × 20000 (or 16384 × 16384, WebP's largest) in each format's header.
    Data hugeJPEG = ImageCodecs::encodeJPEG(*picture(8, 8, false), 0.8).value();
    // Looks for the baseline frame header, whose height and width follow the marker, a two-byte
    // length and a one-byte precision, hence the offset of 5. The loop bound keeps the four
    // patched bytes inside the file.
    for (size_t i = 2; i + 9 < hugeJPEG.length(); ++i)
        if (hugeJPEG.bytes()[i] == 0xFF && hugeJPEG.bytes()[i + 1] == 0xC0) {
            const uint8_t size[] = { 0x4E, 0x20, 0x4E, 0x20 };
            std::memcpy(hugeJPEG.mutableBytes() + i + 5, size, 4);
            break;
        }
    Data hugeGIF = makeGIF(2, 1, { { 0, 0, 2, 1, { 0, 1 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR } });
    // The GIF screen size follows the six-byte signature and is little-endian, so 20000, or
    // 0x4E20, is stored as 20 4E; the JPEG above has it the other way round.
    const uint8_t screen[] = { 0x20, 0x4E, 0x20, 0x4E };
    std::memcpy(hugeGIF.mutableBytes() + 6, screen, 4);
    Data hugeWebP = makeWebP(picture(4, 4));
    // The offsets below hold for a bare lossless file, so its layout is checked before it is
    // patched.
    ASSERT_EQ(std::memcmp(hugeWebP.bytes() + 12, "VP8L", 4), 0);
    // The size bits start after the 12-byte RIFF header, the 8-byte chunk header and one signature
    // byte.
    uint8_t* bits = hugeWebP.mutableBytes() + 21;
    uint32_t header = uint32_t(bits[0] | bits[1] << 8 | bits[2] << 16 | uint32_t(bits[3]) << 24);
    // Width and height are stored less one, in 14 bits each, so 16383 stands for 16384. The mask
    // keeps the top four bits, which are not part of the size.
    header = (header & 0xF0000000u) | 16383u | 16383u << 14;
    const uint8_t headerBytes[]
        = { uint8_t(header), uint8_t(header >> 8), uint8_t(header >> 16), uint8_t(header >> 24) };
    std::memcpy(bits, headerBytes, 4);

    // The codes tell three cases apart: no known signature, a known signature with unusable data,
    // and a size above the limit. 100000 × 100000 is 10^10 pixels, more than 32 bits hold, so it
    // also checks that the product does not wrap. The WebP header is given with its length because
    // the literal contains zero bytes.
    struct Case {
        const char* name;
        Data data;
        long code;
    } cases[] = {
        { "JPEG over 100 megapixels", hugeJPEG, ImageIOErrorTooLarge },
        { "GIF over 100 megapixels", hugeGIF, ImageIOErrorTooLarge },
        { "WebP over 100 megapixels", hugeWebP, ImageIOErrorTooLarge },
        { "empty", Data(), ImageIOErrorUnknownType },
        { "text", Data::fromString("not an image at all"), ImageIOErrorUnknownType },
        { "flipped PNG byte", flipped, ImageIOErrorCorrupt },
        { "PNG header only", Data(png.bytes(), 20), ImageIOErrorCorrupt },
        { "PNG over 100 megapixels", pngOfSize(20000, 20000), ImageIOErrorTooLarge },
        { "PNG of 100000 x 100000", pngOfSize(100000, 100000), ImageIOErrorTooLarge },
        { "JPEG marker then garbage", Data::fromString("\xFF\xD8\xFF\xE0 garbage garbage garbage"),
            ImageIOErrorCorrupt },
        { "GIF header only", Data::fromString("GIF89a"), ImageIOErrorCorrupt },
        { "WebP header only", Data("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageIOErrorCorrupt },
    };
    for (auto& c : cases) {
        auto result = UIImage::decode(c.data);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().domain, ImageIOErrorDomain) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().description();
    }
}

TEST(Images, ProgressivePNGGivesPartialImages)
{
    auto image = picture(40, 40);
    auto png = ImageCodecs::encodePNG(*image).value();
    auto source = CGImageSource::createIncremental();
    // The signature and the header chunk take 33 bytes, so at 30 the size is not yet known and
    // there is no image to give.
    source->updateData(Data(png.bytes(), 30), false);
    EXPECT_EQ(source->status(), kCGImageStatusReadingHeader);
    EXPECT_FALSE(source->createImageAtIndex(0));

    source->updateData(Data(png.bytes(), png.length() / 2), false);
    EXPECT_EQ(source->status(), kCGImageStatusIncomplete);
    auto partial = source->createImageAtIndex(0);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial.value()->width(), 40u);
    EXPECT_EQ(partial.value()->pixelAt(3, 0), image->pixelAt(3, 0)) << "rows that arrived";
    EXPECT_EQ(partial.value()->pixelAt(3, 39).a, 0) << "rows still missing are transparent";

    // The last update again passes the whole file, and its flag says that no more will come. The
    // final image has to match exactly, with nothing left over from the partial one.
    source->updateData(png, true);
    EXPECT_EQ(source->status(), kCGImageStatusComplete);
    EXPECT_EQ(source->createImageAtIndex(0).value()->copyRGBA(), image->copyRGBA());
    EXPECT_EQ(source->type(), "public.png");
}

TEST(Images, InterlacedPNGFillsInPassByPass)
{
    auto image = picture(40, 40);
    Data png = makeInterlacedPNG(*image);
    auto whole = UIImage::decode(png);
    ASSERT_TRUE(whole) << whole.error().description();
    EXPECT_EQ(whole.value()->CGImage()->copyRGBA(), image->copyRGBA());

    // Part way through, the early passes already cover the whole picture in blocks (each
    // pixel they read is repeated over the block it stands for); the last pass, which alone
    // reads odd rows, has not come yet.
    auto source = CGImageSource::createIncremental();
    // A third of the file is enough for the coarse passes but not for the last one, which holds
    // about half of the pixels.
    source->updateData(Data(png.bytes(), png.length() / 3), false);
    EXPECT_EQ(source->status(), kCGImageStatusIncomplete);
    auto partial = source->createImageAtIndex(0);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial.value()->width(), 40u);
    EXPECT_EQ(partial.value()->pixelAt(0, 0), image->pixelAt(0, 0));
    // (0, 0) and (8, 8) are on the first pass's grid of every eighth pixel in both directions, so
    // they are already exact. (1, 1) is on an odd row and shows a neighbour's colour until the
    // last pass.
    EXPECT_EQ(partial.value()->pixelAt(8, 8), image->pixelAt(8, 8));
    EXPECT_GT(partial.value()->pixelAt(3, 39).a, 0) << "covered, coarsely";
    EXPECT_NE(partial.value()->pixelAt(1, 1), image->pixelAt(1, 1)) << "not yet refined";
    source->updateData(png, true);
    EXPECT_EQ(source->status(), kCGImageStatusComplete);
    EXPECT_EQ(source->createImageAtIndex(0).value()->copyRGBA(), image->copyRGBA());
}

TEST(Images, GIFFramesAreCompositedWithDisposalAndDelays)
{
    // 4 × 2 canvas. Frame 0: all red, delay 0. Frame 1: a 2 × 1 patch at (1, 0), green with a
    // transparent pixel, 0.01 s, disposed to background. Frame 2: a blue pixel at (3, 1), 0.2 s.
    std::vector<GifFrame> frames = {
        { 0, 0, 4, 2, std::vector<uint8_t>(8, 0), 0, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
        { 1, 0, 2, 1, { 1, 3 }, 1, DISPOSE_BACKGROUND, 3 },
        { 3, 1, 1, 1, { 2 }, 20, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
    };
    auto source = CGImageSource::createWithData(makeGIF(4, 2, frames));
    ASSERT_EQ(source->count(), 3u);
    EXPECT_EQ(source->type(), "public.gif");
    // The patch draws green at x = 1, and its second pixel has the transparent index 3, so x = 2
    // keeps the red of frame 0. Disposal does not show yet, because it applies after a frame has
    // been displayed.
    auto f1 = source->createImageAtIndex(1).value();
    EXPECT_EQ(f1->pixelAt(1, 0), rgba(0, 255, 0));
    EXPECT_EQ(f1->pixelAt(2, 0), rgba(255, 0, 0)) << "transparent pixels show the frame before";
    EXPECT_EQ(f1->pixelAt(0, 1), rgba(255, 0, 0));
    auto f2 = source->createImageAtIndex(2).value();
    // Background here means transparent, not a colour from the table.
    EXPECT_EQ(f2->pixelAt(1, 0).a, 0) << "frame 1's area was disposed to the background";
    EXPECT_EQ(f2->pixelAt(0, 0), rgba(255, 0, 0));
    EXPECT_EQ(f2->pixelAt(3, 1), rgba(0, 0, 255));

    // GIF delays count hundredths of a second. The unclamped value is what the file says; the
    // other raises the very short 0 and 0.01 to 0.1 and leaves 0.2 as it is.
    double unclamped[] = { 0, 0.01, 0.2 }, clamped[] = { 0.1, 0.1, 0.2 };
    for (size_t i = 0; i < 3; ++i) {
        auto gif = source->copyPropertiesAtIndex(i).dictionary()->at(kCGImagePropertyGIFDictionary);
        EXPECT_DOUBLE_EQ(
            gif.dictionary()->at(kCGImagePropertyGIFUnclampedDelayTime).doubleValue(), unclamped[i]);
        EXPECT_DOUBLE_EQ(gif.dictionary()->at(kCGImagePropertyGIFDelayTime).doubleValue(), clamped[i]);
    }
    auto still = UIImage::imageWithData(makeGIF(4, 2, frames));
    ASSERT_TRUE(still) << "the still decoder takes the first frame";
    EXPECT_EQ(still->CGImage()->pixelAt(1, 0), rgba(255, 0, 0));
}

TEST(Images, GIFDisposeToPreviousRestoresTheCanvas)
{
    std::vector<GifFrame> frames = {
        { 0, 0, 2, 1, { 0, 0 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
        { 0, 0, 1, 1, { 2 }, 10, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR },
        { 1, 0, 1, 1, { 1 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
    };
    auto source = CGImageSource::createWithData(makeGIF(2, 1, frames));
    ASSERT_EQ(source->count(), 3u);
    // Frame 1 covers the left pixel with blue, but its disposal brings back what was there before.
    // Frame 2 therefore shows the red of frame 0 on the left beside its own green.
    EXPECT_EQ(source->createImageAtIndex(1).value()->pixelAt(0, 0), rgba(0, 0, 255));
    EXPECT_EQ(source->createImageAtIndex(2).value()->pixelAt(0, 0), rgba(255, 0, 0));
    EXPECT_EQ(source->createImageAtIndex(2).value()->pixelAt(1, 0), rgba(0, 255, 0));
}

TEST(Images, TruncatedOrHostileGIFs)
{
    std::vector<GifFrame> frames = {
        { 0, 0, 2, 2, { 0, 0, 0, 0 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
        { 0, 0, 2, 2, { 1, 1, 1, 1 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
    };
    auto truncated = CGImageSource::createWithData(makeGIF(2, 2, frames, true));
    EXPECT_GE(truncated->count(), 1u) << "frames before the cut are kept";

    // A frame descriptor claiming 65535 × 65535 must not be allocated.
    Data hostile = makeGIF(2, 2, { frames[0] });
    auto& bytes = hostile.vector();
    // The search starts after the 6-byte signature and the 7-byte screen descriptor. The colour
    // table holds just 0 and 255, so it cannot be mistaken for the 0x2C that opens an image
    // descriptor. Width and height are at offsets 5 to 8, behind the left and top positions.
    for (size_t i = 13; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0x2C) {
            bytes[i + 5] = bytes[i + 6] = bytes[i + 7] = bytes[i + 8] = 0xFF;
            break;
        }
    auto result = UIImage::decode(hostile);
    EXPECT_FALSE(result);
}

// Where a damaged or unusual record stream ends the animation: an extension with no data block is
// a sound record and skipped; a byte that starts no record ends the frames there, as a cut does;
// what follows the trailer is not read. The frames kept are the plain file's, pixel for pixel.
TEST(Images, GIFRecordsEndTheFramesWhereTheyStopMakingSense)
{
    std::vector<GifFrame> frames = {
        { 0, 0, 2, 2, { 0, 1, 2, 3 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
        { 1, 0, 1, 2, { 2, 0 }, 20, DISPOSE_BACKGROUND, 0 },
        { 0, 1, 2, 1, { 3, 1 }, 30, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
    };
    Data plain = makeGIF(2, 2, frames);
    // Where each frame's records start (its graphic control) and where the trailer is.
    std::vector<size_t> starts;
    // Skips the 13 bytes of header and screen descriptor and the table of four colours at three
    // bytes each. A match jumps 7 bytes, and the loop's own step makes it the 8 that a graphic
    // control takes.
    for (size_t i = 13 + 12; i + 2 < plain.length(); ++i)
        if (plain.bytes()[i] == 0x21 && plain.bytes()[i + 1] == 0xF9 && plain.bytes()[i + 2] == 4)
            starts.push_back(i), i += 7;
    // Guards the offsets that follow: a chance match inside compressed data would add a start and
    // fail here.
    ASSERT_EQ(starts.size(), frames.size());
    size_t trailer = plain.length() - 1;
    ASSERT_EQ(plain.bytes()[trailer], 0x3B);
    auto inserted = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> v = plain.vector();
        v.insert(v.begin() + long(at), bytes.begin(), bytes.end());
        return Data(std::move(v));
    };
    // In both, the zero that ends an extension comes straight after the label, so there is no data
    // block to read.
    const std::vector<uint8_t> emptyControl { 0x21, 0xF9, 0x00 }, emptyApplication { 0x21, 0xFF, 0x00 };
    std::vector<uint8_t> emptyThenNoRecord = emptyControl;
    // GIF records start with 0x21, 0x2C or 0x3B, so the 4 starts none. The empty extension before
    // it is skipped, but the third frame behind it is lost.
    emptyThenNoRecord.insert(emptyThenNoRecord.end(), { 0x04, 0x00, 0x00, 0x02 });
    std::vector<uint8_t> cut = plain.vector();
    // Drops the trailer and, one byte before it, the zero that closes the last frame's data. The
    // pixels are complete, so the frame still counts.
    cut.resize(trailer - 1);
    // `frames` is the number expected to survive. In the third case the empty control lies between
    // a frame's own control, which is 8 bytes long, and its image; it must not wipe out the delay
    // of 0.2 already read.
    struct Case {
        const char* name;
        Data data;
        size_t frames;
        std::vector<double> delays;
    } cases[] = {
        { "the plain file", plain, 3, { 0.1, 0.2, 0.3 } },
        { "an empty graphic control before a frame's", inserted(starts[1], emptyControl), 3,
            { 0.1, 0.2, 0.3 } },
        { "an empty graphic control after a frame's", inserted(starts[1] + 8, emptyControl), 3,
            { 0.1, 0.2, 0.3 } },
        { "an empty application extension", inserted(starts[0], emptyApplication), 3, { 0.1, 0.2, 0.3 } },
        { "an empty extension before the trailer", inserted(trailer, emptyApplication), 3,
            { 0.1, 0.2, 0.3 } },
        { "a byte that starts no record after the first frame", inserted(starts[1], { 0x04 }), 1, { 0.1 } },
        { "an empty control, then a byte that starts no record", inserted(starts[2], emptyThenNoRecord), 2,
            { 0.1, 0.2 } },
        { "frames after the trailer",
            inserted(trailer + 1, { plain.bytes() + starts[0], plain.bytes() + trailer }), 3,
            { 0.1, 0.2, 0.3 } },
        { "cut after the last frame's data, before its terminator", Data(cut), 3, { 0.1, 0.2, 0.3 } },
    };
    // The plain file goes through the same decoder, so the pixel comparison shows that damage
    // changes nothing in the frames kept. The delays are checked against fixed numbers instead.
    auto expected = ImageCodecs::decodeGIF(plain.bytes(), plain.length());
    ASSERT_TRUE(expected.ok());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ImageCodecs::decodeGIF(c.data.bytes(), c.data.length());
        ASSERT_TRUE(result.ok()) << result.error().description();
        ASSERT_EQ(result->frames.size(), c.frames);
        for (size_t i = 0; i < c.frames; ++i) {
            EXPECT_DOUBLE_EQ(result->frames[i].unclampedDelay, c.delays[i]) << "frame " << i;
            auto& got = *result->frames[i].image;
            auto& want = *expected->frames[i].image;
            for (size_t y = 0; y < 2; ++y)
                for (size_t x = 0; x < 2; ++x)
                    EXPECT_EQ(got.pixelAt(x, y), want.pixelAt(x, y))
                        << "frame " << i << " at " << x << "," << y;
        }
    }
}

// Each frame of an animation is a whole canvas in memory: frames after the first are kept while
// all of them fit in the animation budget, and the still decoder reads the first frame alone
// (a later frame it would refuse does not spoil it). Every frame here draws one more pixel.
TEST(Images, AnimationsKeepTheFramesTheBudgetHoldsAndStillsTheFirstAlone)
{
    // Frame i draws the pixel at column i % w, row i / w. Nothing is disposed, so the drawn pixels
    // add up and show how many frames went into a canvas. The colour index stays below 3, within
    // the four-entry table.
    auto pixelFrames = [](int w, int count) {
        std::vector<GifFrame> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back(
                { i % w, i / w, 1, 1, { uint8_t(i % 3) }, 5, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR });
        return frames;
    };
    // A second frame descriptor claiming 65535 × 65535, which the whole decode refuses.
    Data absurd = makeGIF(4, 4, pixelFrames(4, 2));
    // The first descriptor stays intact, so the still decoder has a frame to show, while the
    // source, which reads them all, ends up with none.
    for (size_t i = 13, seen = 0; i + 9 < absurd.length(); ++i)
        if (absurd.bytes()[i] == 0x2C && ++seen == 2) {
            std::memset(absurd.mutableBytes() + i + 5, 0xFF, 4);
            break;
        }
    // 2^25 pixels hold 32 canvases of 1024 × 1024 or 16 of 2048 × 1024. The 300 small frames need
    // just 307200 pixels and all fit. A canvas of 10000 × 10000 is over the budget by itself, yet
    // its first frame is kept.
    ASSERT_EQ(ImageCodecs::kMaxAnimationPixels, uint64_t(1) << 25) << "the counts below are of this budget";
    struct Case {
        const char* name;
        Data data;
        size_t frames; // what the source counts
        size_t step { 1 }; // frame i draws the pixel i * step, counted along the rows
    } cases[] = {
        { "four pixels on a canvas of 10000 x 10000", makeGIF(10000, 10000, pixelFrames(10000, 4)), 1 },
        { "forty frames of a megapixel", makeGIF(1024, 1024, pixelFrames(1024, 40)), 32 },
        { "three hundred frames of 32 x 32", makeGIF(32, 32, pixelFrames(32, 300)), 300 },
        { "a second frame of absurd size", absurd, 0 },
        { "eighteen WebP frames of a sixteenth of the budget", webpOnCanvas(2048, 1024, 18), 16, 2 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto still = UIImage::decode(c.data);
        ASSERT_TRUE(still) << still.error().description();
        EXPECT_EQ(still.value()->CGImage()->pixelAt(0, 0).a, 255);
        // c.step is the column that the second frame draws, so it must still be empty in the still
        // image.
        EXPECT_EQ(still.value()->CGImage()->pixelAt(c.step, 0).a, 0) << "the first frame, not a later one";
        auto source = CGImageSource::createWithData(c.data);
        ASSERT_EQ(source->count(), c.frames);
        // With no frames or just one, the checks on the still image above have covered everything.
        if (c.frames < 2)
            continue;
        // The last frame kept shows every pixel drawn until then, and none after.
        auto last = source->createImageAtIndex(c.frames - 1).value();
        // For 300 frames on 32 columns the last pixel drawn is number 299, at column 11 of row 9,
        // and the next one, at column 12, must be empty. The WebP case has 16 frames in steps of
        // two, so it checks columns 30 and 32.
        size_t w = last->width(), drawn = (c.frames - 1) * c.step, next = c.frames * c.step;
        EXPECT_EQ(last->pixelAt(drawn % w, drawn / w).a, 255);
        EXPECT_EQ(last->pixelAt(next % w, next / w).a, 0);
        EXPECT_FALSE(source->createImageAtIndex(c.frames));
    }
}

// How far the peak resident memory of a child grows while it decodes `data` (SIZE_MAX when the
// child did not end by itself within a generous bound).
size_t peakGrowthDecoding(const Data& data)
{
    // The kernel gives VmHWM in kilobytes, and the shift by 10 turns it into bytes.
    auto peak = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return size_t(std::stoull(line.substr(6))) << 10;
        return size_t(0);
    };
    int fds[2];
    if (pipe(fds) != 0)
        return SIZE_MAX;
    ChildErrors errors;
    pid_t child = fork();
    if (child == 0) {
        errors.redirectInChild();
        // If the decoder hangs, the alarm's signal ends the child. It then counts as not having
        // exited by itself, and the caller gets SIZE_MAX instead of waiting forever.
        alarm(60);
        size_t before = peak();
        // Every frame the budget holds, so the first frame too.
        (void)CGImageSource::createWithData(data)->count();
        size_t growth = peak() - before;
        ssize_t written = write(fds[1], &growth, sizeof growth);
        // _exit leaves without running exit handlers or flushing the output buffers inherited from
        // the parent, which would otherwise be printed twice.
        _exit(written == sizeof growth ? 0 : 1);
    }
    // The parent must give up its copy of the write end; otherwise the read below would wait
    // forever if the child died without writing.
    close(fds[1]);
    size_t growth = SIZE_MAX;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = SIZE_MAX;
    close(fds[0]);
    int status = 0;
    // Collects the child so that no zombie is left. A number that arrived still counts only if the
    // child then exited with 0.
    waitpid(child, &status, 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : SIZE_MAX;
}

// A header may claim a canvas of 30 megapixels (120 MB of pixels) over a few bytes of data: the
// decoders cost what was decoded before the data ran out or what the frames drew, never the
// canvas the header claims. (JPEG is left out: a cut JPEG shows its missing rows grey, as the
// platform does.)
TEST(Images, AVastCanvasOverFewBytesCostsWhatWasDecoded)
{
    // 30 megapixels is below the 100-megapixel limit and just inside the animation budget of 2^25
    // pixels, so the size alone does not get these files refused and the decoders really run.
    const int w = 6000, h = 5000;
    const size_t canvasBytes = size_t(w) * h * 4;
    Data gif = makeGIF(2, 1, { { 0, 0, 2, 1, { 0, 1 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR } });
    const uint8_t screen[] = { uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8) };
    std::memcpy(gif.mutableBytes() + 6, screen, 4);
    // Cuts off the trailer and the end of the frame's data, so decoding runs out of input part way
    // through the first frame.
    gif.vector().resize(gif.length() - 4);
    // A lossless still of 4 x 4 whose header says w x h.
    Data lossless = makeWebP(picture(4, 4));
    ASSERT_EQ(std::memcmp(lossless.bytes() + 12, "VP8L", 4), 0);
    uint8_t* bits = lossless.mutableBytes() + 21;
    uint32_t header = uint32_t(bits[0] | bits[1] << 8 | bits[2] << 16 | uint32_t(bits[3]) << 24);
    // The same 14-bit fields as in the oversized WebP of the error test: 5999 and 4999 stand for
    // 6000 × 5000.
    header = (header & 0xF0000000u) | uint32_t(w - 1) | uint32_t(h - 1) << 14;
    for (int i = 0; i < 4; ++i)
        bits[i] = uint8_t(header >> (8 * i));
    // A lossy still of 16 x 16 whose frame header says w x h.
    auto rgba = picture(16, 16, false)->copyRGBA();
    uint8_t* out = nullptr;
    size_t size = WebPEncodeRGBA(rgba.data(), 16, 16, 16 * 4, 50, &out);
    Data lossy(out, size);
    WebPFree(out);
    ASSERT_EQ(std::memcmp(lossy.bytes() + 12, "VP8 ", 4), 0);
    const uint8_t frameSize[] = { uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8) };
    // The size follows the 12-byte RIFF header, the 8-byte chunk header, a 3-byte frame tag and a
    // 3-byte start code. The top two bits of each 16-bit value are a scaling hint, and 6000 and
    // 5000 are small enough to leave them zero.
    std::memcpy(lossy.mutableBytes() + 26, frameSize, 4);
    // The animation's first frame is always shown, and its one pixel is all that is drawn.
    Data animated = webpOnCanvas(w, h, 3);
    Data gifAnimated = makeGIF(2, 1,
        { { 0, 0, 1, 1, { 1 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR },
            { 1, 0, 1, 1, { 2 }, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR } });
    // Only the canvas grows; the two frames keep their single pixels at columns 0 and 1.
    std::memcpy(gifAnimated.mutableBytes() + 6, screen, 4);
    struct Case {
        const char* name;
        Data data;
    } cases[] = {
        { "GIF whose first frame is cut", gif },
        { "GIF animation of one-pixel frames", gifAnimated },
        { "lossless WebP still", lossless },
        { "lossy WebP still", lossy },
        { "WebP animation of one-pixel frames", animated },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t growth = peakGrowthDecoding(c.data);
        ASSERT_NE(growth, SIZE_MAX) << "the decoding child did not end by itself";
        // Far below one canvas; the sanitizers' shadow of a canvas-sized allocation is an eighth.
        EXPECT_LT(growth, canvasBytes / 3) << "of a canvas of " << (canvasBytes >> 20) << " MB";
    }
}

TEST(Images, WebPStillAndTheFirstFrameOfAnimations)
{
    auto image = picture(12, 10);
    auto still = UIImage::decode(makeWebP(image));
    ASSERT_TRUE(still) << still.error().description();
    // Column 5 is opaque and must come back exactly. Column 0 is the translucent one, and its
    // alpha may be off by one.
    EXPECT_EQ(still.value()->CGImage()->pixelAt(5, 5), image->pixelAt(5, 5));
    EXPECT_NEAR(still.value()->CGImage()->pixelAt(0, 5).a, 128, 1);

    auto red = CGContext::makeImageContext(CGSizeMake(8, 8), false, 1),
         blue = CGContext::makeImageContext(CGSizeMake(8, 8), false, 1);
    red->setRGBFillColor(1, 0, 0, 1);
    red->fillRect(CGRectMake(0, 0, 8, 8));
    blue->setRGBFillColor(0, 0, 1, 1);
    blue->fillRect(CGRectMake(0, 0, 8, 8));
    Data animated = makeAnimatedWebP({ red->makeImage(), blue->makeImage() }, 150);
    auto first = UIImage::imageWithData(animated);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->CGImage()->pixelAt(4, 4), rgba(255, 0, 0));
    auto source = CGImageSource::createWithData(animated);
    ASSERT_EQ(source->count(), 2u);
    EXPECT_EQ(source->createImageAtIndex(1).value()->pixelAt(4, 4), rgba(0, 0, 255));
    auto props = source->copyPropertiesAtIndex(0).dictionary()->at(kCGImagePropertyWebPDictionary);
    // The WebP dictionary uses the GIF key for its delay, so one reader can serve both formats.
    // The 150 ms come back as 0.15 seconds.
    EXPECT_DOUBLE_EQ(props.dictionary()->at(kCGImagePropertyGIFUnclampedDelayTime).doubleValue(), 0.15);
}

TEST(Images, AnimatedImagesHaveOneDuration)
{
    auto a = UIImage::imageWithCGImage(picture(4, 4), 2), b = UIImage::imageWithCGImage(picture(4, 4), 2);
    // The duration covers the whole cycle, not one frame. The size comes from the frames: 4 pixels
    // at scale 2 are 2 points.
    auto animated = UIImage::animatedImageWithImages({ a, b }, 0.5);
    ASSERT_TRUE(animated);
    EXPECT_EQ(animated->images().size(), 2u);
    EXPECT_EQ(animated->duration(), 0.5);
    EXPECT_EQ(animated->size(), CGSizeMake(2, 2));
    EXPECT_FALSE(UIImage::animatedImageWithImages({}, 1));
}

TEST(Images, ScalingIsBilinear)
{
    // One black and one white pixel, stretched four times. The centre of output pixel 4 falls at
    // 4.5 / 4 = 1.125 in the source, 0.625 of the way from the black centre at 0.5 to the white
    // one at 1.5, so about 159. Pixel 3 gives about 96. The outermost pixels lie beyond both
    // centres and keep the pure colours.
    std::vector<uint8_t> px = { 0, 0, 0, 255, 255, 255, 255, 255 };
    auto image = UIImage::imageWithCGImage(CGImage::makeWithRGBA(2, 1, px.data(), true));
    auto ctx = CGContext::makeImageContext(CGSizeMake(8, 1), false, 1);
    image->drawInRect(*ctx, CGRectMake(0, 0, 8, 1));
    auto out = ctx->makeImage();
    EXPECT_EQ(out->pixelAt(0, 0).r, 0) << "edges stay solid";
    EXPECT_EQ(out->pixelAt(7, 0).r, 255);
    EXPECT_GT(out->pixelAt(4, 0).r, 100) << "the middle blends";
    EXPECT_LT(out->pixelAt(3, 0).r, 155);
    EXPECT_LT(out->pixelAt(3, 0).r, out->pixelAt(4, 0).r);
}

TEST(Images, ARenderingModeIsKeptThroughResizingAndLeavesTheOriginalAlone)
{
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
    auto image = UIImage::imageWithCGImage(CGImage::makeWithRGBA(4, 4, pixels.data(), true));
    ASSERT_NE(image, nullptr);
    auto original = image->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal);
    // Setting a mode returns a new image. The first one stays automatic, and both share the same
    // pixels.
    EXPECT_EQ(image->renderingMode(), UIImageRenderingModeAutomatic);
    EXPECT_EQ(original->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    EXPECT_EQ(original->CGImage(), image->CGImage());
    auto resized
        = original->resizableImageWithCapInsets(UIEdgeInsetsMake(1, 1, 1, 1), UIImageResizingModeStretch);
    EXPECT_EQ(resized->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    // Changing the mode of a resizable image keeps its caps.
    auto template_ = resized->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
    // The checks go both ways: the mode survived adding caps above, and here the caps and the
    // resizing mode survive a change of rendering mode.
    EXPECT_EQ(template_->capInsets().top, 1);
    EXPECT_EQ(template_->resizingMode(), UIImageResizingModeStretch);
}
