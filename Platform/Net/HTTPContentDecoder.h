// HTTPContentDecoder: undoes a response's Content-Encoding as its body arrives, for the URL
// loading transfers (libcurl hands the body over as sent). Codings are undone last first:
// "gzip" and "x-gzip" (a body of several gzip members is read whole, as one body), "deflate"
// (a zlib stream, or a raw deflate stream as servers often send), "identity". Any other coding,
// bytes after the end of a stream that start no gzip member, and a body that ends inside a stream
// are errors: the body cannot be read. One decoder belongs to one transfer (one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HTTPContentDecoder final {
public:
    // The decoder for a Content-Encoding header's value; nullptr when the body is sent as it is
    // (no coding, or only "identity"). `unknown` is set to the first coding it cannot undo.
    static std::unique_ptr<HTTPContentDecoder> make(const std::string& contentEncoding, std::string* unknown);
    ~HTTPContentDecoder();

    using Output = std::function<bool(const uint8_t* bytes, size_t length)>;
    // Decodes the next bytes of the body, handing what it makes to `output` in pieces (valid only
    // during the call). False on a coding error or when `output` answers false.
    bool decode(const uint8_t* bytes, size_t length, const Output& output);
    // At the body's end: false when a stream was left unfinished (an empty body is whole).
    bool finish() const;
    const std::string& errorText() const { return _errorText; }

private:
    struct Stage;
    HTTPContentDecoder() = default;
    bool run(size_t index, const uint8_t* bytes, size_t length, const Output& output);

    std::vector<std::unique_ptr<Stage>> _stages; // in the order they are undone
    std::string _errorText;
};
