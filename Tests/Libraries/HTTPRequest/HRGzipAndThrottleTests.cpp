/*
 * Checks gzip compression and inflation in memory, in pieces and from file to file, then the
 * bandwidth throttle. The gzip tests feed the same input through several routes and expect the
 * same bytes, or the same refusal, from each. The throttle's state is static on HRHTTPRequest and
 * so shared between tests, which is why the fixture resets it before and after each one. A
 * throttle test sets a limit, calls measureBandwidthUsage to open a period, charges bytes to it,
 * and then looks at the wake-up time or at the size of the next read.
 */
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Libraries/HTTPRequest/HRInputStream.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"

#include <algorithm>
#include <random>
#include <zlib.h>

namespace {

std::string tempPath() { return stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString()); }

// The generator's seed is fixed, so equal sizes give equal bytes on every call. Each seventh byte,
// from index 0, is random and the others run through 'a' to 'm': index 8 gives 'a' + 8, which is
// 'i'. The mix shrinks under gzip, but not to almost nothing as zeros would.
Data patterned(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(7);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : 'a' + i % 13);
    return Data(std::move(bytes));
}

TEST(HRGzip, RoundTripsInMemoryAndFileToFile)
{
    // Covers empty and one-byte input, 262144 bytes, exactly twice that and one byte more, so that
    // an error at a block edge would show.
    for (size_t size : { size_t(0), size_t(1), size_t(262144), size_t(2 * 262144), size_t(262145), size_t(1000) }) {
        Data input = patterned(size);
        auto compressed = HRDataCompressor::compressData(input, nullptr);
        if (size == 0) {
            EXPECT_FALSE(compressed.has_value()); // empty data compresses to nothing, as documented
        } else {
            ASSERT_TRUE(compressed) << size;
            EXPECT_EQ(compressed->bytes()[0], 0x1f);
            EXPECT_EQ(compressed->bytes()[1], 0x8b);
            EXPECT_EQ(HRDataDecompressor::uncompressData(*compressed, nullptr), input) << size;
        }
        // Unlike the in-memory form, the file form must succeed for empty input too, and unpack to
        // an empty file.
        auto source = tempPath(), packed = tempPath(), unpacked = tempPath();
        ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(source, input).ok());
        Error error;
        ASSERT_TRUE(HRDataCompressor::compressDataFromFile(source, packed, &error)) << size << error.description();
        ASSERT_TRUE(HRDataDecompressor::uncompressDataFromFile(packed, unpacked, &error)) << size << error.description();
        EXPECT_EQ(NSFileManager::defaultManager()->contentsAtPath(unpacked)->length(), size);
        EXPECT_TRUE(*NSFileManager::defaultManager()->contentsAtPath(unpacked) == input) << size;
        for (auto& p : { source, packed, unpacked })
            (void)NSFileManager::defaultManager()->removeItemAtPath(p);
    }
}

TEST(HRGzip, AcceptsZlibInputAndInflatesOneByteAtATime)
{
    Data input = patterned(5000);
    // compressBound gives the worst-case size; compress then stores the real size in length, and
    // the buffer is cut to it. The result has a zlib header instead of a gzip one, so the
    // decompressor has to accept both.
    uLongf length = compressBound(input.length());
    std::vector<uint8_t> zlibbed(length);
    ASSERT_EQ(compress(zlibbed.data(), &length, input.bytes(), input.length()), Z_OK);
    zlibbed.resize(length);
    EXPECT_EQ(HRDataDecompressor::uncompressData(Data(zlibbed), nullptr), input);

    auto gz = *HRDataCompressor::compressData(input, nullptr);
    auto decompressor = HRDataDecompressor::decompressor();
    Data joined;
    for (size_t i = 0; i < gz.length(); ++i) {
        Error error;
        auto out = decompressor->uncompressBytes(gz.bytes() + i, 1, &error);
        // Many single bytes complete no output, so an empty result has to count as success here.
        ASSERT_TRUE(out) << "byte " << i << " " << error.description();
        joined.append(*out);
    }
    EXPECT_EQ(joined, input);
    EXPECT_TRUE(decompressor->reachedStreamEnd());
}

