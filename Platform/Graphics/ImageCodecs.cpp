/*
 * Tells image formats apart by their leading signature bytes, names them by type identifier, and
 * builds the codecs' errors in one shared domain.
 */
#include "Platform/Graphics/ImageCodecs.h"

#include <cstring>

namespace ImageCodecs {

Error makeError(long code, const std::string& description) { return Error::make(ImageIOErrorDomain, code, description); }

Format sniff(const uint8_t* b, size_t n)
{
    // Each length test runs before its bytes are read, so short or empty input falls through to
    // Unknown.
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Format::PNG;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Format::JPEG;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return Format::GIF;
    // Bytes 4 to 7 hold the RIFF size, which varies by file, so they are not compared.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return Format::WebP;
    return Format::Unknown;
}

std::string typeIdentifier(Format format)
{
    switch (format) {
    case Format::PNG: return "public.png";
    case Format::JPEG: return "public.jpeg";
    case Format::GIF: return "public.gif";
    case Format::WebP: return "public.webp";
    case Format::Unknown: break;
    }
    return {};
}

}
