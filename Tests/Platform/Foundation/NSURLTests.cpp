/*
 * Checks how URLs are resolved and split, what status byte streams report, and how charset names
 * and file extensions are looked up, each against fixed expected values. Lookups and parses that
 * refuse their input give an empty result, which the tests read as false. The tests share no
 * state, so they can run in any order.
 */
#include "Platform/Foundation/NSStream.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Foundation/NSURL.h"

#include <gtest/gtest.h>

namespace {

TEST(NSURL, ResolvesTheRFC3986Examples)
{
    auto base = *NSURL::URLWithString("http://a/b/c/d;p?q");
    struct Case {
        const char* reference;
        const char* expected;
    } cases[] = {
        { "g:h", "g:h" }, { "g", "http://a/b/c/g" }, { "./g", "http://a/b/c/g" }, { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" }, { "//g", "http://g" }, { "?y", "http://a/b/c/d;p?y" }, { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" }, { "g#s", "http://a/b/c/g#s" }, { ";x", "http://a/b/c/;x" }, { "", "http://a/b/c/d;p?q" },
        { ".", "http://a/b/c/" }, { "./", "http://a/b/c/" }, { "..", "http://a/b/" }, { "../g", "http://a/b/g" },
        { "../..", "http://a/" }, { "../../g", "http://a/g" }, { "../../../g", "http://a/g" }, { "/./g", "http://a/g" },
        { "/../g", "http://a/g" }, { "g.", "http://a/b/c/g." }, { "..g", "http://a/b/c/..g" }, { "./../g", "http://a/b/g" },
        { "g/./h", "http://a/b/c/g/h" }, { "g/../h", "http://a/b/c/h" }, { "g;x=1/../y", "http://a/b/c/y" },
    };
    for (auto& c : cases) {
        auto resolved = NSURL::URLWithStringRelativeToURL(c.reference, base);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.reference;
    }
}

TEST(NSURL, PartsAndRefusals)
{
    auto url = *NSURL::URLWithString("https://user:pw@Example.com:8443/dir/file.tar.gz?x=1#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.user(), "user");
    EXPECT_EQ(url.password(), "pw");
    EXPECT_EQ(url.host(), "Example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/dir/file.tar.gz");
    EXPECT_EQ(url.pathExtension(), "gz");
    EXPECT_EQ(url.query(), "x=1");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.requestTarget(), "/dir/file.tar.gz?x=1");
    // The brackets only delimit an IPv6 address within the URL, so the host comes back without
    // them.
    EXPECT_EQ(NSURL::URLWithString("http://[::1]:80/")->host(), "::1");
    EXPECT_EQ(NSURL::URLWithString("http://h/")->effectivePort(), 80);
    // In turn: nothing at all, a space in the host, a port above 65535, a port with a letter in
    // it, and an address bracket left open.
    for (const char* bad : { "", "http://exa mple/", "http://h:99999/", "http://h:8a/", "http://[::1/" })
        EXPECT_FALSE(NSURL::URLWithString(bad)) << bad;
    // The path goes in unescaped: its space is %20 only in absoluteString, and path() gives it
    // back as a space.
    auto file = NSURL::fileURLWithPath("/tmp/a b.pac");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.path(), "/tmp/a b.pac");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b.pac");
}

TEST(NSStream, MemoryAndFileStreamsReportTheirStatus)
{
    auto input = NSInputStream::inputStreamWithData(Data::fromString("abc"));
    EXPECT_EQ(input->streamStatus(), NSStreamStatusNotOpen);
    input->open();
    uint8_t buffer[8];
    EXPECT_EQ(input->read(buffer, 2), 2);
    // Two of the three bytes are already read, so asking for eight gives the one left, and the
    // status is then AtEnd.
    EXPECT_EQ(input->read(buffer, 8), 1);
    EXPECT_EQ(input->streamStatus(), NSStreamStatusAtEnd);
    auto missing = NSInputStream::inputStreamWithFileAtPath("/nonexistent/file");
    missing->open();
    EXPECT_EQ(missing->streamStatus(), NSStreamStatusError);
    EXPECT_TRUE(missing->streamError().has_value());
    // A stream that failed to open answers a read with -1, not with a byte count.
    EXPECT_EQ(missing->read(buffer, 1), -1);
    auto memory = NSOutputStream::outputStreamToMemory();
    memory->open();
    memory->write(reinterpret_cast<const uint8_t*>("xyz"), 3);
    auto written = memory->propertyForKey(NSStreamDataWrittenToMemoryStreamKey);
    ASSERT_TRUE(written.data());
    EXPECT_EQ(written.data()->toString(), "xyz");
}

TEST(NSStringEncoding, IANANamesMapToThePlatformsNumbers)
{
    EXPECT_EQ(encodingForIANACharsetName("utf-8"), 4u);
    EXPECT_EQ(encodingForIANACharsetName("UTF8"), 4u);
    EXPECT_EQ(encodingForIANACharsetName("latin1"), 5u);
    EXPECT_EQ(encodingForIANACharsetName("\"iso-8859-1\""), 5u);
    EXPECT_EQ(encodingForIANACharsetName("gbk"), 0x80000631u);
    EXPECT_FALSE(encodingForIANACharsetName("no-such-set"));
    EXPECT_EQ(stringFromDataWithEncoding(Data::fromString("caf\xe9"), 5), "café");
    // 0xFF can begin no UTF-8 sequence, so the whole conversion is refused.
    EXPECT_FALSE(stringFromDataWithEncoding(Data::fromString("\xff\xfe\xfd"), 4));
    EXPECT_EQ(mimeTypeForPathExtension("PNG"), "image/png");
    EXPECT_FALSE(mimeTypeForPathExtension("nosuch"));
}

} // namespace
