#include "Platform/Net/HTTPContentDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace {

// More codings than this on one body is no server's doing: refused as unreadable.
constexpr size_t maximumStages = 5;
constexpr size_t pieceSize = 65536;

std::string lowered(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

struct HTTPContentDecoder::Stage {
    bool gzip { false };
    bool started { false }; // the zlib stream is set up
    bool ended { false };   // the last stream so far reached its end
    bool gzipped { false }; // the first stream was gzip: more members may follow
    bool seenInput { false };
    std::vector<uint8_t> head; // a deflate stream's first bytes, until its wrapper is known
    z_stream z {};

    ~Stage()
    {
        if (started)
            inflateEnd(&z);
    }
};

std::unique_ptr<HTTPContentDecoder> HTTPContentDecoder::make(const std::string& contentEncoding, std::string* unknown)
{
    std::unique_ptr<HTTPContentDecoder> decoder(new HTTPContentDecoder);
    size_t at = 0;
    std::vector<std::unique_ptr<Stage>> listed;
    while (at <= contentEncoding.size()) {
        size_t comma = contentEncoding.find(',', at);
        std::string coding = contentEncoding.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? contentEncoding.size() + 1 : comma + 1;
        auto first = coding.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        coding = lowered(coding.substr(first, coding.find_last_not_of(" \t") - first + 1));
        if (coding == "identity")
            continue;
        if ((coding != "gzip" && coding != "x-gzip" && coding != "deflate") || listed.size() == maximumStages) {
            if (unknown)
                *unknown = coding;
            return nullptr;
        }
        auto stage = std::make_unique<Stage>();
        stage->gzip = coding != "deflate";
        listed.push_back(std::move(stage));
    }
    if (unknown)
        unknown->clear();
    if (listed.empty())
        return nullptr;
    // The last coding listed was applied last: it is undone first.
    std::reverse(listed.begin(), listed.end());
    decoder->_stages = std::move(listed);
    return decoder;
}

HTTPContentDecoder::~HTTPContentDecoder() = default;

bool HTTPContentDecoder::decode(const uint8_t* bytes, size_t length, const Output& output)
{
    return length == 0 || run(0, bytes, length, output);
}

bool HTTPContentDecoder::run(size_t index, const uint8_t* bytes, size_t length, const Output& output)
{
    if (index == _stages.size())
        return output(bytes, length);
    Stage& stage = *_stages[index];
    stage.seenInput = stage.seenInput || length > 0;
    if (!stage.started) {
        int windowBits;
        if (stage.gzip) {
            // As libcurl reads "gzip": a zlib stream so named is taken too.
            windowBits = 47;
            stage.gzipped = length && bytes[0] == 0x1f;
        } else {
            // "deflate" is a zlib stream by the letter, a raw one from many servers: the first
            // two bytes tell which.
            stage.head.insert(stage.head.end(), bytes, bytes + length);
            if (stage.head.size() < 2)
                return true;
            unsigned header = unsigned(stage.head[0]) << 8 | stage.head[1];
            bool wrapped = (stage.head[0] & 0x0f) == Z_DEFLATED && header % 31 == 0;
            windowBits = wrapped ? 15 : -15;
        }
        if (inflateInit2(&stage.z, windowBits) != Z_OK) {
            _errorText = "The body's content coding could not be set up.";
            return false;
        }
        stage.started = true;
        if (!stage.head.empty()) {
            std::vector<uint8_t> head;
            head.swap(stage.head);
            return run(index, head.data(), head.size(), output);
        }
    }
    uint8_t piece[pieceSize];
    stage.z.next_in = const_cast<Bytef*>(bytes);
    stage.z.avail_in = uInt(length);
    // A full piece may leave output behind in zlib even once all input is taken.
    bool pending = false;
    while (stage.z.avail_in != 0 || pending) {
        if (stage.ended) {
            // A gzip body may be several members, each a whole gzip stream: one body. Nothing
            // else may follow a stream's end.
            if (!stage.gzipped) {
                _errorText = "The body goes on past the end of its compressed stream.";
                return false;
            }
            if (inflateReset2(&stage.z, 31) != Z_OK) {
                _errorText = "The body's next gzip member could not be read.";
                return false;
            }
            stage.ended = false;
        }
        stage.z.next_out = piece;
        stage.z.avail_out = uInt(sizeof piece);
        int status = inflate(&stage.z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stage.z.avail_in == 0)
            break; // nothing more to make until more input comes
        if (status != Z_OK && status != Z_STREAM_END) {
            _errorText = std::string("The body's compressed data is damaged")
                + (stage.z.msg ? std::string(" (") + stage.z.msg + ")." : std::string("."));
            return false;
        }
        pending = stage.z.avail_out == 0 && status != Z_STREAM_END;
        if (size_t made = sizeof piece - stage.z.avail_out)
            if (!run(index + 1, piece, made, output))
                return false;
        if (status == Z_STREAM_END)
            stage.ended = true;
    }
    return true;
}

bool HTTPContentDecoder::finish() const
{
    for (auto& stage : _stages)
        if (stage->seenInput && !stage->ended)
            return false;
    return true;
}
