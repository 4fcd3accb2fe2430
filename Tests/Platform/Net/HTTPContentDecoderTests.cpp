// The URL loading transfers' content decoder on a table of bodies, each fed whole and a byte at a
// time: several gzip members are one body, codings are undone last first, "deflate" takes both a
// zlib and a raw stream, and what cannot be read (an unknown coding, bytes after a stream's end
// that start no member, a body cut inside its stream) is an error, never a shorter body.
#include "Platform/Net/HTTPContentDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

namespace {

std::string deflated(const std::string& text, int windowBits)
{
    std::string out(compressBound(uLong(text.size())) + 64, '\0');
    z_stream stream {};
    deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string gzip(const std::string& text) { return deflated(text, 31); }

// The decoded body, or nullopt when the decoder refuses it; fed in steps of `step` bytes.
std::optional<std::string> decoded(const std::string& coding, const std::string& body, size_t step)
{
    std::string unknown;
    auto decoder = HTTPContentDecoder::make(coding, &unknown);
    if (!unknown.empty())
        return std::nullopt;
    if (!decoder)
        return body;
    std::string out;
    for (size_t at = 0; at < body.size(); at += step) {
        auto* bytes = reinterpret_cast<const uint8_t*>(body.data()) + at;
        if (!decoder->decode(bytes, std::min(step, body.size() - at), [&](const uint8_t* piece, size_t n) {
                out.append(reinterpret_cast<const char*>(piece), n);
                return true;
            }))
            return std::nullopt;
    }
    if (!decoder->finish())
        return std::nullopt;
    return out;
}

} // namespace

TEST(HTTPContentDecoder, ReadsWhatTheCodingsSayAndRefusesWhatTheyCannotRead)
{
    std::string large(300000, 'x');
    for (size_t i = 0; i < large.size(); i += 7)
        large[i] = char('a' + i % 26);
    struct Case {
        const char* name;
        std::string coding;
        std::string body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "one gzip member", "gzip", gzip("hello world"), "hello world" },
        { "two gzip members are one body", "gzip", gzip("hello ") + gzip("world"), "hello world" },
        { "five members, one empty", "x-gzip", gzip("a") + gzip("") + gzip(large) + gzip("b") + gzip("c"),
            "a" + large + "bc" },
        { "named in capitals", "GZIP", gzip("caps"), "caps" },
        { "gzip inside gzip", "gzip, gzip", gzip(gzip("twice")), "twice" },
        { "identity beside gzip", "identity, gzip", gzip("plain"), "plain" },
        { "a zlib stream named deflate", "deflate", deflated("zz", 15), "zz" },
        { "a raw stream named deflate", "deflate", deflated(large, -15), large },
        { "no coding", "", "as sent", "as sent" },
        { "an empty gzip body", "gzip", "", "" },
        { "an unknown coding", "compress", "abc", std::nullopt },
        { "an unknown coding beside gzip", "gzip, br", gzip("x"), std::nullopt },
        { "zeros after the last member", "gzip", gzip("end") + std::string(4, '\0'), std::nullopt },
        { "text after the last member", "gzip", gzip("end") + "garbage", std::nullopt },
        { "a member cut short", "gzip", gzip("first") + gzip(large).substr(0, 500), std::nullopt },
        { "a body cut inside its only member", "gzip", gzip(large).substr(0, 1000), std::nullopt },
        { "bytes after a zlib stream", "deflate", deflated("zz", 15) + gzip("more"), std::nullopt },
        { "not gzip at all", "gzip", "plain text", std::nullopt },
    };
    for (const Case& c : cases)
        for (size_t step : { c.body.size() + 1, size_t(1), size_t(4096) }) {
            auto got = decoded(c.coding, c.body, step);
            EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name << ", fed " << step << " at a time";
            if (got && c.expected) {
                EXPECT_TRUE(*got == *c.expected) << c.name << ", fed " << step << " at a time: " << got->size()
                                                 << " bytes, not " << c.expected->size();
            }
        }
}
