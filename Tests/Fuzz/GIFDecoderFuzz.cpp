// Feeds arbitrary bytes to the GIF decoder: it must answer with frames or an Error, and where
// giflib's own reader reads the whole file too, the same frames as it gives composited plainly
// (as many as the animation budget holds).
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CodecReference;
    auto result = ImageCodecs::decodeGIF(data, size);
    // Ours refuses absurd frame sizes before reading them; the reference is asked only then.
    if (!result.ok())
        return 0;
    auto reference = giflibDecode(data, size);
    if (!reference)
        return 0;
    uint64_t canvas = uint64_t(result->width) * result->height;
    size_t kept = std::min(
        reference->size(), size_t(std::max<uint64_t>(1, ImageCodecs::kMaxAnimationPixels / canvas)));
    if (kept != result->frames.size()) {
        std::fprintf(stderr, "%zu frames, giflib %zu\n", result->frames.size(), reference->size());
        std::abort();
    }
    for (size_t i = 0; i < kept; ++i) {
        auto differs = difference((*reference)[i], pixelsOf(*result->frames[i].image));
        if (!differs.empty()) {
            std::fprintf(stderr, "frame %zu differs from giflib's: %s\n", i, differs.c_str());
            std::abort();
        }
    }
    return 0;
}