// A body grows to the size its rate so far foretells: a guess that is wrong (no length, a length
// far too small or too large, a rate that changes from text to zeros) still gives every byte.
TEST(HRGzip, InflatingIntoABodyGivesEveryByteWhateverTheGuess)
{
    Data input = patterned(300000);
    input.append(std::vector<uint8_t>(20'000'000, 0).data(), 20'000'000);
    input.append(patterned(300000));
    auto gz = *HRDataCompressor::compressData(input, nullptr);
    // Expected lengths of none, one byte, the compressed size and 1000 times that size are crossed
    // with small, medium and whole-input chunks. The real output is 20,600,000 bytes.
    for (uint64_t expected : { uint64_t(0), uint64_t(1), uint64_t(gz.length()), uint64_t(gz.length()) * 1000 }) {
        for (size_t chunk : { size_t(1000), size_t(16384), gz.length() }) {
            auto decompressor = HRDataDecompressor::decompressor();
            // Four bytes already in the body show that inflating appends and that growing the body
            // keeps what it held.
            Data body = Data::fromString("kept");
            for (size_t at = 0; at < gz.length(); at += chunk) {
                Error error;
                ASSERT_TRUE(decompressor->inflateBytes(gz.bytes() + at, std::min(chunk, gz.length() - at), body, expected, &error))
                    << expected << "/" << chunk << " " << error.description();
            }
            EXPECT_TRUE(decompressor->reachedStreamEnd()) << expected << "/" << chunk;
            ASSERT_EQ(body.length(), input.length() + 4) << expected << "/" << chunk;
            EXPECT_TRUE(std::equal(input.bytes(), input.bytes() + input.length(), body.bytes() + 4)) << expected << "/" << chunk;
            EXPECT_EQ(body.stringView().substr(0, 4), "kept");
        }
    }
}

// A body of several gzip members is one body in each way the engine inflates (whole, piece by
// piece into a body or handed on, file to file), every member under the one output limit; bytes
// after the last member that start none, or a member cut short, fail it.
TEST(HRGzip, EveryMemberIsReadUnderOneLimit)
{
    auto gz = [](const std::string& text) { return *HRDataCompressor::compressData(Data::fromString(text), nullptr); };
    auto joined = [](std::initializer_list<Data> parts) {
        Data out;
        for (auto& part : parts)
            out.append(part);
        return out;
    };
    Data large = patterned(400000);
    std::string largeText(reinterpret_cast<const char*>(large.bytes()), large.length());
    Data fiveLarge = joined({ gz(largeText), gz(largeText), gz(largeText), gz(largeText), gz(largeText) });
    Data cutMember = gz(largeText);
    // Half of the compressed bytes leaves a member with a valid start and no end.
    cutMember.vector().resize(cutMember.length() / 2);
    struct Case {
        const char* name;
        Data body;
        uint64_t limit;
        std::optional<size_t> length; // nullopt: refused
    };
    // A limit of 0 means none. Five members make 2,000,000 bytes, which passes at exactly that
    // limit and fails at 1,999,999. With 800,010 the third member crosses the limit after ten
    // bytes, although each member alone is well below it, so the count must carry over from member
    // to member.
    const Case cases[] = {
        { "two members", joined({ gz("hello "), gz("world") }), 0, 11 },
        { "five members within the limit", fiveLarge, 5 * 400000, 5 * 400000 },
        { "five members past the limit", fiveLarge, 5 * 400000 - 1, std::nullopt },
        { "past the limit in the third member", fiveLarge, 2 * 400000 + 10, std::nullopt },
        { "zeros after the last member", joined({ gz("end"), Data(std::vector<uint8_t>(4, 0)) }), 0, std::nullopt },
        { "text after the last member", joined({ gz("end"), Data::fromString("garbage") }), 0, std::nullopt },
        { "the second member cut", joined({ gz("first"), cutMember }), 0, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        auto whole = HRDataDecompressor::uncompressData(c.body, &error, c.limit);
        EXPECT_EQ(whole.has_value(), c.length.has_value());
        if (whole && c.length) {
            EXPECT_EQ(whole->length(), *c.length);
        }
        for (size_t chunk : { size_t(1), size_t(1000), c.body.length() }) {
            if (chunk == 1 && c.body.length() > 4096)
                continue; // a byte at a time only where it is quick
            // Each decompressor keeps its own stream position and output count, so the two routes
            // need one each, with the limit set before the first piece.
            auto into = HRDataDecompressor::decompressor();
            auto handed = HRDataDecompressor::decompressor();
            into->setMaximumOutputLength(c.limit);
            handed->setMaximumOutputLength(c.limit);
            Data body;
            size_t handedLength = 0;
            bool intoOk = true, handedOk = true;
            for (size_t at = 0; at < c.body.length(); at += chunk) {
                size_t n = std::min(chunk, c.body.length() - at);
                // Once a piece fails, the short circuit stops feeding that decompressor, so a
                // later call cannot turn a refusal back into success.
                intoOk = intoOk && into->inflateBytes(c.body.bytes() + at, n, body, c.body.length(), &error);
                handedOk = handedOk
                    && handed->inflateBytes(
                        c.body.bytes() + at, n, [&](const uint8_t*, size_t made) { handedLength += made; }, &error);
            }
            // A cut body can run out of input without a failing call, so success also needs the
            // end of the stream to have been reached.
            intoOk = intoOk && into->reachedStreamEnd();
            handedOk = handedOk && handed->reachedStreamEnd();
            EXPECT_EQ(intoOk, c.length.has_value()) << "into a body, " << chunk << " at a time";
            EXPECT_EQ(handedOk, c.length.has_value()) << "handed on, " << chunk << " at a time";
            if (c.length && intoOk) {
                EXPECT_TRUE(whole && body == *whole) << chunk;
            }
            if (c.length && handedOk) {
                EXPECT_EQ(handedLength, *c.length) << chunk;
            }
            // Holds for refused bodies as well: what was written before the refusal stays within
            // the limit.
            if (c.limit) {
                EXPECT_LE(body.length(), c.limit);
            }
        }
        // The file form is called without a limit, so the limited cases do not apply to it.
        if (c.limit == 0) {
            auto source = tempPath(), destination = tempPath();
            ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(source, c.body).ok());
            bool filed = HRDataDecompressor::uncompressDataFromFile(source, destination, &error);
            EXPECT_EQ(filed, c.length.has_value()) << "file to file";
            if (filed && c.length) {
                EXPECT_EQ(NSFileManager::defaultManager()->contentsAtPath(destination)->length(), *c.length);
            }
            for (auto& path : { source, destination })
                (void)NSFileManager::defaultManager()->removeItemAtPath(path);
        }
    }
}

