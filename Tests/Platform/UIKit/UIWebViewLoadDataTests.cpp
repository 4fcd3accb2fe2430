// UIWebView's loadData reads bytes as a browser does: the charset from a byte-order mark, the
// named encoding, the page's own <meta>, its bytes, then the device's language; a byte the
// encoding cannot read shows as U+FFFD; what cannot be shown fails the load.
#include "Platform/Foundation/HTMLCharset.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIWebView.h"

#include <gtest/gtest.h>

namespace {

// Keeps the delegate callbacks in arrival order, so one comparison proves which ones came, how
// often and in what sequence. A load that both finished and failed would show as three entries.
class LoadRecorder : public UIWebViewDelegate {
public:
    std::vector<std::string> calls;
    // Empty until a failure arrives, so a test has to check that it holds a value before reading
    // through it.
    std::optional<Error> failure;
    void webViewDidStartLoad(UIWebView*) override { calls.push_back("start"); }
    void webViewDidFinishLoad(UIWebView*) override { calls.push_back("finish"); }
    void webViewDidFailLoadWithError(UIWebView*, const Error& error) override
    {
        calls.push_back("fail");
        failure = error;
    }
};

// Turns a UTF-8 literal into the bytes a page in that encoding would have. A failed conversion
// gives "?", which matches no expected text, so the case fails on comparison instead of throwing.
std::string in(const std::string& utf8, const std::string& encoding) { return HTMLEncodeText(utf8, encoding).value_or("?"); }

TEST(UIWebViewLoadData, PagesReadInTheCharsetABrowserFinds)
{
    // These three bytes are U+FFFD in UTF-8, the form in which documentText is compared.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string type;
        std::string encodingName;
        std::string shown;
    };
    // In the invalid-byte case the literal is split after \xFF because b is a hex digit: unsplit,
    // the escape would swallow it and become \xFFb.
    const Case cases[] = {
        { "GBK named in a meta only", in("<meta charset=\"gbk\"><p>中文新闻</p>", "gbk"), "text/html", "", "中文新闻" },
        { "Big5 in an http-equiv meta", in("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"><p>協會</p>", "big5"),
            "text/html", "", "協會" },
        { "Shift_JIS in a meta", in("<meta charset=\"Shift_JIS\"><p>日本語</p>", "shift_jis"), "text/html", "", "日本語" },
        { "UTF-16LE with its mark", HTMLByteOrderMark("utf-16le") + in("<p>协会 café</p>", "utf-16le"), "text/html", "", "协会 café" },
        { "UTF-16BE with its mark over a named UTF-8", HTMLByteOrderMark("utf-16be") + in("<p>协会</p>", "utf-16be"), "text/html",
            "utf-8", "协会" },
        { "one invalid byte in named UTF-8", "<p>a\xFF" "b 协会</p>", "text/html", "utf-8", "a" + replacement + "b 协会" },
        { "one invalid byte, nothing named", "<p>新闻\xFF 协会 活动</p>", "text/html", "", "新闻" + replacement + " 协会 活动" },
        { "the named encoding over the meta", in("<meta charset=\"utf-8\"><p>中文</p>", "gbk"), "text/html", "GB2312", "中文" },
        { "an unknown name passes to the meta", in("<meta charset=\"gbk\"><p>中文</p>", "gbk"), "text/html", "no-such", "中文" },
        { "nothing declared on a Chinese device", in("<p>中文新闻</p>", "gbk"), "text/html", "", "中文新闻" },
        { "plain text in a named encoding", in("a < b 中文", "gbk"), "text/plain", "gbk", "a < b 中文" },
        { "plain text ignores markup's declarations", "<meta charset=\"koi8-r\">\xC3\xA9", "text/plain; charset=x", "", "<meta charset=\"koi8-r\">é" },
    };
    UITestDriver driver;
    // The case that declares nothing is read as GBK on the strength of the device language, so
    // another locale would make its failure misleading. The assertion stops the test first.
    ASSERT_EQ(NSLocale::currentLocale().localeIdentifier(), "zh_CN");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto web = UIWebView::make(CGRectMake(0, 0, 320, 480));
        // A new recorder for each case keeps callbacks of earlier loads out of the exact
        // comparison below.
        auto recorder = std::make_shared<LoadRecorder>();
        web->setDelegate(recorder);
        driver.window()->addSubview(web);
        web->loadData(Data::fromString(c.bytes), c.type, c.encodingName, "");
        // The text and the callbacks are read after the driver has settled, so the load has had
        // its turns to run.
        driver.settle();
        EXPECT_EQ(web->documentText(), c.shown);
        EXPECT_EQ(recorder->calls, (std::vector<std::string> { "start", "finish" }));
        web->removeFromSuperview();
    }
}

TEST(UIWebViewLoadData, WhatCannotBeShownFailsTheLoad)
{
    UITestDriver driver;
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 480));
    auto recorder = std::make_shared<LoadRecorder>();
    web->setDelegate(recorder);
    driver.window()->addSubview(web);
    // The eight bytes of the PNG signature hold no zero byte, so building a string from the
    // literal keeps them all.
    web->loadData(Data::fromString("\x89PNG\r\n\x1a\n"), "image/png", "", "");
    driver.settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "start", "fail" }));
    // Stops here when no error was recorded, since the next two lines dereference the optional.
    ASSERT_TRUE(recorder->failure);
    EXPECT_EQ(recorder->failure->domain, "WebKitErrorDomain");
    EXPECT_EQ(recorder->failure->code, 100);
    EXPECT_EQ(web->documentText(), "");
}

} // namespace
