// Feeds arbitrary bytes to the WebP decoder: it must answer with an image or an Error. For a still
// picture that libwebp's own decoder decodes too, the same pixels as it; for an animation that
// libwebp's own animation decoder reads, the same frames as it gives (as many as the animation
// budget holds), ending where it ends.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <webp/demux.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CodecReference;
    auto result = ImageCodecs::decodeWebP(data, size);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
        return 0;
    if (!features.has_animation) {
        if (!result.ok())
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
    // Ours refuses canvases over its limits before reading frames; the reference is asked only then.
    if (!result.ok() && result.error().code == ImageIOErrorTooLarge)
        return 0;
    auto reference = libwebpAnimDecode(data, size);
    if (!reference)
        return 0;
    size_t kept = reference->size();
    if (!reference->empty()) {
        uint64_t canvas = uint64_t((*reference)[0].width) * (*reference)[0].height;
        kept = std::min(kept, size_t(std::max<uint64_t>(1, ImageCodecs::kMaxAnimationPixels / canvas)));
    }
    size_t ours = result.ok() ? result->frames.size() : 0;
    if (ours != kept) {
        std::fprintf(stderr, "%zu frames, libwebp %zu\n", ours, reference->size());
        std::abort();
    }
    for (size_t i = 0; i < kept; ++i) {
        auto differs = difference((*reference)[i], pixelsOf(*result->frames[i].image));
        if (!differs.empty()) {
            std::fprintf(stderr, "frame %zu differs from libwebp's: %s\n", i, differs.c_str());
            std::abort();
        }
    }
    return 0;
}
