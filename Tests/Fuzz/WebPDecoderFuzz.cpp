// Feeds arbitrary bytes to the WebP decoder: it must answer with an image or an Error.
#include "Platform/Graphics/ImageCodecs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto result = ImageCodecs::decodeWebP(data, size);
    (void)result;
    return 0;
}
