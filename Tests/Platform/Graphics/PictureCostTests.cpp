// Pictures that claim far more than their bytes hold: a few hundred bytes of JPEG (baseline or
// progressive) or an interlaced PNG whose header names tens of megapixels, within the decoders'
// limits. Decoding stops at the end of the data and the rest is filled at once, so each costs its
// canvas at most (the PNG not even that: its missing rows stay transparent, untouched), each read
// in a child whose growth in memory is measured. And where a cut falls in the first scan of a
// taller picture, the rows are still libjpeg's own reading of the cut file, pixel for pixel.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/CodecReference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

using namespace CodecReference;

namespace {

std::vector<uint8_t> encodeJPEG(int width, int height, bool progressive, std::mt19937& random)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 80, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    int phase = int(random() % 64);
    while (info.next_scanline < info.image_height) {
        int y = int(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                row[size_t(x) * 3 + k] = uint8_t((x * (k + 2) + y * (4 - k) + phase + int(random() % 9)) % 256);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The same file claiming another size in its frame header.
std::vector<uint8_t> claiming(std::vector<uint8_t> bytes, uint16_t width, uint16_t height)
{
    for (size_t i = 2; i + 9 <= bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = uint8_t(height >> 8);
            bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8);
            bytes[i + 8] = uint8_t(width);
            break;
        }
    return bytes;
}

std::string chunk(const std::string& type, const std::string& data)
{
    auto be32 = [](uint32_t v) {
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    std::string body = type + data;
    return be32(uint32_t(data.size())) + body + be32(uint32_t(::crc32(uLong(0), reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An interlaced RGBA PNG of `width` x `height` whose image data holds `rows` rows of its first pass.
std::vector<uint8_t> interlacedPNG(uint32_t width, uint32_t height, uint32_t rows)
{
    auto be32 = [](uint32_t v) {
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    std::string raw;
    for (uint32_t y = 0; y < rows; ++y)
        raw += '\0' + std::string(size_t((width + 7) / 8) * 4, '\x7f');
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedLength = packed.size();
    compress2(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
    std::string file = "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\0\0\x01", 5))
        + chunk("IDAT", std::string(reinterpret_cast<char*>(packed.data()), packedLength)) + chunk("IEND", "");
    return std::vector<uint8_t>(file.begin(), file.end());
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// The growth in memory of decoding the bytes in a child, and whether it decoded them.
std::pair<size_t, bool> costOf(const std::vector<uint8_t>& bytes, bool png)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return { SIZE_MAX, false };
    ChildErrors errors;
    pid_t child = ::fork();
    if (child == 0) {
        errors.redirectInChild();
        ::close(answer[0]);
        size_t start = residentBytes();
        auto image = png ? ImageCodecs::decodePNG(bytes.data(), bytes.size())
                         : ImageCodecs::decodeJPEG(bytes.data(), bytes.size());
        struct rusage usage { };
        ::getrusage(RUSAGE_SELF, &usage);
        size_t peak = size_t(usage.ru_maxrss) * 1024;
        size_t report[2] = { peak > start ? peak - start : 0, image.ok() ? size_t(1) : size_t(0) };
        (void)!::write(answer[1], report, sizeof report);
        ::_exit(0);
    }
    ::close(answer[1]);
    size_t report[2] = { SIZE_MAX, 0 };
    (void)!::read(answer[0], report, sizeof report);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    return { report[0], report[1] == 1 };
}

} // namespace

TEST(PictureCost, APictureClaimingMoreThanItHoldsCostsItsCanvasAtMost)
{
    // What a process may grow by beside the canvas: the decoders' own tables and buffers, and under
    // the address sanitizer its shadow of what was allocated (an eighth of it, written when the
    // room is handed out), as much as two canvases' worth.
    constexpr size_t kSlack = size_t(32) << 20;
    std::mt19937 random(11);
    auto progressive = encodeJPEG(64, 64, true, random), baseline = encodeJPEG(64, 64, false, random);
    // A few hundred bytes: the tables, and the first scan's start.
    auto shortOf = [](const std::vector<uint8_t>& bytes) {
        size_t scan = 2;
        while (scan + 1 < bytes.size() && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA))
            ++scan;
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(std::min(scan + 120, bytes.size() - 1)));
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool png;
        size_t canvas; // the bytes of the canvas it may fill
        size_t claimed; // the bytes of the canvas its header claims
    };
    const Case cases[] = {
        { "a few hundred bytes of a progressive JPEG claiming 8000 x 8000",
            claiming(shortOf(progressive), 8000, 8000), false,
            size_t(8000) * 8000 * 4, size_t(8000) * 8000 * 4 },
        { "a few hundred bytes of a baseline JPEG claiming 8000 x 8000",
            claiming(shortOf(baseline), 8000, 8000), false,
            size_t(8000) * 8000 * 4, size_t(8000) * 8000 * 4 },
        { "a whole baseline JPEG of 64 x 64 claiming 8000 x 8000", claiming(baseline, 8000, 8000), false,
            size_t(8000) * 8000 * 4, size_t(8000) * 8000 * 4 },
        { "a whole progressive JPEG of 64 x 64 claiming 8000 x 8000", claiming(progressive, 8000, 8000), false,
            size_t(8000) * 8000 * 4, size_t(8000) * 8000 * 4 },
        { "an interlaced PNG claiming 10000 x 10000", interlacedPNG(10000, 10000, 2), true, 0,
            size_t(10000) * 10000 * 4 },
    };
    for (const Case& c : cases) {
        auto [growth, decoded] = costOf(c.bytes, c.png);
        EXPECT_TRUE(decoded) << c.name << " (" << c.bytes.size() << " bytes)";
        EXPECT_LE(growth, c.canvas + c.claimed / 4 + kSlack)
            << c.name << " (" << c.bytes.size() << " bytes) grew the process by " << (growth >> 20) << " MiB";
    }
}

TEST(PictureCost, DataStoppingInTheFirstScanShowsLibjpegsRows)
{
    std::mt19937 random(5);
    int compared = 0;
    for (int seed = 0; seed < 24; ++seed) {
        bool isProgressive = seed % 2 == 0;
        int width = 8 + int(random() % 120), height = 200 + int(random() % 1800);
        auto bytes = encodeJPEG(width, height, isProgressive, random);
        // Somewhere in the first third: inside the first scan for most files.
        size_t at = 200 + random() % std::max<size_t>(1, bytes.size() / 3);
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(std::min(at, bytes.size() - 1)));
        SCOPED_TRACE(std::string(isProgressive ? "progressive" : "baseline") + " " + std::to_string(width) + "x"
            + std::to_string(height) + " cut at " + std::to_string(cut.size()) + " of "
            + std::to_string(bytes.size()));
        // And the whole file claiming eight times its height: its data stops at its end marker.
        auto tall = claiming(bytes, uint16_t(width), uint16_t(std::min(height * 8, 0x7fff)));
        for (const auto* file : { &cut, &tall }) {
            auto reference = libjpegDecode(file->data(), file->size());
            if (!reference)
                continue;
            auto ours = ImageCodecs::decodeJPEG(file->data(), file->size());
            ASSERT_TRUE(ours.ok()) << ours.error().localizedDescription();
            EXPECT_EQ(difference(*reference, pixelsOf(**ours)), "") << (file == &cut ? "cut" : "claiming more rows");
            ++compared;
        }
    }
    EXPECT_GT(compared, 24);
}
