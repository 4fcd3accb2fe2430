#include "Libraries/HTTPRequest/HRDataCompressor.h"

#include "Libraries/HTTPRequest/HRHTTPRequestErrors.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSStream.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <vector>

namespace {
#ifdef MADV_COLLAPSE
constexpr int collapseAdvice = MADV_COLLAPSE;
#else
// Older headers: the kernel's number for it (a kernel without it refuses the advice, harmlessly).
constexpr int collapseAdvice = 25;
#endif
constexpr size_t fileChunk = 262144;
// Half the input is the buffer's first growth step; tiny inputs grow by this much instead of 0,
// and the step doubles as the output grows, so highly compressed input does not crawl.
constexpr size_t minimumStep = 1024;
// The most a body grows to at once on a guess of its inflated size.
constexpr size_t maximumGuess = size_t(1) << 30;
// A body inflates a window at a time, small enough to stay in the cache between being cleared
// and written; it grows once less than the least window is left.
constexpr size_t bodyWindow = 262144;
constexpr size_t minimumWindow = 4096;

// A large body is filled in huge pages where the system offers them: a fault per 2 MiB instead
// of per 4 KiB, which on a virtual machine is the difference between a few milliseconds and a
// hundred per 64 MiB. The room is advised before anything but the allocator's block header is
// written to it. A block that starts in the first page of a huge page (its own mapping, sized
// below) has that huge page made whole at once as well: the header's page was faulted in alone,
// and its 511 neighbours would follow one by one.
void adviseHugePages(uint8_t* data, size_t capacity)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (capacity < 4 * huge)
        return;
    uintptr_t start = reinterpret_cast<uintptr_t>(data);
    bool headed = (start & (huge - 1)) < 4096;
    uintptr_t from = headed ? start & ~(huge - 1) : (start + huge - 1) & ~(huge - 1);
    uintptr_t to = (start + capacity) & ~(huge - 1);
    if (to <= from)
        return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    if (headed)
        ::madvise(reinterpret_cast<void*>(from), huge, collapseAdvice);
}

// A large reservation is made a whole number of huge pages with the allocator's block header, so
// that its own mapping starts on a huge page; a hint only: with another allocator the body is
// merely less aligned.
size_t hugePageFriendly(size_t bytes)
{
    constexpr size_t huge = size_t(2) << 20;
    constexpr size_t header = 32;
    if (bytes < 4 * huge)
        return bytes;
    return (bytes + header + huge - 1) / huge * huge - header;
}

Error compressionError(const std::string& text, const std::optional<Error>& underlying = std::nullopt)
{
    Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(text) } });
    if (underlying)
        info.set(NSUnderlyingErrorKey, HRErrorValue(*underlying));
    return Error(HRHTTPRequestErrorDomain, HRCompressionError, std::move(info));
}

template <typename Codec>
bool transformFile(const std::string& source, const std::string& destination, Error* error, const char* verb,
    std::shared_ptr<Codec> codec, auto transform)
{
    auto fm = NSFileManager::defaultManager();
    if (!fm->createFileAtPath(destination, Data()).ok()) {
        if (error)
            *error = compressionError(stringWithFormat("%s of %@ failed because we were to create a file at %@", verb, source, destination));
        return false;
    }
    if (!fm->fileExistsAtPath(source)) {
        if (error)
            *error = compressionError(stringWithFormat("%s of %@ failed the file does not exist", verb, source));
        return false;
    }
    auto input = NSInputStream::inputStreamWithFileAtPath(source);
    auto output = NSOutputStream::outputStreamToFileAtPath(destination, false);
    input->open();
    output->open();
    std::vector<uint8_t> buffer(fileChunk);
    bool finished = false;
    while (codec->streamReady()) {
        long n = input->read(buffer.data(), buffer.size());
        if (n < 0 || input->streamStatus() == NSStreamStatusError) {
            if (error)
                *error = compressionError(stringWithFormat("%s of %@ failed because we were unable to read from the source data file", verb, source), input->streamError());
            codec->closeStream();
            return false;
        }
        Error stepError;
        bool failed = false;
        // A read of 0 bytes ends the stream, also after chunks of exactly the chunk size.
        bool last = n == 0 || static_cast<size_t>(n) < fileChunk;
        auto produced = transform(*codec, buffer.data(), static_cast<size_t>(n), last, stepError, failed);
        if (failed) {
            if (error)
                *error = stepError;
            codec->closeStream();
            return false;
        }
        if (produced && !produced->empty()) {
            output->write(produced->bytes(), produced->length());
            if (output->streamStatus() == NSStreamStatusError) {
                if (error)
                    *error = compressionError(stringWithFormat("%s of %@ failed because we were unable to write to the destination data file at %@", verb, source, destination), output->streamError());
                codec->closeStream();
                return false;
            }
        }
        if (last) {
            finished = true;
            break;
        }
    }
    (void)finished;
    input->close();
    output->close();
    if (auto closeError = codec->closeStream()) {
        if (error)
            *error = *closeError;
        return false;
    }
    return true;
}

} // namespace

