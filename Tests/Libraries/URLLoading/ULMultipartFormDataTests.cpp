/*
 * Builds multipart form bodies and reads them back as bytes, to check the framing, the headers and
 * the announced length. Most tests pass their parts to one helper, which finalises the form and
 * keeps the request, boundary and stream, and drain the stream with another in chunks of a chosen
 * size. The rule behind them is that the bytes read agree with the stream's content length, or the
 * read fails. A scripted input stream stands in for sources that are too long, too short or
 * broken.
 */
#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Libraries/URLLoading/ULNetworking.h"
#include "Platform/Foundation/NSURL.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Reads until a result of zero or less and returns what came before it. A negative result is
// stored only if the caller passed a place for it, which stays untouched after a clean end, so
// callers set it to 0 first. Without that place an error looks like a short body.
std::string readAll(NSInputStream& stream, size_t chunk, long* failure = nullptr)
{
    std::string out;
    std::vector<uint8_t> buffer(chunk);
    stream.open();
    for (;;) {
        long n = stream.read(buffer.data(), buffer.size());
        if (n < 0 && failure)
            *failure = n;
        if (n <= 0)
            break;
        out.append(reinterpret_cast<char*>(buffer.data()), size_t(n));
    }
    stream.close();
    return out;
}

// The stream is kept beside the request because a form without parts gives the request none, and
// because tests ask it for its length and status after reading.
struct Built {
    NSURLRequest request;
    std::string boundary;
    std::shared_ptr<ULMultipartBodyStream> stream;
};

Built build(const std::function<void(ULStreamingMultipartFormData&)>& parts)
{
    ULStreamingMultipartFormData form(NSURLRequest("http://h.test/"), 4);
    parts(form);
    // Braced initialisers run from left to right, so the form is finalised before its boundary and
    // stream are taken. The shared pointer keeps the stream alive after the form is gone.
    return { form.requestByFinalizingMultipartFormData(), form.boundary(), form.bodyStream() };
}

TEST(ULMultipartFormData, TwoFieldsGiveTheseExactBytes)
{
    auto built = build([](ULStreamingMultipartFormData& form) {
        form.appendPartWithFormData(Data::fromString("1"), "a");
        form.appendPartWithFormData(Data::fromString("22"), "b");
    });
    const std::string& b = built.boundary;
    EXPECT_EQ(b.size(), std::string("Boundary+").size() + 16);
    // The first boundary has no line break before it, later ones begin with one, and the last ends
    // in "--" and a line break. A line break too many or too few would shift the length as well.
    std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1" + "\r\n--" + b
        + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n22" + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(readAll(*built.request.HTTPBodyStream(), 4096), expected);
    EXPECT_EQ(built.request.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + b);
    EXPECT_EQ(built.request.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
}

TEST(ULMultipartFormData, OnePartHasBothBoundaries)
{
    auto built = build([](ULStreamingMultipartFormData& form) {
        form.appendPartWithFileData(Data::fromString("xyz"), "f", "a.txt", "text/plain");
    });
    const std::string& b = built.boundary;
    // A single part is first and last at once, so it must carry both the opening and the closing
    // boundary.
    EXPECT_EQ(readAll(*built.stream, 4096),
        "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nxyz\r\n--" + b + "--\r\n");
}

TEST(ULMultipartFormData, SmallReadsAndCopiesGiveTheSameBytes)
{
    auto built = build([](ULStreamingMultipartFormData& form) {
        form.appendPartWithFormData(Data::fromString("value"), "a");
        form.appendPartWithFileData(Data(std::vector<uint8_t>(5000, 7)), "f", "f.bin", "application/octet-stream");
        form.appendPartWithFormData(Data(), "empty");
    });
    // The copy is made before the original is read, so it starts at the beginning. Reading it one
    // byte at a time stops inside each boundary and header, where a lost position would change the
    // bytes.
    auto copy = built.stream->copy();
    std::string whole = readAll(*built.stream, 1 << 16);
    EXPECT_EQ(whole.size(), built.stream->contentLength());
    EXPECT_EQ(readAll(*copy, 1), whole);
}

TEST(ULMultipartFormData, NoPartsLeaveTheRequestAsItWas)
{
    auto built = build([](ULStreamingMultipartFormData&) { });
    EXPECT_FALSE(built.request.HTTPBodyStream());
    EXPECT_FALSE(built.request.valueForHTTPHeaderField("Content-Type"));
    EXPECT_FALSE(built.request.valueForHTTPHeaderField("Content-Length"));
}

TEST(ULMultipartFormData, FileURLErrors)
{
    ULStreamingMultipartFormData form(NSURLRequest("http://h.test/"), 4);
    struct Case {
        std::string url;
        std::string reason;
    };
    for (auto& c : { Case { "http://h.test/a.jpg", "Expected URL to be a file URL" }, Case { "file:///no/such/file.jpg", "File URL not reachable." } }) {
        auto result = form.appendPartWithFileURL(c.url, "f");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, ULNetworkingErrorDomain);
        EXPECT_EQ(result.error().code, -1000);
        EXPECT_EQ(result.error().userInfo[NSLocalizedFailureReasonErrorKey].stringValue(), c.reason);
    }
    // A refused file must leave no half-made part behind.
    EXPECT_TRUE(form.bodyStream()->isEmpty());
}

