// HTML as a browser reads it, against html5lib: seeded pages in every charset the web view and the
// archive meet, declared in the header, a byte-order mark, a <meta> (either form, early or late in
// the head, after a commented-out one, contradicted by the header), only by their bytes, or not at
// all; with markup inside scripts and entities in their text. For each page the charset found and
// the text the web view's loadData shows are html5lib's, and the page the archive writes back,
// read as a saved file (no header), is in the same charset with the same text.
// TARVO_HTML_REFERENCE_CASES (default 160) and TARVO_HTML_REFERENCE_SEED choose the pages.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"
#include "Platform/Foundation/HTMLCharset.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Foundation/NSXMLParser.h"
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Support/PythonReference.h"

#include <map>
#include <random>
#include <sstream>

namespace {

struct Pool {
    const char* encoding;
    std::vector<std::string> words;
};

const std::vector<Pool>& pools()
{
    static const std::vector<Pool> all = {
        { "utf-8", { "协会", "新闻", "café", "Привет", "日本語", "한국어", "€", "plain" } },
        { "gbk", { "协会", "新闻", "活动", "会员", "中文", "plain" } },
        { "gb18030", { "协会", "新闻", "活动", "会员", "€", "plain" } },
        { "big5", { "協會", "新聞", "活動", "會員", "中文", "plain" } },
        { "shift_jis", { "日本語", "テキスト", "ニュース", "plain" } },
        { "euc-kr", { "한국어", "텍스트", "뉴스", "plain" } },
        { "windows-1252", { "café", "naïve", "Größe", "€", "plain" } },
        { "windows-1251", { "Привет", "мир", "новости", "plain" } },
        { "utf-16le", { "协会", "café", "日本語", "plain" } },
        { "utf-16be", { "协会", "Привет", "한국어", "plain" } },
    };
    return all;
}

// Other spellings of an encoding's name that pages use.
std::string spelling(const std::string& encoding, std::mt19937& random)
{
    static const std::map<std::string, std::vector<std::string>> aliases = {
        { "utf-8", { "utf-8", "UTF-8", "utf8", " Utf-8 " } },
        { "gbk", { "gbk", "GB2312", "gb_2312-80", "x-gbk", "chinese" } },
        { "gb18030", { "gb18030", "GB18030" } },
        { "big5", { "big5", "Big5", "x-x-big5", "cn-big5" } },
        { "shift_jis", { "shift_jis", "Shift_JIS", "x-sjis", "sjis", "windows-31j" } },
        { "euc-kr", { "euc-kr", "EUC-KR", "ks_c_5601-1987", "korean" } },
        { "windows-1252", { "windows-1252", "iso-8859-1", "latin1", "US-ASCII" } },
        { "windows-1251", { "windows-1251", "cp1251" } },
        { "utf-16le", { "utf-16le", "utf-16" } },
        { "utf-16be", { "utf-16be" } },
    };
    const auto& names = aliases.at(encoding);
    return names[random() % names.size()];
}

struct Page {
    std::string label;    // the header's charset
    std::string fallback; // what is taken when nothing decides
    std::string bytes;
    std::string shape;
};

std::string encoded(const std::string& utf8, const std::string& encoding)
{
    return HTMLEncodeText(utf8, encoding).value_or("");
}

Page makePage(std::mt19937& random)
{
    const auto& pool = pools()[random() % pools().size()];
    std::string encoding = pool.encoding;
    bool sixteen = encoding.rfind("utf-16", 0) == 0;
    auto word = [&] { return pool.words[random() % pool.words.size()]; };
    std::string text1 = word() + " " + word(), text2 = word() + " &amp; " + word();
    std::string filler;
    static const char* shapes[] = { "header", "meta charset", "meta http-equiv", "late meta", "commented meta", "header over meta",
        "unknown header label", "bom", "bytes only", "nothing" };
    std::string shape = shapes[random() % std::size(shapes)];
    // UTF-16 only declares itself by its mark or the header; a <meta> saying so reads as UTF-8.
    if (sixteen && shape != "header" && shape != "bom")
        shape = random() % 2 ? "header" : "bom";
    if (shape == "bom" && !sixteen && encoding != "utf-8")
        shape = "header";
    if (shape == "bytes only" && encoding != "utf-8")
        shape = "meta charset";
    std::string meta;
    Page page;
    static const char* fallbacks[] = { "windows-1252", "windows-1251", "gbk" };
    page.fallback = fallbacks[random() % std::size(fallbacks)];
    if (shape == "nothing") {
        // Nothing decides: the fallback is the encoding; the page holds only what it can write.
        encoding = page.fallback;
        const auto& fallbackPool = *std::find_if(pools().begin(), pools().end(), [&](const Pool& p) { return p.encoding == encoding; });
        text1 = fallbackPool.words[random() % fallbackPool.words.size()];
        text2 = fallbackPool.words[random() % fallbackPool.words.size()] + " &amp; x";
    }
    if (shape == "header" || shape == "header over meta")
        page.label = spelling(encoding, random);
    if (shape == "unknown header label")
        page.label = "x-no-such-charset";
    if (shape == "meta charset" || shape == "unknown header label")
        meta = "<meta charset=\"" + spelling(encoding, random) + "\">";
    if (shape == "meta http-equiv")
        meta = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" + spelling(encoding, random) + "\">";
    if (shape == "commented meta")
        meta = "<!-- <meta charset=\"koi8-r\"> --><meta charset='" + spelling(encoding, random) + "'>";
    if (shape == "header over meta")
        meta = "<meta charset=\"" + std::string(encoding == "utf-8" ? "iso-8859-2" : "utf-8") + "\">";
    if (shape == "late meta") {
        filler = "<style>/*" + std::string(1100, 'x') + "*/</style>";
        meta = "<meta charset=\"" + spelling(encoding, random) + "\">";
    }
    std::string html = "<!DOCTYPE html><html><head>" + filler + meta + "<title>t</title></head><body>\n<p>" + text1
        + "</p>\n<script>document.write(\"</div>\"); var s = '<p>no</p>';</script>\n<p>" + text2
        + "</p>\n<img src=\"pic.png\">\n</body></html>";
    page.bytes = (shape == "bom" ? HTMLByteOrderMark(encoding) : std::string()) + encoded(html, encoding);
    page.shape = shape + " " + encoding + (page.label.empty() ? "" : " (header " + page.label + ")");
    return page;
}

std::string normalised(const std::string& text)
{
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
        if (space) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::pair<std::string, std::string>> html5libReading(const std::vector<Page>& pages, bool withHeader)
{
    std::vector<std::string> documents;
    for (const auto& page : pages) {
        documents.push_back((withHeader ? page.label : std::string()) + "\t" + page.fallback);
        documents.push_back(page.bytes);
    }
    auto run = runPythonReference("Tests/Libraries/HTTPRequest/HTMLReference.py", lengthFramed(documents));
    EXPECT_TRUE(run.ran) << run.output;
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : bytesFromHex(line.substr(tab + 1)));
    }
    return out;
}