// MARK: HRDataCompressor

std::shared_ptr<HRDataCompressor> HRDataCompressor::compressor()
{
    auto compressor = std::make_shared<HRDataCompressor>(Private {});
    compressor->setupStream();
    return compressor;
}

HRDataCompressor::~HRDataCompressor()
{
    if (_streamReady)
        closeStream();
}

std::optional<Error> HRDataCompressor::setupStream()
{
    if (_streamReady)
        return std::nullopt;
    _zStream = {};
    int status = deflateInit2(&_zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
        return deflateErrorWithCode(status);
    _streamReady = true;
    return std::nullopt;
}

std::optional<Error> HRDataCompressor::closeStream()
{
    if (!_streamReady)
        return std::nullopt;
    _streamReady = false;
    int status = deflateEnd(&_zStream);
    if (status != Z_OK && status != Z_DATA_ERROR)
        return deflateErrorWithCode(status);
    return std::nullopt;
}

Error HRDataCompressor::deflateErrorWithCode(int code)
{
    return compressionError(stringWithFormat("Compression of data failed with code %i", code));
}

std::optional<Data> HRDataCompressor::compressBytes(const uint8_t* bytes, size_t length, Error* error, bool shouldFinish)
{
    if (length == 0)
        return std::nullopt;
    return run(bytes, length, error, shouldFinish);
}

std::optional<Data> HRDataCompressor::run(const uint8_t* bytes, size_t length, Error* error, bool shouldFinish)
{
    if (!_streamReady) {
        if (error)
            *error = deflateErrorWithCode(Z_STREAM_ERROR);
        return std::nullopt;
    }
    size_t step = std::max(length / 2, minimumStep);
    std::vector<uint8_t> out(step);
    size_t produced = 0;
    _zStream.next_in = const_cast<Bytef*>(bytes);
    _zStream.avail_in = static_cast<uInt>(length);
    for (;;) {
        if (produced == out.size()) {
            out.resize(out.size() + step);
            step *= 2;
        }
        _zStream.next_out = out.data() + produced;
        _zStream.avail_out = static_cast<uInt>(out.size() - produced);
        uLong before = _zStream.total_out;
        int status = deflate(&_zStream, shouldFinish ? Z_FINISH : Z_NO_FLUSH);
        produced += _zStream.total_out - before;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && !(status == Z_BUF_ERROR && _zStream.avail_out != 0)) {
            if (error)
                *error = deflateErrorWithCode(status);
            return std::nullopt;
        }
        if (_zStream.avail_out != 0)
            break;
    }
    out.resize(produced);
    return Data(std::move(out));
}

std::optional<Data> HRDataCompressor::compressData(const Data& data, Error* error)
{
    auto compressor = HRDataCompressor::compressor();
    auto result = compressor->compressBytes(data.bytes(), data.length(), error, true);
    compressor->closeStream();
    return result;
}

bool HRDataCompressor::compressDataFromFile(const std::string& source, const std::string& destination, Error* error)
{
    return transformFile(source, destination, error, "Compression", HRDataCompressor::compressor(),
        [](HRDataCompressor& codec, const uint8_t* bytes, size_t length, bool last, Error& stepError, bool& failed) -> std::optional<Data> {
            auto result = codec.run(bytes, length, &stepError, last);
            failed = !result.has_value();
            return result;
        });
}

// MARK: HRDataDecompressor

std::shared_ptr<HRDataDecompressor> HRDataDecompressor::decompressor()
{
    auto decompressor = std::make_shared<HRDataDecompressor>(Private {});
    decompressor->setupStream();
    return decompressor;
}

