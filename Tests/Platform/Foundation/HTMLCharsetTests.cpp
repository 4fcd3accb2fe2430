// Finding a page's charset as a browser does, and reading and writing its text in it.
#include "Platform/Foundation/HTMLCharset.h"

#include <gtest/gtest.h>

namespace {

// Each row gives raw bytes and a header label to one lookup, then checks both the encoding and the
// step that decided it. Together the rows pin the precedence: byte-order mark, header, meta, UTF-8
// sniffing, fallback.
TEST(HTMLCharset, FoundInTheOrderABrowserLooks)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string header;
        // The canonical name, not the label found: GB2312 comes back as gbk and latin1 as
        // windows-1252.
        std::string encoding;
        HTMLCharsetSource source;
    };
    // Longer than 1024 bytes, so a meta placed after it lies beyond that limit: still found within
    // the head, ignored in the body.
    const std::string filler(1100, 'x');
    const Case cases[] = {
        { "a UTF-8 mark over the header", "\xEF\xBB\xBF<p>x", "gbk", "utf-8", HTMLCharsetSource::ByteOrderMark },
        { "a UTF-16LE mark", std::string("\xFF\xFE<\0p\0", 6), "", "utf-16le", HTMLCharsetSource::ByteOrderMark },
        { "the header over the meta", "<meta charset=utf-8>", "GB2312", "gbk", HTMLCharsetSource::Transport },
        { "an unknown header label passes", "<meta charset=big5>", "x-unknown", "big5", HTMLCharsetSource::Meta },
        { "meta charset, unquoted", "<head><META CHARSET=Shift_JIS>", "", "shift_jis", HTMLCharsetSource::Meta },
        { "http-equiv with its content", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset='euc-kr'\">", "", "euc-kr",
            HTMLCharsetSource::Meta },
        { "content without the pragma counts for nothing", "<meta content=\"text/html; charset=gbk\">\xC3\xA9", "", "utf-8",
            HTMLCharsetSource::Sniffed },
        { "a meta in a comment counts for nothing", "<!-- <meta charset=gbk> --><meta charset=koi8-r>", "", "koi8-r",
            HTMLCharsetSource::Meta },
        { "a meta inside an attribute value counts for nothing", "<a title='<meta charset=gbk>'><meta charset=latin1>", "", "windows-1252",
            HTMLCharsetSource::Meta },
        { "UTF-16 in a meta reads as UTF-8", "<meta charset=utf-16>", "", "utf-8", HTMLCharsetSource::Meta },
        { "a late meta in the head", "<head><style>" + filler + "</style><meta charset=gbk></head><body>", "", "gbk", HTMLCharsetSource::Meta },
        { "a meta in the body after the first 1024 bytes is not read", "<body>" + filler + "<meta charset=gbk>", "", "windows-1251",
            HTMLCharsetSource::Fallback },
        { "UTF-8 bytes with one bad byte", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\xB0\xE9\x97\xBB\xFF", "", "utf-8", HTMLCharsetSource::Sniffed },
        { "GBK bytes are not UTF-8", "\xD6\xD0\xCE\xC4\xD0\xC2\xCE\xC5", "", "windows-1251", HTMLCharsetSource::Fallback },
        { "ASCII takes the fallback", "<p>plain</p>", "", "windows-1251", HTMLCharsetSource::Fallback },
    };
    for (const auto& c : cases) {
        // The fallback is passed as a label and returned as windows-1251, which no other step
        // yields in these rows.
        auto found = HTMLCharsetOfBytes(c.bytes, c.header, "cp1251");
        EXPECT_EQ(found.encoding, c.encoding) << c.name;
        EXPECT_EQ(found.source, c.source) << c.name;
    }
    // The parameter name matches in any case, and spaces and quotes are dropped, but the label
    // keeps its own case.
    EXPECT_EQ(HTMLCharsetLabelOfContentType("text/html; Charset = \"GBK\" ; q=1"), "GBK");
    EXPECT_EQ(HTMLCharsetLabelOfContentType("text/html"), "");
    EXPECT_EQ(HTMLFallbackEncodingForLocale("zh_CN"), "gbk");
    EXPECT_EQ(HTMLFallbackEncodingForLocale("zh-Hant-TW"), "big5");
    EXPECT_EQ(HTMLFallbackEncodingForLocale("en_US"), "windows-1252");
}

TEST(HTMLCharset, TextReadWithReplacementAndWrittenWithReferences)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // The literal is split because "\xFFb" would take the b as another hex digit.
    EXPECT_EQ(HTMLDecodeBytes("a\xFF" "b", "utf-8"), "a" + replacement + "b");
    // 0x80 maps to U+20AC, while 0x81 passes through as the control U+0081 instead of being
    // replaced.
    EXPECT_EQ(HTMLDecodeBytes("\x80\x81\xE9", "windows-1252"), "\xE2\x82\xAC\xC2\x81\xC3\xA9");
    EXPECT_EQ(HTMLDecodeBytes("\xD6\xD0\xCE\xC4", "gbk"), "中文");
    // A lead byte with no trail byte gives one replacement character.
    EXPECT_EQ(HTMLDecodeBytes("\xD6", "gbk"), replacement);
    EXPECT_EQ(HTMLDecodeBytes("\xA4\xA4\xA4\xE5", "big5"), "中文");
    EXPECT_EQ(HTMLDecodeBytes(std::string("<\0p\0", 4), "utf-16le"), "<p");
    // The explicit length keeps the NUL; the odd third byte is half a code unit and is replaced.
    EXPECT_EQ(HTMLDecodeBytes(std::string("<\0\xD8", 3), "utf-16le"), "<" + replacement);
    // The whole input collapses into one replacement character, so no markup comes through.
    EXPECT_EQ(HTMLDecodeBytes("<script>", "replacement"), replacement);
    EXPECT_FALSE(HTMLDecodeBytes("x", "no-such"));
    // U+1F600 has no gbk form, so it is written as its decimal code point, 128512.
    EXPECT_EQ(HTMLEncodeText("中文 😀", "gbk"), "\xD6\xD0\xCE\xC4 &#128512;");
    EXPECT_EQ(HTMLEncodeText("café 中", "windows-1252"), "caf\xE9 &#20013;");
    EXPECT_EQ(HTMLEncodeText("中", "utf-8"), "中");
}

} // namespace