TEST(HRGzip, ErrorsCarryCode11AndTheDocumentedTexts)
{
    auto missing = tempPath(), destination = tempPath();
    Error error;
    EXPECT_FALSE(HRDataCompressor::compressDataFromFile(missing, destination, &error));
    EXPECT_EQ(error.code, HRCompressionError);
    EXPECT_EQ(error.localizedDescription(), "Compression of " + missing + " failed the file does not exist");
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(destination)); // made empty first
    EXPECT_FALSE(HRDataDecompressor::uncompressDataFromFile(missing, destination, &error));
    EXPECT_EQ(error.localizedDescription(), "Decompression of " + missing + " failed the file does not exist");

    auto gz = *HRDataCompressor::compressData(patterned(10000), nullptr);
    // A gzip member ends with an 8-byte trailer, so losing ten bytes removes the trailer and the
    // last two bytes of compressed data.
    Data cut(gz.bytes(), gz.length() - 10);
    EXPECT_FALSE(HRDataDecompressor::uncompressData(cut, &error).has_value());
    EXPECT_EQ(error.code, HRCompressionError);
    auto source = tempPath();
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(source, cut).ok());
    EXPECT_FALSE(HRDataDecompressor::uncompressDataFromFile(source, destination, &error));
    EXPECT_EQ(error.code, HRCompressionError);
    // The text starts with 0x6e, which begins neither a gzip header (0x1f) nor a zlib one, whose
    // low four bits are 8.
    EXPECT_FALSE(HRDataDecompressor::uncompressData(Data::fromString("not gzip at all"), &error).has_value());
    auto compressor = HRDataCompressor::compressor();
    EXPECT_FALSE(compressor->closeStream().has_value());
    EXPECT_FALSE(compressor->closeStream().has_value()); // twice is harmless
    for (auto& p : { destination, source })
        (void)NSFileManager::defaultManager()->removeItemAtPath(p);
}

// MARK: Throttling

class Throttle : public ::testing::Test {
protected:
    void SetUp() override { HRHTTPRequest::resetBandwidthStateForTesting(); }
    void TearDown() override
    {
        // A test's source may refer to its local variables, which are gone by now, so it must not
        // stay installed for the next test.
        HRHTTPRequest::setReachabilityStatusSource(nullptr);
        HRHTTPRequest::resetBandwidthStateForTesting();
    }
};

TEST_F(Throttle, WWANLimitAppliesOnlyOnWWAN)
{
    // In this test 2 stands for a connection that is not throttled and 1 for WWAN; the source
    // reads the variable anew at each call.
    int status = 2;
    HRHTTPRequest::setReachabilityStatusSource([&] { return status; });
    HRHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_EQ(HRHTTPRequest::maxBandwidthPerSecond(), 14800u);
    EXPECT_FALSE(HRHTTPRequest::isBandwidthThrottled());
    status = 1;
    HRHTTPRequest::reachabilityChanged();
    EXPECT_TRUE(HRHTTPRequest::isBandwidthThrottled());
    // 29600 bytes in one period: asleep until a second after the period's end.
    HRHTTPRequest::measureBandwidthUsage(); // opens a period
    // 29600 is two seconds' worth at 14800 a second. The period opened just before ends after one
    // second and the extra second follows it, so the wake-up lies slightly less than two seconds
    // from now.
    HRHTTPRequest::incrementBandwidthUsedInLastSecond(29600);
    HRHTTPRequest::measureBandwidthUsage();
    auto wake = HRHTTPRequest::throttleWakeUpTime();
    ASSERT_TRUE(wake);
    double untilWake = wake->timeIntervalSinceNow();
    EXPECT_GT(untilWake, 1.0);
    EXPECT_LE(untilWake, 2.0);
    HRHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    EXPECT_FALSE(HRHTTPRequest::isBandwidthThrottled());
}

