/*
 * Builds a multipart/form-data body and gives it to a request as a stream that makes its bytes
 * while it is read. The builder wraps appended content in parts that share one boundary;
 * finalizing marks the first and last part, then sets the body stream and its two headers. On
 * read, the stream walks its parts in order, and a part moves through boundary, headers, body and
 * closing boundary, keeping its place between calls. Parts must be appended before finalizing,
 * since the announced length is computed there.
 */
#include "Libraries/URLLoading/ULMultipartFormData.h"

#include "Libraries/URLLoading/ULNetworking.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSURL.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {
const char* const CRLF = "\r\n";
}

// Replaces the three characters that could end the quoted value or its line; other bytes, percent
// signs and backslashes included, pass unchanged. The name a"b becomes a%22b.
std::string ULQuotedDispositionValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// MARK: Part

ULHTTPBodyPart::ULHTTPBodyPart(ULHTTPHeaders headers, std::string boundary, BodySource body, uint64_t bodyContentLength)
    : _headers(std::move(headers))
    , _boundary(std::move(boundary))
    , _body(std::move(body))
    , _bodyContentLength(bodyContentLength)
{
    transitionToNextPhase();
}

ULHTTPBodyPart::~ULHTTPBodyPart()
{
    // The stream is created on first use, so destroying a part that was never read leaves a
    // caller's stream unclosed.
    if (_inputStream)
        _inputStream->close();
}

std::unique_ptr<ULHTTPBodyPart> ULHTTPBodyPart::copy() const
{
    auto part = std::make_unique<ULHTTPBodyPart>(_headers, _boundary, _body, _bodyContentLength);
    part->hasInitialBoundary = hasInitialBoundary;
    part->hasFinalBoundary = hasFinalBoundary;
    return part;
}

std::string ULHTTPBodyPart::encapsulationText() const
{
    // The leading CRLF ends the previous part's body, which has no line end of its own; the first
    // part has nothing before it. With boundary B the text is 5 bytes for the first part and 7 for
    // a later one.
    return hasInitialBoundary ? "--" + _boundary + CRLF : std::string(CRLF) + "--" + _boundary + CRLF;
}

std::string ULHTTPBodyPart::finalText() const
{
    return hasFinalBoundary ? std::string(CRLF) + "--" + _boundary + "--" + CRLF : std::string();
}

std::string ULHTTPBodyPart::stringForHeaders() const
{
    std::string text;
    for (auto& [field, value] : _headers)
        text += field + ": " + value + CRLF;
    // The extra CRLF is the blank line between headers and body, so it is there even with no
    // headers. One header A with value b gives 8 bytes.
    return text + CRLF;
}

uint64_t ULHTTPBodyPart::contentLength() const
{
    // Uses the same texts that read() sends, so the two agree as long as the boundary flags stay
    // fixed from this call to the end of reading.
    return encapsulationText().size() + stringForHeaders().size() + _bodyContentLength + finalText().size();
}

bool ULHTTPBodyPart::hasBytesAvailable() const
{
    // EncapsulationBoundary is both the first phase and the one entered after FinalBoundary, so
    // _bodyDone tells a fresh part from a spent one.
    return !_error && (_phase != EncapsulationBoundary || !_bodyDone);
}

std::shared_ptr<NSInputStream> ULHTTPBodyPart::inputStream()
{
    if (!_inputStream) {
        if (auto* data = std::get_if<Data>(&_body))
            _inputStream = NSInputStream::inputStreamWithData(*data);
        else if (auto* file = std::get_if<FileBody>(&_body))
            _inputStream = NSInputStream::inputStreamWithFileAtPath(file->path);
        else
            _inputStream = std::get<std::shared_ptr<NSInputStream>>(_body);
    }
    return _inputStream;
}

bool ULHTTPBodyPart::transitionToNextPhase()
{
    switch (_phase) {
    case EncapsulationBoundary:
        _phase = Headers;
        break;
    case Headers:
        // A caller may hand over a stream that is already open; it is read from where it stands.
        if (auto stream = inputStream(); stream && stream->streamStatus() == NSStreamStatusNotOpen)
            stream->open();
        _phase = Body;
        break;
    case Body:
        if (_inputStream)
            _inputStream->close();
        _bodyDone = true;
        _phase = FinalBoundary;
        break;
    default:
        _phase = EncapsulationBoundary;
        break;
    }
    _phaseReadOffset = 0;
    return true;
}

// Copies what fits of a boundary or header text and changes phase once it has been given in full.
// Callers rebuild the text for each call, and _phaseReadOffset keeps the place: 29 bytes read 10
// at a time give 10, 10 and 9, and the third call moves on. An empty text moves on with 0 bytes.
long ULHTTPBodyPart::readText(const std::string& text, uint8_t* buffer, size_t maxLength)
{
    size_t count = std::min<size_t>(text.size() - size_t(_phaseReadOffset), maxLength);
    std::copy_n(text.data() + _phaseReadOffset, count, buffer);
    _phaseReadOffset += count;
    if (_phaseReadOffset >= text.size())
        transitionToNextPhase();
    return long(count);
}

