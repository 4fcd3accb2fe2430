// Feeds arbitrary bytes to the WebP decoder: it must answer with an image or an Error, and for a
// still picture that libwebp's own decoder decodes too, the same pixels as it.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <webp/demux.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CodecReference;
    auto result = ImageCodecs::decodeWebP(data, size);
    WebPBitstreamFeatures features;
    if (!result.ok() || WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation)
        return 0;
    if (auto reference = libwebpDecode(data, size)) {
        auto differs = difference(*reference, pixelsOf(*result->frames[0].image));
        if (!differs.empty()) {
            std::fprintf(stderr, "ours differs from libwebp: %s\n", differs.c_str());
            std::abort();
        }
    }
    return 0;
}
