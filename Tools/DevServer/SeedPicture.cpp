/*
 * Draws a picture from a seed and encodes it as PNG bytes, using zlib for the compression and the
 * checksums. The image is a diagonal blend of two seed-derived colours with a lighter disc in the
 * middle, so equal arguments give the same pixels. Raw rows are built first, then packed and
 * wrapped in chunks.
 */
#include "Tools/DevServer/SeedPicture.h"

#include <vector>
#include <zlib.h>

namespace {

void appendBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

void appendChunk(std::string& out, const char* type, const std::string& payload)
{
    // The length counts the payload alone, while the checksum covers the type and the payload,
    // which is why the two are joined first.
    appendBigEndian(out, uint32_t(payload.size()));
    std::string body = std::string(type, 4) + payload;
    out += body;
    appendBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

} // namespace

std::string makeSeedPNG(unsigned width, unsigned height, uint32_t seed)
{
    // The products wrap at 32 bits and the top three bytes become a colour: seed 1 gives 158, 55,
    // 121.
    uint32_t a = seed * 2654435761u, b = (seed + 7) * 2246822519u;
    uint8_t from[3] = { uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8) };
    uint8_t to[3] = { uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8) };
    // Written through a pointer: the stand-in makes every picture a screen asks for, and in the
    // sanitized test tree a push per byte made large pictures cost seconds each.
    std::vector<uint8_t> raw(size_t(height) * (size_t(width) * 3 + 1));
    // Nothing checks the bounds, so the loops must write exactly one filter byte plus three per
    // pixel for each row: 96 by 96 takes 96 * 289 = 27744 bytes.
    uint8_t* out = raw.data();
    // The disc's radius is a third of the shorter side, kept squared to avoid a root: side 96
    // gives 1024, radius 32.
    double cx = width / 2.0, cy = height / 2.0, r2 = (width < height ? width : height) * (width < height ? width : height) / 9.0;
    for (unsigned y = 0; y < height; ++y) {
        *out++ = 0; // filter: none
        for (unsigned x = 0; x < width; ++x) {
            // t stays below 1, so each blended channel fits a byte.
            double t = (double(x) / width + double(y) / height) / 2.0;
            bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r2;
            for (int c = 0; c < 3; ++c) {
                double v = from[c] * (1 - t) + to[c] * t;
                *out++ = uint8_t(disc ? (v + 255) / 2 : v);
            }
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), uLong(raw.size()), 6);
    // compressBound gave the worst case; compress2 has since replaced it with the real size.
    packed.resize(packedSize);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}
