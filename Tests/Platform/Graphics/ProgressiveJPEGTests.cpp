// A progressive JPEG shows the scans that arrived, wherever the data stops: inside coded data,
// inside a later Huffman table or inside a later scan header.
#include "Platform/Graphics/ImageCodecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

// A smooth picture with detail, written with the library's standard progressive scan script.
Data progressiveJPEG(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3] = uint8_t(x * 255 / width);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / height);
            row[size_t(x) * 3 + 2] = uint8_t(((x / 4 + y / 4) % 2) * 200);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Data data(out, size);
    std::free(out);
    return data;
}

struct Region {
    size_t start, end; // [start, end)
    bool codedData; // a scan's coded data, else a marker segment
};

// The file's marker segments and coded data in order.
std::vector<Region> regions(const Data& jpeg)
{
    const uint8_t* b = jpeg.bytes();
    size_t n = jpeg.length();
    std::vector<Region> out;
    size_t i = 2;
    while (i + 4 <= n) {
        uint8_t marker = b[i + 1];
        if (marker == 0xD9)
            break;
        size_t end = i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
        out.push_back({ i, end, false });
        i = end;
        if (marker == 0xDA) {
            size_t data = i;
            while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
                ++i;
            out.push_back({ data, i, true });
        }
    }
    return out;
}

std::vector<uint8_t> pixels(const CGImage& image)
{
    std::vector<uint8_t> out;
    for (size_t y = 0; y < image.height(); ++y)
        for (size_t x = 0; x < image.width(); ++x) {
            auto p = image.pixelAt(x, y);
            out.insert(out.end(), { p.r, p.g, p.b });
        }
    return out;
}

} // namespace

TEST(ProgressiveJPEG, EveryCutAfterTheFirstScanShowsTheScansRead)
{
    Data jpeg = progressiveJPEG(40, 24);
    auto layout = regions(jpeg);
    size_t scans = 0;
    size_t firstScanEnd = 0;
    for (const auto& region : layout)
        if (region.codedData && ++scans == 1)
            firstScanEnd = region.end;
    ASSERT_GE(scans, 5u) << "the test needs a file of several scans";

    // A cut inside a marker segment between scans shows what a cut at the segment's start shows:
    // the scans before it, no more and no less.
    std::vector<uint8_t> atSegmentStart;
    size_t region = 0;
    for (size_t cut = firstScanEnd; cut <= jpeg.length(); ++cut) {
        auto image = ImageCodecs::decodeJPEG(jpeg.bytes(), cut);
        ASSERT_TRUE(image.ok()) << "cut at " << cut << " of " << jpeg.length() << ": "
                                << image.error().description();
        ASSERT_EQ((*image)->width(), 40u);
        ASSERT_EQ((*image)->height(), 24u);
        while (region < layout.size() && layout[region].end <= cut && !(layout[region].start == cut))
            ++region;
        if (region >= layout.size() || layout[region].codedData)
            continue;
        if (cut == layout[region].start)
            atSegmentStart = pixels(**image);
        else
            EXPECT_EQ(pixels(**image), atSegmentStart)
                << "cut at " << cut << " inside the segment from " << layout[region].start;
    }
}

// A damaged table later in a whole file counts as the end of the data too.
TEST(ProgressiveJPEG, ADamagedLaterTableShowsTheScansBeforeIt)
{
    Data jpeg = progressiveJPEG(40, 24);
    auto layout = regions(jpeg);
    size_t scans = 0, table = 0;
    for (const auto& region : layout) {
        scans += region.codedData;
        if (scans >= 2 && !region.codedData && jpeg.bytes()[region.start + 1] == 0xC4) {
            table = region.start;
            break;
        }
    }
    ASSERT_GT(table, 0u);
    Data damaged = jpeg;
    // Sixteen counts of 255: more codes than a table may hold.
    std::memset(damaged.mutableBytes() + table + 5, 0xFF, 16);
    auto image = ImageCodecs::decodeJPEG(damaged.bytes(), damaged.length());
    ASSERT_TRUE(image.ok()) << image.error().description();
    auto before = ImageCodecs::decodeJPEG(jpeg.bytes(), table);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(pixels(**image), pixels(**before));
}

// Before the first scan has been read there is nothing to show.
TEST(ProgressiveJPEG, CutsBeforeTheFirstScanEndAreRefused)
{
    Data jpeg = progressiveJPEG(40, 24);
    auto layout = regions(jpeg);
    size_t firstScanStart = 0;
    for (const auto& region : layout)
        if (region.codedData) {
            firstScanStart = region.start;
            break;
        }
    ASSERT_GT(firstScanStart, 0u);
    for (size_t cut = 4; cut < firstScanStart; ++cut)
        EXPECT_FALSE(ImageCodecs::decodeJPEG(jpeg.bytes(), cut).ok()) << cut;
}