long ULHTTPBodyPart::fail(Error error)
{
    _error = std::move(error);
    return -1;
}

// The phases are tested by separate ifs in sending order, so one that finishes here lets the next
// follow in the same call. A result of 0 may just mean that a stream body has nothing ready;
// hasBytesAvailable() tells whether the part is done.
long ULHTTPBodyPart::read(uint8_t* buffer, size_t maxLength)
{
    if (_error)
        return -1;
    size_t total = 0;
    if (_phase == EncapsulationBoundary && !_bodyDone)
        total += size_t(readText(encapsulationText(), buffer, maxLength));
    if (_phase == Headers)
        total += size_t(readText(stringForHeaders(), buffer + total, maxLength - total));
    if (_phase == Body) {
        // Room is capped by the length still owed: with 100 bytes announced, 90 read and 64 free
        // in the buffer, it is 10.
        uint64_t left = _bodyContentLength - _bodyRead;
        size_t room = size_t(std::min<uint64_t>(maxLength - total, left));
        // A body announced as 0 bytes must be stepped over here, as no read would follow to
        // complete it.
        if (left == 0) {
            transitionToNextPhase();
        } else if (room > 0) {
            auto stream = inputStream();
            if (!stream)
                return fail(Error::make(ULNetworkingErrorDomain, -1, "The part has no body to read."));
            long n = stream->read(buffer + total, room);
            if (n < 0)
                return fail(stream->streamError().value_or(Error::make(ULNetworkingErrorDomain, -1, "Reading a part's body failed.")));
            // Zero bytes from an open stream is a pause; zero from one that has ended, closed or
            // failed means the announced length can't be met.
            if (n == 0 && stream->streamStatus() >= NSStreamStatusAtEnd)
                return fail(Error::make(ULNetworkingErrorDomain, -1,
                    "A part's body ended " + std::to_string(left) + " bytes before its length."));
            _bodyRead += uint64_t(n);
            total += size_t(n);
            if (_bodyRead == _bodyContentLength)
                transitionToNextPhase();
        }
    }
    if (_phase == FinalBoundary)
        total += size_t(readText(finalText(), buffer + total, maxLength - total));
    return long(total);
}

// MARK: Stream

std::shared_ptr<ULMultipartBodyStream> ULMultipartBodyStream::make() { return std::shared_ptr<ULMultipartBodyStream>(new ULMultipartBodyStream); }

// Parts keep their read position, so sending the same content again takes fresh parts.
std::shared_ptr<ULMultipartBodyStream> ULMultipartBodyStream::copy() const
{
    auto stream = make();
    for (auto& part : _parts)
        stream->_parts.push_back(part->copy());
    stream->setInitialAndFinalBoundaries();
    return stream;
}

void ULMultipartBodyStream::appendHTTPBodyPart(std::unique_ptr<ULHTTPBodyPart> part) { _parts.push_back(std::move(part)); }

void ULMultipartBodyStream::setInitialAndFinalBoundaries()
{
    if (_parts.empty())
        return;
    // Clearing comes first because parts may have been appended since the last call, and the
    // former last part would keep its closing boundary in mid-body. A single part gets both flags.
    for (auto& part : _parts)
        part->hasInitialBoundary = part->hasFinalBoundary = false;
    _parts.front()->hasInitialBoundary = true;
    _parts.back()->hasFinalBoundary = true;
}

uint64_t ULMultipartBodyStream::contentLength() const
{
    uint64_t length = 0;
    for (auto& part : _parts)
        length += part->contentLength();
    return length;
}

void ULMultipartBodyStream::open()
{
    if (_status == NSStreamStatusOpen)
        return;
    _status = NSStreamStatusOpen;
    setInitialAndFinalBoundaries();
    _current = 0;
}

void ULMultipartBodyStream::close()
{
    // An error outlasts closing, so the failure can still be seen afterwards.
    if (_status != NSStreamStatusError)
        _status = NSStreamStatusClosed;
}

long ULMultipartBodyStream::read(uint8_t* buffer, size_t maxLength)
{
    if (_status == NSStreamStatusError)
        return -1;
    if (_status != NSStreamStatusOpen)
        return 0;
    size_t total = 0;
    size_t limit = std::min<size_t>(maxLength, _numberOfBytesInPacket);
    while (total < limit) {
        if (_current >= _parts.size())
            break;
        ULHTTPBodyPart& part = *_parts[_current];
        if (!part.hasBytesAvailable()) {
            ++_current;
            continue;
        }
        long n = part.read(buffer + total, maxLength - total);
        if (n < 0) {
            // The body can no longer match its announced length: the transfer must fail.
            fail(part.streamError().value_or(Error::make(ULNetworkingErrorDomain, -1, "Reading the body failed.")));
            return -1;
        }
        total += size_t(n);
        if (_delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(_delay));
        if (n == 0 && part.hasBytesAvailable())
            break; // a stream body with nothing yet: come back on the next read
    }
    // The end shows on a read that gives nothing: the call that delivers the last bytes returns
    // their count and leaves the status open, and the next one returns 0 and sets AtEnd.
    if (total == 0 && _current >= _parts.size())
        _status = NSStreamStatusAtEnd;
    return long(total);
}