HRDataDecompressor::~HRDataDecompressor()
{
    if (_streamReady)
        closeStream();
}

std::optional<Error> HRDataDecompressor::setupStream()
{
    if (_streamReady)
        return std::nullopt;
    _zStream = {};
    int status = inflateInit2(&_zStream, 47);
    if (status != Z_OK)
        return inflateErrorWithCode(status);
    _streamReady = true;
    _ended = false;
    _gzipped = false;
    _earlierOutput = 0;
    _earlierInput = 0;
    return std::nullopt;
}

std::optional<Error> HRDataDecompressor::closeStream()
{
    if (!_streamReady)
        return std::nullopt;
    _streamReady = false;
    int status = inflateEnd(&_zStream);
    if (status != Z_OK)
        return inflateErrorWithCode(status);
    return std::nullopt;
}

Error HRDataDecompressor::inflateErrorWithCode(int code)
{
    return compressionError(stringWithFormat("Decompression of data failed with code %hi", static_cast<short>(code)));
}

Error HRDataDecompressor::tooLargeError(uint64_t maximumOutputLength)
{
    return compressionError(stringWithFormat("Decompression of data stopped: it inflates past %llu bytes",
        static_cast<unsigned long long>(maximumOutputLength)));
}

std::optional<Data> HRDataDecompressor::uncompressBytes(const uint8_t* bytes, size_t length, Error* error)
{
    if (length == 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    // The last call's output is the best guess of this one's (a stream inflates evenly).
    out.reserve(std::max(length + std::max(length / 2, minimumStep), _lastProduced + _lastProduced / 8));
    if (!inflateBytes(bytes, length, [&](const uint8_t* piece, size_t n) { out.insert(out.end(), piece, piece + n); }, error))
        return std::nullopt;
    _lastProduced = out.size();
    return Data(std::move(out));
}

bool HRDataDecompressor::inflateBytes(const uint8_t* bytes, size_t length, const Output& output, Error* error)
{
    if (!_streamReady) {
        if (error)
            *error = inflateErrorWithCode(Z_STREAM_ERROR);
        return false;
    }
    // Inflated into a buffer that stays in the cache and handed on from there: the destination
    // grows without being zero-filled first (input that inflates a thousandfold would crawl).
    thread_local std::vector<uint8_t> scratch(262144);
    if (length && consumedLength() == 0)
        _gzipped = bytes[0] == 0x1f;
    _zStream.next_in = const_cast<Bytef*>(bytes);
    _zStream.avail_in = static_cast<uInt>(length);
    while (_zStream.avail_in != 0) {
        if (_ended && !startNextMember(error))
            return false;
        _zStream.next_out = scratch.data();
        _zStream.avail_out = static_cast<uInt>(scratch.size());
        int status = inflate(&_zStream, Z_NO_FLUSH);
        if (exceededMaximumOutputLength()) {
            if (error)
                *error = tooLargeError(_maximumOutputLength);
            return false;
        }
        if (size_t made = scratch.size() - _zStream.avail_out)
            output(scratch.data(), made);
        if (status == Z_STREAM_END) {
            _ended = true;
            continue;
        }
        if (status != Z_OK) {
            if (error)
                *error = inflateErrorWithCode(status);
            return false;
        }
    }
    return true;
}

bool HRDataDecompressor::inflateBytes(const uint8_t* bytes, size_t length, Data& body, uint64_t expectedInput, Error* error)
{
    if (!_streamReady) {
        if (error)
            *error = inflateErrorWithCode(Z_STREAM_ERROR);
        return false;
    }
    // Inflated straight into the body's room, a window at a time: the window is zero-filled
    // while it is in the cache and written over at once, cheaper than inflating elsewhere and
    // copying, and the body never grows by more than one window past what the stream made.
    auto& out = body.vector();
    size_t kept = out.size();
    if (length && consumedLength() == 0)
        _gzipped = bytes[0] == 0x1f;
    _zStream.next_in = const_cast<Bytef*>(bytes);
    _zStream.avail_in = static_cast<uInt>(length);
    while (_zStream.avail_in != 0) {
        if (_ended && !startNextMember(error))
            return false;
        size_t size = out.size();
        if (out.capacity() - size < minimumWindow)
            growBody(out, length, expectedInput);
        size_t window = std::min(out.capacity() - size, bodyWindow);
        // Never more than one byte past the limit: that byte tells a stream that goes on from
        // one that ends exactly at it.
        if (_maximumOutputLength)
            window = static_cast<size_t>(std::min<uint64_t>(window,
                _maximumOutputLength + 1 - std::min<uint64_t>(producedLength(), _maximumOutputLength)));
        out.resize(size + window);
        _zStream.next_out = out.data() + size;
        _zStream.avail_out = static_cast<uInt>(window);
        int status = inflate(&_zStream, Z_NO_FLUSH);
        out.resize(size + window - _zStream.avail_out);
        if (exceededMaximumOutputLength()) {
            out.resize(kept);
            if (error)
                *error = tooLargeError(_maximumOutputLength);
            return false;
        }
        if (status == Z_STREAM_END) {
            _ended = true;
            continue;
        }
        if (status != Z_OK) {
            if (error)
                *error = inflateErrorWithCode(status);
            return false;
        }
    }
    return true;
}

bool HRDataDecompressor::startNextMember(Error* error)
{
    // A gzip body may be several members one after the other, each a whole gzip stream: they
    // are one body. A zlib stream has no members, and bytes past its end are no part of it.
    if (!_gzipped) {
        if (error)
            *error = inflateErrorWithCode(Z_DATA_ERROR);
        return false;
    }
    _earlierOutput += _zStream.total_out;
    _earlierInput += _zStream.total_in;
    int status = inflateReset2(&_zStream, 31);
    if (status != Z_OK) {
        if (error)
            *error = inflateErrorWithCode(status);
        return false;
    }
    _ended = false;
    return true;
}

void HRDataDecompressor::growBody(std::vector<uint8_t>& out, size_t length, uint64_t expectedInput) const
{
    // The first step is big enough for the rate it leaves to foretell the size well (a guess
    // from a few kilobytes of a highly compressed stream falls short, and the body is copied
    // again), yet small for a small answer.
    uint64_t step = std::min<uint64_t>(bodyWindow, 4 * std::max<uint64_t>(length, expectedInput));
    size_t want = std::max({ out.capacity() * 2, out.size() + std::max<size_t>(step, minimumWindow) });
    // Room not yet used is only address space: a generous guess costs no memory.
    if (expectedInput > consumedLength() && consumedLength() > 0) {
        double rate = static_cast<double>(producedLength()) / static_cast<double>(consumedLength());
        double guess
            = std::min(rate * static_cast<double>(expectedInput) * 1.125, static_cast<double>(maximumGuess));
        want = std::max(want, static_cast<size_t>(guess));
    }
    // Moved by hand, so the new room is advised before the copy touches its first pages.
    std::vector<uint8_t> grown;
    grown.reserve(hugePageFriendly(want));
    adviseHugePages(grown.data(), grown.capacity());
    grown.insert(grown.end(), out.begin(), out.end());
    out.swap(grown);
}

std::optional<Data> HRDataDecompressor::uncompressData(
    const Data& data, Error* error, uint64_t maximumOutputLength)
{
    if (data.empty())
        return std::nullopt;
    auto decompressor = HRDataDecompressor::decompressor();
    decompressor->setMaximumOutputLength(maximumOutputLength);
    Data result;
    if (!decompressor->inflateBytes(data.bytes(), data.length(), result, data.length(), error))
        return std::nullopt;
    if (!decompressor->reachedStreamEnd()) {
        if (error)
            *error = inflateErrorWithCode(Z_BUF_ERROR);
        return std::nullopt;
    }
    return result;
}

bool HRDataDecompressor::uncompressDataFromFile(const std::string& source, const std::string& destination, Error* error)
{
    return transformFile(source, destination, error, "Decompression", HRDataDecompressor::decompressor(),
        [](HRDataDecompressor& codec, const uint8_t* bytes, size_t length, bool last, Error& stepError, bool& failed) -> std::optional<Data> {
            std::optional<Data> result;
            if (length) {
                result = codec.uncompressBytes(bytes, length, &stepError);
                if (!result) {
                    failed = true;
                    return std::nullopt;
                }
            }
            if (last && !codec.reachedStreamEnd()) {
                stepError = HRDataDecompressor::inflateErrorWithCode(Z_BUF_ERROR);
                failed = true;
            }
            return result;
        });
}
