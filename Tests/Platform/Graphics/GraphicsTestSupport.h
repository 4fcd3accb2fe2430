// Helpers of the drawing tests: pixel reads and comparison with reference pictures checked in
// under References/. A missing or different reference fails; TARVO_UPDATE_REFERENCES=1 (see
// scripts/update-graphics-references) rewrites them on purpose.
#pragma once

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/ImageCodecs.h"
#include "Platform/Graphics/UIImage.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace GraphicsTest {

inline std::string referencePath(const std::string& name)
{
    // CTest names the checkout; a path compiled in would keep other clones off the compiler cache.
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/Platform/Graphics/References/" + name + ".png";
}

inline Data readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Data(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

inline void writeFile(const std::string& path, const Data& data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.bytes()), std::streamsize(data.length()));
}

// Every channel of every pixel within `tolerance`, except at most `outliers` pixels (antialiased
// edges may move a little between library versions).
inline ::testing::AssertionResult matchesReference(const std::shared_ptr<CGImage>& image, const std::string& name,
    int tolerance = 6, size_t outliers = 0)
{
    if (!image)
        return ::testing::AssertionFailure() << "no image";
    std::string path = referencePath(name);
    auto encoded = ImageCodecs::encodePNG(*image);
    if (const char* update = std::getenv("TARVO_UPDATE_REFERENCES"); update && std::string(update) == "1") {
        writeFile(path, encoded.value());
        // Said out loud, so that a rewrite never passes for a comparison.
        std::fprintf(stderr, "rewrote reference %s\n", path.c_str());
        return ::testing::AssertionSuccess();
    }
    if (const char* out = std::getenv("TARVO_GRAPHICS_OUTPUT"))
        writeFile(std::string(out) + "/" + name + ".png", encoded.value());
    Data data = readFile(path);
    if (data.empty())
        return ::testing::AssertionFailure() << "missing reference " << path << " (run scripts/update-graphics-references)";
    auto reference = ImageCodecs::decodePNG(data.bytes(), data.length());
    if (!reference)
        return ::testing::AssertionFailure() << "unreadable reference " << path;
    auto& ref = reference.value();
    if (ref->width() != image->width() || ref->height() != image->height())
        return ::testing::AssertionFailure() << "size " << image->width() << "x" << image->height() << " differs from reference "
                                             << ref->width() << "x" << ref->height();
    size_t bad = 0;
    int worst = 0;
    for (size_t y = 0; y < image->height(); ++y)
        for (size_t x = 0; x < image->width(); ++x) {
            RGBA8 a = image->pixelAt(x, y), b = ref->pixelAt(x, y);
            // Compare premultiplied, so invisible colour differences do not count.
            int d = std::max({ std::abs(a.r * a.a - b.r * b.a) / 255, std::abs(a.g * a.a - b.g * b.a) / 255,
                std::abs(a.b * a.a - b.b * b.a) / 255, std::abs(int(a.a) - int(b.a)) });
            worst = std::max(worst, d);
            if (d > tolerance)
                ++bad;
        }
    if (bad > outliers)
        return ::testing::AssertionFailure() << bad << " pixels differ from " << path << " (worst by " << worst << ")";
    return ::testing::AssertionSuccess();
}

inline RGBA8 rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return { r, g, b, a }; }

inline ::testing::AssertionResult near(RGBA8 actual, RGBA8 expected, int tolerance = 3)
{
    int d = std::max({ std::abs(actual.r - expected.r), std::abs(actual.g - expected.g), std::abs(actual.b - expected.b),
        std::abs(actual.a - expected.a) });
    if (actual.a == 0 && expected.a == 0)
        d = 0;
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << int(actual.r) << "," << int(actual.g) << "," << int(actual.b) << ","
                                         << int(actual.a) << ") expected (" << int(expected.r) << "," << int(expected.g) << ","
                                         << int(expected.b) << "," << int(expected.a) << ")";
}

}