TEST(ULMultipartFormData, FileParts)
{
    // The process id keeps test processes running at the same time from sharing a file.
    std::string path = "/tmp/ULMultipart-" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the form looks at the file.
    std::ofstream(path) << "file body";
    auto built = build([&](ULStreamingMultipartFormData& form) {
        ASSERT_TRUE(form.appendPartWithFileURL(NSURL::fileURLWithPath(path).absoluteString(), "doc").ok());
    });
    std::string body = readAll(*built.stream, 7);
    // Removed only after the body has been read, as the part may take its bytes from the file
    // during reading.
    std::filesystem::remove(path);
    EXPECT_NE(body.find("filename=\"ULMultipart-"), std::string::npos);
    EXPECT_NE(body.find("Content-Type: application/octet-stream\r\n\r\nfile body\r\n"), std::string::npos);
    EXPECT_EQ(body.size(), built.stream->contentLength());
}

// Quotes and line breaks in names would forge headers or parts.
TEST(ULMultipartFormData, NamesCannotBreakOutOfTheirQuotes)
{
    auto built = build([](ULStreamingMultipartFormData& form) {
        form.appendPartWithFileData(Data::fromString("x"), "a\"\r\nX-Evil: 1", "f\".txt\n", "text/plain");
    });
    std::string body = readAll(*built.stream, 4096);
    // Quotes, carriage returns and line feeds are percent-encoded as %22, %0D and %0A, so the
    // whole name stays within one quoted string on one header line.
    EXPECT_NE(body.find("name=\"a%22%0D%0AX-Evil: 1\"; filename=\"f%22.txt%0A\""), std::string::npos);
    EXPECT_EQ(body.find("\r\nX-Evil"), std::string::npos);
}

// Gives fixed bytes, then either a clean end or an error, whatever length the part claims for it.
class ScriptedStream final : public NSInputStream {
public:
    ScriptedStream(std::string bytes, bool failAtEnd) : _bytes(std::move(bytes)), _failAtEnd(failAtEnd) { }
    void open() override { _status = NSStreamStatusOpen; }
    void close() override
    {
        // An error survives closing, so the cause can still be seen afterwards.
        if (_status != NSStreamStatusError)
            _status = NSStreamStatusClosed;
    }
    long read(uint8_t* buffer, size_t maxLength) override
    {
        // The end is looked at only once all bytes are out, so a failing stream still delivers its
        // data first and fails on the next read.
        if (_offset == _bytes.size()) {
            if (_failAtEnd) {
                fail(Error::make(NSPOSIXErrorDomain, 5, "input/output error"));
                return -1;
            }
            _status = NSStreamStatusAtEnd;
            return 0;
        }
        size_t n = std::min(maxLength, _bytes.size() - _offset);
        std::copy_n(_bytes.data() + _offset, n, buffer);
        _offset += n;
        return long(n);
    }
    bool hasBytesAvailable() const override { return _offset < _bytes.size(); }

private:
    std::string _bytes;
    bool _failAtEnd;
    size_t _offset { 0 };
};

// A part never gives more than its length, a part that ends early fails the body, and a part
// whose stream fails moves the body to the error status: the transfer cannot send a body that
// disagrees with its Content-Length.
TEST(ULMultipartFormData, StreamPartsAreHeldToTheirLength)
{
    struct Case {
        std::string bytes;
        uint64_t length;
        bool failAtEnd;
        bool fails;
    };
    // With a length of 5, ten bytes are cut to "12345", while two bytes fail the body whether the
    // stream ends cleanly or with an error.
    const Case cases[] = {
        { "12345", 5, false, false },
        { "1234567890", 5, false, false },
        { "12", 5, false, true },
        { "12", 5, true, true },
    };
    for (auto& c : cases) {
        auto built = build([&](ULStreamingMultipartFormData& form) {
            form.appendPartWithInputStream(std::make_shared<ScriptedStream>(c.bytes, c.failAtEnd), "s", "s.bin", c.length, "application/octet-stream");
        });
        long failure = 0;
        // Chunks of 3 bytes are smaller than the part, so its remaining length must be carried
        // from one read to the next.
        std::string body = readAll(*built.stream, 3, &failure);
        if (c.fails) {
            EXPECT_EQ(failure, -1) << c.bytes;
            EXPECT_EQ(built.stream->streamStatus(), NSStreamStatusError) << c.bytes;
            EXPECT_TRUE(built.stream->streamError()) << c.bytes;
        } else {
            EXPECT_EQ(failure, 0) << c.bytes;
            EXPECT_EQ(body.size(), built.stream->contentLength()) << c.bytes;
            EXPECT_NE(body.find("\r\n\r\n12345\r\n--"), std::string::npos) << c.bytes;
        }
    }
}

TEST(ULMultipartFormData, LengthsAboveFourGibibytesDoNotWrap)
{
    auto built = build([](ULStreamingMultipartFormData& form) {
        // 5 << 30 is 5368709120; kept in 32 bits it would wrap to 1073741824. The stream is empty
        // because only lengths are checked and the body is never read.
        form.appendPartWithInputStream(std::make_shared<ScriptedStream>("", false), "big", "big.bin", 5ull << 30, "application/octet-stream");
    });
    // Greater, not equal, because boundaries and headers add to the part's own length.
    EXPECT_GT(built.stream->contentLength(), 5ull << 30);
    EXPECT_EQ(built.request.valueForHTTPHeaderField("Content-Length"), std::to_string(built.stream->contentLength()));
}

} // namespace
