// Feeds arbitrary bytes to the GIF decoder: it must answer with frames or an Error, and where
// giflib's own reader reads the whole file too, the same frames as it gives composited plainly.
#include "Platform/Graphics/ImageCodecs.h"
#include "Tests/Support/CodecReference.h"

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
    if (reference->size() != result->frames.size()) {
        std::fprintf(stderr, "%zu frames, giflib %zu\n", result->frames.size(), reference->size());
        std::abort();
    }
    for (size_t i = 0; i < reference->size(); ++i) {
        auto differs = difference((*reference)[i], pixelsOf(*result->frames[i].image));
        if (!differs.empty()) {
            std::fprintf(stderr, "frame %zu differs from giflib's: %s\n", i, differs.c_str());
            std::abort();
        }
    }
    return 0;
}