// MARK: Builder

ULStreamingMultipartFormData::ULStreamingMultipartFormData(NSURLRequest request, unsigned long stringEncoding)
    : _request(std::move(request))
    , _stringEncoding(stringEncoding)
    , _bodyStream(ULMultipartBodyStream::make())
{
    // Two 32-bit values make 16 hex digits, so the boundary has 25 characters and fits the buffer
    // with its terminator.
    std::random_device random;
    char text[32];
    std::snprintf(text, sizeof text, "Boundary+%08X%08X", unsigned(random()), unsigned(random()));
    _boundary = text;
}

Result<void> ULStreamingMultipartFormData::appendPartWithFileURL(const std::string& fileURL, const std::string& name)
{
    auto url = NSURL::URLWithString(fileURL);
    std::string fileName = url ? url->lastPathComponent() : std::string();
    return appendPartWithFileURL(fileURL, name, fileName, "application/octet-stream");
}

Result<void> ULStreamingMultipartFormData::appendPartWithFileURL(
    const std::string& fileURL, const std::string& name, const std::string& fileName, const std::string& mimeType)
{
    auto failure = [](const char* reason) {
        return Error(ULNetworkingErrorDomain, -1000, Value::makeDictionary({ { NSLocalizedFailureReasonErrorKey, Value(ULLocalizedString(reason)) } }));
    };
    auto url = NSURL::URLWithString(fileURL);
    if (!url || !url->isFileURL())
        return failure("Expected URL to be a file URL");
    std::string path = url->path();
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path))
        return failure("File URL not reachable.");
    // The size is fixed now, but the file is opened during sending: one that shrinks in between
    // fails the read, and one that grows is sent up to this size.
    auto attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(path);
    if (!attributes)
        return attributes.error();
    ULHTTPHeaders headers { { "Content-Disposition", "form-data; name=\"" + ULQuotedDispositionValue(name) + "\"; filename=\"" + ULQuotedDispositionValue(fileName) + "\"" },
        { "Content-Type", mimeType } };
    _bodyStream->appendHTTPBodyPart(
        std::make_unique<ULHTTPBodyPart>(std::move(headers), _boundary, ULHTTPBodyPart::FileBody { path }, attributes->fileSize));
    return Result<void>::success();
}

// The length must be what the stream will deliver. A null stream is accepted here and fails when
// its body is read, unless the length is 0.
void ULStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<NSInputStream> stream, const std::string& name,
    const std::string& fileName, uint64_t length, const std::string& mimeType)
{
    ULHTTPHeaders headers { { "Content-Disposition", "form-data; name=\"" + ULQuotedDispositionValue(name) + "\"; filename=\"" + ULQuotedDispositionValue(fileName) + "\"" },
        { "Content-Type", mimeType } };
    _bodyStream->appendHTTPBodyPart(std::make_unique<ULHTTPBodyPart>(std::move(headers), _boundary, std::move(stream), length));
}

void ULStreamingMultipartFormData::appendPartWithFileData(
    const Data& data, const std::string& name, const std::string& fileName, const std::string& mimeType)
{
    appendPartWithHeaders({ { "Content-Disposition", "form-data; name=\"" + ULQuotedDispositionValue(name) + "\"; filename=\"" + ULQuotedDispositionValue(fileName) + "\"" },
                              { "Content-Type", mimeType } },
        data);
}

void ULStreamingMultipartFormData::appendPartWithFormData(const Data& data, const std::string& name)
{
    appendPartWithHeaders({ { "Content-Disposition", "form-data; name=\"" + ULQuotedDispositionValue(name) + "\"" } }, data);
}

// Headers go out as given, so callers must quote names themselves, as the two methods above do.
void ULStreamingMultipartFormData::appendPartWithHeaders(const ULHTTPHeaders& headers, const Data& body)
{
    _bodyStream->appendHTTPBodyPart(std::make_unique<ULHTTPBodyPart>(headers, _boundary, body, body.length()));
}

void ULStreamingMultipartFormData::throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay)
{
    _bodyStream->throttle(numberOfBytes, delay);
}

NSURLRequest ULStreamingMultipartFormData::requestByFinalizingMultipartFormData()
{
    if (_bodyStream->isEmpty())
        return _request;
    // Must come before contentLength(): with the 25-character boundary, two parts have 29 + 31 +
    // 33 = 93 boundary bytes once marked, against 62 unmarked.
    _bodyStream->setInitialAndFinalBoundaries();
    _request.setHTTPBodyStream(_bodyStream);
    _request.setValueForHTTPHeaderField("multipart/form-data; boundary=" + _boundary, "Content-Type");
    _request.setValueForHTTPHeaderField(std::to_string(_bodyStream->contentLength()), "Content-Length");
    return _request;
}