std::string localeFallingBackOn(const std::string& encoding)
{
    return encoding == "gbk" ? "zh_CN" : encoding == "windows-1251" ? "ru_RU" : "en_US";
}

size_t envNumber(const char* name, size_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(HTMLReference, CharsetsAndTextAreABrowsersInTheWebViewAndTheArchive)
{
    NSXMLParser::initializeLibrary();
    size_t count = envNumber("TARVO_HTML_REFERENCE_CASES", 160);
    auto seed = static_cast<unsigned>(envNumber("TARVO_HTML_REFERENCE_SEED", 99));
    std::mt19937 random(seed);
    std::vector<Page> pages;
    for (size_t i = 0; i < count; ++i)
        pages.push_back(makePage(random));
    auto reference = html5libReading(pages, true);
    ASSERT_EQ(reference.size(), pages.size());

    // The archive, served each page with its header and one picture to inline.
    std::vector<Page> written = pages;
    std::mutex servedLock;
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            std::string target = request->target;
            if (target.find("pic.png") != std::string::npos) {
                if (!c.reply(200, request->method == "HEAD" ? "" : "png", "Content-Type: image/png\r\n"))
                    return;
                continue;
            }
            size_t index = std::strtoul(target.c_str() + 6, nullptr, 10);
            const Page& page = pages.at(index);
            std::string type = "Content-Type: text/html" + (page.label.empty() ? std::string() : "; charset=" + page.label) + "\r\n";
            if (!c.reply(200, request->method == "HEAD" ? "" : page.bytes, type))
                return;
        }
    });
    const NSLocale device = NSLocale::currentLocale();
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i) + ": " + pages[i].shape);
        HTMLCharset ours = HTMLCharsetOfBytes(pages[i].bytes, pages[i].label, pages[i].fallback);
        EXPECT_EQ(ours.encoding, reference[i].first);
        // The web view falls back on its device's language; the archive on its request's default.
        NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier(localeFallingBackOn(pages[i].fallback)));
        auto view = UIWebView::make(CGRectMake(0, 0, 320, 480));
        view->loadData(Data::fromString(pages[i].bytes), "text/html", pages[i].label, "");
        NSLocale::setCurrentLocale(device);
        EXPECT_EQ(normalised(view->documentText()), reference[i].second);

        auto request = HRWebPageRequest::requestWithURL(makeURL(server.url("/page/" + std::to_string(i) + "/index.html")));
        request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
        request->setDefaultResponseEncoding(static_cast<unsigned>(encodingForIANACharsetName(pages[i].fallback).value_or(0)));
        request->startAsynchronous();
        ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
        ASSERT_FALSE(request->error()) << request->error()->description();
        written[i].bytes = request->responseData().value_or(Data()).toString();
    }
    // Saved to a file, the archived page says itself what it is written in.
    auto again = html5libReading(written, false);
    ASSERT_EQ(again.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("archived page " + std::to_string(i) + ": " + pages[i].shape);
        EXPECT_EQ(again[i].first, reference[i].first);
        EXPECT_EQ(again[i].second, reference[i].second);
    }
}

} // namespace
