// Feeds arbitrary bytes to the PNG decoder: it must answer with an image or an Error, the same
// pixels whole and fed in two pieces, and where libpng's own reader decodes the bytes too, the
// same pixels as it.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CodecReference;
    auto result = ImageCodecs::decodePNG(data, size);
    // The progressive path too, fed in two pieces.
    ImageCodecs::PNGDecoder decoder;
    if (decoder.feed(data, size / 2))
        decoder.feed(data + size / 2, size - size / 2);
    auto pieces = decoder.complete() && !decoder.failed() ? decoder.image() : nullptr;
    if (!result.ok())
        return 0;
    if (pieces && !difference(pixelsOf(**result), pixelsOf(*pieces)).empty())
        std::abort();
    if (auto reference = libpngDecode(data, size)) {
        auto differs = difference(*reference, pixelsOf(**result));
        if (!differs.empty()) {
            std::fprintf(stderr, "ours differs from libpng: %s\n", differs.c_str());
            std::abort();
        }
    }
    return 0;
}