TEST_F(Throttle, AZeroLimitUnderWWANThrottlingNeverSleeps)
{
    HRHTTPRequest::setReachabilityStatusSource([] { return 1; });
    HRHTTPRequest::throttleBandwidthForWWANUsingLimit(0);
    HRHTTPRequest::measureBandwidthUsage();
    // Zero stands for no limit, not for no bytes: even 100000 bytes in one period must set no
    // wake-up time.
    HRHTTPRequest::incrementBandwidthUsedInLastSecond(100000);
    HRHTTPRequest::measureBandwidthUsage();
    EXPECT_FALSE(HRHTTPRequest::throttleWakeUpTime().has_value());
}

TEST_F(Throttle, AnEmptyPeriodEmptiesTheHistory)
{
    HRHTTPRequest::measureBandwidthUsage();
    // The history holds a single 0 instead of being empty, and the average over it is 0.
    EXPECT_EQ(HRHTTPRequest::bandwidthUsageHistory(), (std::vector<unsigned long> { 0 }));
    EXPECT_EQ(HRHTTPRequest::averageBandwidthUsedPerSecond(), 0u);
}

// Records the length of each read and claims to have filled it without touching the buffer. The
// value returned by the wrapping stream is therefore exactly the length it chose to ask for.
class CountingStream : public NSInputStream {
public:
    void open() override { _status = NSStreamStatusOpen; }
    void close() override { _status = NSStreamStatusClosed; }
    long read(uint8_t*, size_t maxLength) override
    {
        asked.push_back(maxLength);
        return static_cast<long>(maxLength);
    }
    bool hasBytesAvailable() const override { return true; }
    std::vector<size_t> asked;
};

TEST_F(Throttle, TheBodyStreamReadsWhatTheThrottleAllows)
{
    // With a limit of 400 and nothing used, a read may take 400 / 4 = 100 bytes. With all 400 used
    // it still asks for one, because a read of 0 bytes would look like the end of the stream. A
    // limit of 1000000 allows 250000, so the 100 asked for are the smaller number and win.
    struct Case {
        unsigned long limit;
        unsigned long usedBefore;
        size_t asked;
        size_t read;
    } cases[] = {
        { 0, 0, 32768, 32768 }, // off: as asked
        { 400, 0, 32768, 100 }, // a quarter of the limit
        { 400, 400, 32768, 1 }, // spent: one byte
        { 1000000, 0, 100, 100 }, // allowance above the asked length
    };
    for (auto& c : cases) {
        // Clears the bytes charged by the previous row, which would otherwise reduce this row's
        // allowance.
        HRHTTPRequest::resetBandwidthStateForTesting();
        HRHTTPRequest::setMaxBandwidthPerSecond(c.limit);
        HRHTTPRequest::measureBandwidthUsage();
        HRHTTPRequest::incrementBandwidthUsedInLastSecond(c.usedBefore);
        auto counting = std::make_shared<CountingStream>();
        auto stream = HRInputStream::inputStreamWithStream(counting, nullptr);
        stream->open();
        std::vector<uint8_t> buffer(c.asked);
        EXPECT_EQ(stream->read(buffer.data(), c.asked), static_cast<long>(c.read)) << c.limit;
        // One read from outside must cause exactly one read of the wrapped stream, not a loop that
        // fills the buffer.
        ASSERT_EQ(counting->asked.size(), 1u);
        EXPECT_EQ(counting->asked[0], c.read);
    }
}

TEST_F(Throttle, ReadsPastALimitOf1000TakeOneByteAtATime)
{
    ScriptedServer server(replyingWith(200, std::string(1200, 'z')));
    HRHTTPRequest::setMaxBandwidthPerSecond(1000);
    HRHTTPRequest::measureBandwidthUsage();
    // One byte more than the limit of 1000, so the request starts with its allowance already
    // overspent.
    HRHTTPRequest::incrementBandwidthUsedInLastSecond(1001);
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    std::vector<size_t> chunks;
    request->setDataReceivedBlock([&](const Data& d) { chunks.push_back(d.length()); });
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }, hangGuardSeconds));
    // The condition is never true, so this runs the loop for the full 0.05 seconds and lets
    // callbacks still waiting deliver their data before chunks is checked.
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(request->error(), nullptr);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front(), 1u); // the period's allowance is spent
    size_t total = 0;
    for (auto c : chunks)
        total += c;
    // Throttling may change the size of the pieces but must not lose or repeat a byte.
    EXPECT_EQ(total, 1200u);
}

} // namespace
