// Multipart form bodies that are never assembled in memory: a builder appends parts (form fields,
// data, files, streams), and the finished request's body is a stream that produces boundaries,
// part headers and part bodies as the transfer reads it. Part bodies open when reading reaches
// them and close when it leaves them, on the one thread that reads the body.
//
// Lengths are 64-bit. A part never gives more than the length it was appended with, and a part
// whose body ends before that length moves the stream to the error status, so a transfer never
// sends a body that disagrees with its Content-Length.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSStream.h"
#include "Platform/Net/NSURLRequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using ULHTTPHeaders = std::vector<std::pair<std::string, std::string>>;

class ULHTTPBodyPart final {
public:
    enum Phase { Initial = 0, EncapsulationBoundary = 1, Headers = 2, Body = 3, FinalBoundary = 4 };
    struct FileBody {
        std::string path;
    };
    using BodySource = std::variant<Data, FileBody, std::shared_ptr<NSInputStream>>;

    ULHTTPBodyPart(ULHTTPHeaders headers, std::string boundary, BodySource body, uint64_t bodyContentLength);
    ~ULHTTPBodyPart();
    ULHTTPBodyPart(const ULHTTPBodyPart&) = delete;
    ULHTTPBodyPart& operator=(const ULHTTPBodyPart&) = delete;
    // A fresh part (phase 1) over the same body; a stream body is shared, not copied.
    std::unique_ptr<ULHTTPBodyPart> copy() const;

    uint64_t contentLength() const;
    bool hasBytesAvailable() const;
    // Bytes read, or -1 on a failure (see streamError).
    long read(uint8_t* buffer, size_t maxLength);
    std::string stringForHeaders() const;

    bool hasInitialBoundary { false };
    bool hasFinalBoundary { false };
    const ULHTTPHeaders& headers() const { return _headers; }
    Phase phase() const { return _phase; }
    const std::optional<Error>& streamError() const { return _error; }

private:
    std::string encapsulationText() const;
    std::string finalText() const;
    long readText(const std::string& text, uint8_t* buffer, size_t maxLength);
    bool transitionToNextPhase();
    std::shared_ptr<NSInputStream> inputStream();
    long fail(Error error);

    ULHTTPHeaders _headers;
    std::string _boundary;
    BodySource _body;
    uint64_t _bodyContentLength { 0 };
    std::shared_ptr<NSInputStream> _inputStream;
    Phase _phase { Initial };
    uint64_t _phaseReadOffset { 0 };
    uint64_t _bodyRead { 0 };
    bool _bodyDone { false };
    std::optional<Error> _error;
};

class ULMultipartBodyStream final : public NSInputStream {
public:
    static std::shared_ptr<ULMultipartBodyStream> make();
    std::shared_ptr<ULMultipartBodyStream> copy() const;

    void appendHTTPBodyPart(std::unique_ptr<ULHTTPBodyPart> part);
    void setInitialAndFinalBoundaries();
    bool isEmpty() const { return _parts.empty(); }
    uint64_t contentLength() const;

    void open() override;
    void close() override;
    long read(uint8_t* buffer, size_t maxLength) override;
    bool hasBytesAvailable() const override { return _status == NSStreamStatusOpen; }

    uint32_t numberOfBytesInPacket() const { return _numberOfBytesInPacket; }
    double delay() const { return _delay; }
    void throttle(uint32_t packetSize, double delay)
    {
        _numberOfBytesInPacket = packetSize;
        _delay = delay;
    }
    const std::vector<std::unique_ptr<ULHTTPBodyPart>>& parts() const { return _parts; }

private:
    ULMultipartBodyStream() = default;

    std::vector<std::unique_ptr<ULHTTPBodyPart>> _parts;
    size_t _current { 0 };
    uint32_t _numberOfBytesInPacket { 0x7FFFFFFF };
    double _delay { 0 };
};

// The builder's interface, as the block of a multipart request receives it.
class ULMultipartFormData {
public:
    virtual ~ULMultipartFormData() = default;
    virtual Result<void> appendPartWithFileURL(const std::string& fileURL, const std::string& name) = 0;
    virtual Result<void> appendPartWithFileURL(
        const std::string& fileURL, const std::string& name, const std::string& fileName, const std::string& mimeType)
        = 0;
    virtual void appendPartWithInputStream(std::shared_ptr<NSInputStream> stream, const std::string& name,
        const std::string& fileName, uint64_t length, const std::string& mimeType)
        = 0;
    virtual void appendPartWithFileData(
        const Data& data, const std::string& name, const std::string& fileName, const std::string& mimeType)
        = 0;
    virtual void appendPartWithFormData(const Data& data, const std::string& name) = 0;
    virtual void appendPartWithHeaders(const ULHTTPHeaders& headers, const Data& body) = 0;
    virtual void throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay) = 0;
};

class ULStreamingMultipartFormData final : public ULMultipartFormData {
public:
    ULStreamingMultipartFormData(NSURLRequest request, unsigned long stringEncoding);

    Result<void> appendPartWithFileURL(const std::string& fileURL, const std::string& name) override;
    Result<void> appendPartWithFileURL(const std::string& fileURL, const std::string& name, const std::string& fileName,
        const std::string& mimeType) override;
    void appendPartWithInputStream(std::shared_ptr<NSInputStream> stream, const std::string& name,
        const std::string& fileName, uint64_t length, const std::string& mimeType) override;
    void appendPartWithFileData(
        const Data& data, const std::string& name, const std::string& fileName, const std::string& mimeType) override;
    void appendPartWithFormData(const Data& data, const std::string& name) override;
    void appendPartWithHeaders(const ULHTTPHeaders& headers, const Data& body) override;
    void throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay) override;

    NSURLRequest requestByFinalizingMultipartFormData();

    const std::string& boundary() const { return _boundary; }
    const std::shared_ptr<ULMultipartBodyStream>& bodyStream() const { return _bodyStream; }

private:
    NSURLRequest _request;
    unsigned long _stringEncoding;
    std::string _boundary;
    std::shared_ptr<ULMultipartBodyStream> _bodyStream;
};

// A name or file name as it may stand between the quotes of a Content-Disposition: a quote, CR
// and LF become %22, %0D and %0A, so no name forges a header or a part.
std::string ULQuotedDispositionValue(const std::string& text);
