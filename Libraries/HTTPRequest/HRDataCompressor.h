// HRDataCompressor / HRDataDecompressor: zlib streams for the request engine. A compressor
// deflates into the gzip format; a decompressor inflates gzip or zlib data, a gzip body of several
// members (concatenated gzip streams) whole, every member under the one output limit; bytes after
// the end that start no gzip member are an error. Each works chunk by
// chunk in memory (one stream kept open across calls) or from one file into another in one
// call. Failures are errors of code 11 in "HRHTTPRequestErrorDomain". One object belongs to one
// thread at a time.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <zlib.h>

class HRDataCompressor final : public Object {
    struct Private { };

public:
    static std::shared_ptr<HRDataCompressor> compressor();
    explicit HRDataCompressor(Private) { }
    ~HRDataCompressor() override;

    std::optional<Error> setupStream();
    std::optional<Error> closeStream();
    // The bytes this call produced. nullopt for an empty block (no error) or on failure (error set).
    std::optional<Data> compressBytes(const uint8_t* bytes, size_t length, Error* error, bool shouldFinish);
    // nullopt for empty data, as for an empty block.
    static std::optional<Data> compressData(const Data& data, Error* error);
    static bool compressDataFromFile(const std::string& source, const std::string& destination, Error* error);
    static Error deflateErrorWithCode(int code);
    bool streamReady() const { return _streamReady; }
    // As compressBytes, but an empty block with shouldFinish still ends the stream.
    std::optional<Data> run(const uint8_t* bytes, size_t length, Error* error, bool shouldFinish);

private:
    bool _streamReady { false };
    z_stream _zStream {};
};

class HRDataDecompressor final : public Object {
    struct Private { };

public:
    static std::shared_ptr<HRDataDecompressor> decompressor();
    explicit HRDataDecompressor(Private) { }
    ~HRDataDecompressor() override;

    std::optional<Error> setupStream();
    std::optional<Error> closeStream();
    // The bytes this call produced; nullopt for an empty block or on failure (error set).
    std::optional<Data> uncompressBytes(const uint8_t* bytes, size_t length, Error* error);
    // Inflates the block, handing what it makes to `output` piece by piece as it comes (up to
    // 256 KiB each, valid only during the call), so the caller puts it straight where it
    // belongs; false on failure (error set; pieces already handed on stay handed on).
    using Output = std::function<void(const uint8_t* bytes, size_t length)>;
    bool inflateBytes(const uint8_t* bytes, size_t length, const Output& output, Error* error);
    // As above, appending to the body. `expectedInput` is the whole compressed length when known
    // (0 when not): the body then grows once to the size the rate so far foretells, instead of
    // doubling (and copying) step by step.
    bool inflateBytes(const uint8_t* bytes, size_t length, Data& body, uint64_t expectedInput, Error* error);
    // Past this many bytes made (0: no limit) inflating stops with tooLargeError(): a small
    // input must not inflate without bound into memory.
    void setMaximumOutputLength(uint64_t bytes) { _maximumOutputLength = bytes; }
    // The whole stream must be there: data that ends early is an error.
    static std::optional<Data> uncompressData(
        const Data& data, Error* error, uint64_t maximumOutputLength = 0);
    static bool uncompressDataFromFile(
        const std::string& source, const std::string& destination, Error* error);
    static Error inflateErrorWithCode(int code);
    static Error tooLargeError(uint64_t maximumOutputLength);
    bool streamReady() const { return _streamReady; }
    // The compressed stream's end (the trailer of the last member so far) has been read.
    bool reachedStreamEnd() const { return _ended; }
    // The output went past the maximum: the inflating stopped there.
    bool exceededMaximumOutputLength() const
    {
        return _maximumOutputLength && producedLength() > _maximumOutputLength;
    }

private:
    void growBody(std::vector<uint8_t>& out, size_t length, uint64_t expectedInput) const;
    // Bytes made and taken by every member so far (zlib counts one member at a time).
    uint64_t producedLength() const { return _earlierOutput + _zStream.total_out; }
    uint64_t consumedLength() const { return _earlierInput + _zStream.total_in; }
    // More input after a member's end: the next gzip member, or an error for anything else.
    bool startNextMember(Error* error);

    bool _streamReady { false };
    bool _ended { false };
    bool _gzipped { false };
    uint64_t _earlierOutput { 0 };
    uint64_t _earlierInput { 0 };
    size_t _lastProduced { 0 };
    uint64_t _maximumOutputLength { 0 };
    z_stream _zStream {};
};
