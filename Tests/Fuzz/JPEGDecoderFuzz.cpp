// Feeds arbitrary bytes to the JPEG decoder: it must answer with an image or an Error, and where
// libjpeg itself decodes the bytes to their end, an image with the same pixels as libjpeg's.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CodecReference;
    auto result = ImageCodecs::decodeJPEG(data, size);
    // Ours gives up past a thousand scans, as the platform does.
    size_t scans = 0;
    for (size_t i = 0; i + 1 < size; ++i)
        scans += data[i] == 0xFF && data[i + 1] == 0xDA;
    if (size < 4 || scans > 1000)
        return 0;
    if (auto reference = libjpegDecode(data, size)) {
        // Images are at most 32767 pixels a side (the drawing library's limit); libjpeg goes
        // further, so a refusal of a wider or taller header as too large is right.
        bool overSide = reference->width > 0x7fff || reference->height > 0x7fff;
        if (!result.ok() && overSide && result.error().code == ImageIOErrorTooLarge)
            return 0;
        if (!result.ok()) {
            std::fprintf(stderr, "libjpeg decodes what ours refuses: %s\n",
                result.error().localizedDescription().c_str());
            std::abort();
        }
        auto differs = difference(*reference, pixelsOf(**result));
        if (!differs.empty()) {
            std::fprintf(stderr, "ours differs from libjpeg: %s\n", differs.c_str());
            std::abort();
        }
    }
    return 0;
}
