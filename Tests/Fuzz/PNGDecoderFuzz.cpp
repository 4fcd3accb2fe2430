// Feeds arbitrary bytes to the PNG decoder: it must answer with an image or an Error.
#include "Platform/Graphics/ImageCodecs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto result = ImageCodecs::decodePNG(data, size);
    (void)result;
    // The progressive path too, fed in two pieces.
    ImageCodecs::PNGDecoder decoder;
    if (decoder.feed(data, size / 2))
        decoder.feed(data + size / 2, size - size / 2);
    (void)decoder.image();
    return 0;
}
