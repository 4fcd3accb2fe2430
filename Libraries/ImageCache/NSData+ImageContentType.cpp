/*
 * Picks a MIME type from the first byte alone, except for WebP, which needs twelve.
 */
#include "Libraries/ImageCache/NSData+ImageContentType.h"

std::optional<std::string> contentTypeForImageData(const Data& data)
{
    if (data.empty())
        return std::nullopt;
    switch (data.bytes()[0]) {
    case 0xFF: return "image/jpeg";
    case 0x89: return "image/png";
    case 0x47: return "image/gif";
    case 0x49:
    case 0x4D: return "image/tiff";
    case 0x52:
        // RIFF also wraps other formats such as WAV, so bytes 8 to 11 must read WEBP too.
        if (data.length() >= 12) {
            auto head = data.stringView().substr(0, 12);
            if (head.starts_with("RIFF") && head.ends_with("WEBP"))
                return "image/webp";
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}
