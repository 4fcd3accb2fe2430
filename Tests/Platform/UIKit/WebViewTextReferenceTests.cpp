// The web view's text against a browser's reading (html5lib, the HTML standard's parser, through
// WebViewTextReference.py) on seeded news pages: the app's page frame or whole documents with every
// kind of charset declaration, paragraphs, lists, tables, headings and inline markup in Chinese
// and English, markup inside scripts and styles, comments of every ending, named, legacy, numeric
// and broken character references, odd "<" and "&", bytes that are no UTF-8, and editors' unclosed
// elements nested hundreds deep. The text must be the reference's, character for character.
// TARVO_WEB_TEXT_CASES sets how many pages, TARVO_WEB_TEXT_SEED which seeds.
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/PythonServer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// Draws each choice from one engine, so a seed fixes the whole run of pages. Adding, removing or
// reordering a draw changes what that seed yields from there on.
class PageMaker {
public:
    explicit PageMaker(uint64_t seed)
        : _random(seed)
    {
    }

    // The body is made first, from 1 to 40 top-level pieces, then one of four wrappers is drawn
    // with equal chance.
    std::string page()
    {
        std::string body;
        size_t pieces = between(1, 40);
        for (size_t i = 0; i < pieces; ++i)
            body += piece(0);
        // Goes last because its elements stay open: pieces added behind it would land inside them.
        if (chance(5))
            body += deep();
        switch (between(0, 3)) {
        case 0: // the news screens' own frame
            return "<html><head><meta name=\"viewport\" content=\"width=device-width; maximum-scale=1.0; "
                   "user-scalable=no\"><style>img{max-width:100%; height:auto; width:auto; padding:3px}</style>"
                   "</head><body>"
                + body + "</body></html>";
        // The title's reference is decoded, while the tags quoted in the style and the script are
        // raw text there and open nothing. One page in three also has a word after </html>, which
        // an HTML parser still puts in the body.
        case 1:
            return "<!DOCTYPE html><html><head>" + charsetDeclaration() + "<title>标题 &amp; " + word()
                + "</title><style>p:after { content: \"</p><b>\" }</style><script>var s = \"</div><p>x\";"
                  "document.write(s)</script></head><body>"
                + body + "</body></html>" + (chance(3) ? word() : "");
        // No html, head or body tags here or in the default case, so the parser has to supply
        // them.
        case 2:
            return charsetDeclaration() + body;
        default:
            return body;
        }
    }

private:
    // Both ends are included, and low must not be above high.
    size_t between(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(_random); }
    bool chance(size_t oneIn) { return between(1, oneIn) == 1; }
    // Takes the array by reference so that N is its real length; a plain pointer would not
    // compile.
    template <size_t N>
    const char* pick(const char* const (&items)[N])
    {
        return items[between(0, N - 1)];
    }

    // The page's bytes are not converted to the charset drawn here, so a gbk declaration can stand
    // over UTF-8 text. The empty entry means no declaration.
    std::string charsetDeclaration()
    {
        const char* const declarations[] = { "<meta charset=\"utf-8\">", "<meta charset=gbk>",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">",
            "<META HTTP-EQUIV=content-type CONTENT='text/html;charset=Shift_JIS'>", "<meta charset=\"UTF-16LE\">",
            "<?xml version=\"1.0\" encoding=\"gb18030\"?>", "<meta content=\"charset=iso-8859-1\">", "" };
        return pick(declarations);
    }

    std::string word()
    {
        const char* const words[] = { "协会", "会员", "年会", "活动", "association", "members", "spring", "2014",
            "新闻", "“引号”", "a", "x", "表彰优秀会员企业", "caf\xc3\xa9", "\xf0\x9f\x8e\x89" };
        return pick(words);
    }

    std::string space()
    {
        // The two empty entries let a word touch its neighbour: "&#x80" followed directly by "a"
        // reads as the single number 0x80a.
        const char* const spaces[] = { " ", " ", "  ", "\n", "\t", "\r\n", "", "" };
        return pick(spaces);
    }

    std::string reference()
    {
        // Some need no semicolon and some do: "&ampx" gives "&x" and "&notit;" starts with the
        // legacy "&not", but "&colon" stays as written. "&fjlig;" and "&NotNestedGreaterGreater;"
        // each stand for two code points.
        const char* const named[] = { "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&copy;", "&colon;", "&hellip;",
            "&mdash;", "&ldquo;", "&rdquo;", "&notit;", "&amp", "&copy", "&ampx", "&AMP;", "&NotNestedGreaterGreater;",
            "&zzz;", "&", "& ", "&#", "&#x;", "&#;", "&colon", "&Eacute", "&eacute;x", "&lang;", "&fjlig;" };
        switch (between(0, 3)) {
        case 0:
            return pick(named);
        // Under the HTML standard 128 becomes the euro sign, while 0, the surrogates 0xD800 and
        // 0xDFFF, and 0x110000, one past the last code point, become U+FFFD.
        case 1: {
            // Around the Windows-1252 range, and codes a browser replaces.
            const unsigned codes[] = { 128, 130, 133, 145, 146, 147, 148, 150, 151, 153, 129, 141, 159, 160, 0, 65,
                20013, 0xD800, 0xDFFF, 0x10FFFF, 0x110000, 1, 13, 9, 0xFFFE, 127 };
            unsigned code = codes[between(0, std::size(codes) - 1)];
            bool hex = chance(2);
            std::ostringstream out;
            // The same code is written in either base: 20013 comes out as "&#20013" or "&#x4e2d".
            // One in four then lacks its semicolon, so digits that follow can join the number.
            out << "&#" << (hex ? (chance(2) ? "x" : "X") : "") << (hex ? std::hex : std::dec) << code;
            return out.str() + (chance(4) ? "" : ";");
        }
        case 2:
            // The range takes in control codes and markup characters: 60 must show as a "<" in the
            // text and not open a tag.
            return "&#" + std::to_string(between(0, 200)) + ";";
        default: {
            std::ostringstream out;
            out << "&#x" << std::hex << between(0x80, 0x9f) << ";";
            return out.str();
        }
        }
    }

    std::string oddity()
    {
        // Some entries act on what follows them: "<span" has no ">", so the next piece is read as
        // part of the tag, and "\xe4\xb8" is a character cut before its last byte.
        const char* const odd[] = { "a < b", "x<3", "<>", "< p>", "</ p>", "<p/>", "</>", "<!-->", "<!--->",
            "<!-- note -->", "<!-- a -- b -->", "<!--x--!>", "<!---->", "<!DOCTYPE html>", "<?php echo 1 ?>",
            "<![CDATA[ hidden ]]>", "a</br>b", "</p>", "<a title=\"a>b\" href='x'>link</a>", "<P>UPPER</P>",
            "<BR>", "<img src=x alt=\"图\">", "<hr/>", "\xff", "\xc3", "\xe4\xb8", "&&", "<span", "<xmp><b>raw</b></xmp>",
            "<textarea>a &amp; <b>b</b></textarea>", "<noscript><p>no script</p></noscript>",
            "<iframe><p>frame text</p></iframe>", "<pre>\n pre  text</pre>" };
        // No <template>: the reference's tree builder puts what a template holds into the page.
        return pick(odd);
    }

    std::string piece(int depth)
    {
        // Bounds the nesting: page() starts at 0 and children() adds one, so at depth 5 only words
        // come. A list alone can ask for 4 x 3 = 12 pieces a level.
        if (depth > 4)
            return word();
        switch (between(0, 11)) {
        case 0:
        case 1:
            return space() + word() + space();
        case 2:
            return reference();
        case 3:
            return oddity();
        case 4: {
            const char* const blocks[] = { "p", "div", "h1", "h2", "h3", "blockquote", "section", "li" };
            std::string tag = pick(blocks);
            // One in four stays open. The next block closes an open p by itself, but an open div
            // takes in what comes after it.
            return "<" + tag + ">" + children(depth) + (chance(4) ? "" : "</" + tag + ">");
        }
        case 5: {
            const char* const inlines[] = { "span", "b", "i", "em", "strong", "a href=\"http://x.test/\"", "font color=red" };
            std::string open = pick(inlines);
            // Cuts the attributes off for the end tag: "font color=red" gives "font". Without a
            // space, find returns npos and the whole string is kept.
            std::string tag = open.substr(0, open.find(' '));
            return "<" + open + ">" + children(depth) + (chance(5) ? "" : "</" + tag + ">");
        }
        case 6: {
            std::string list = chance(2) ? "ul" : "ol";
            std::string out = "<" + list + ">";
            for (size_t i = between(1, 4); i > 0; --i)
                out += "<li>" + children(depth) + (chance(2) ? "</li>" : "");
            return out + "</" + list + ">";
        }
        // Cells hold a single word and not children(), so no unclosed element starts inside a
        // table.
        case 7: {
            std::string out = "<table>";
            for (size_t row = between(1, 3); row > 0; --row) {
                out += "<tr>";
                for (size_t cell = between(1, 3); cell > 0; --cell)
                    out += "<td>" + word() + "</td>";
                out += "</tr>";
            }
            return out + "</table>";
        }
        case 8:
            return "<br>";
        case 9:
            // Both bodies are raw text up to their real end tag. The "</style" inside the quotes
            // does not end the style, since a quote follows the name and not a space, "/" or ">".
            return chance(2) ? "<script>if (a < b && c > d) document.write(\"</div><p>written</p>\");</script>"
                             : "<style>p { background: url(\"a.png\") } </p> .x:before { content: \"</style\" }</style>";
        case 10:
            return "<img src=\"http://x.test/a.png\">";
        default:
            return word();
        }
    }

    std::string children(int depth)
    {
        std::string out;
        for (size_t i = between(0, 3); i > 0; --i)
            out += piece(depth + 1);
        return out;
    }

    // An editor's unclosed elements, hundreds deep, with text at every level.
    std::string deep()
    {
        const char* const tags[] = { "span", "div", "font", "p" };
        std::string tag = pick(tags);
        std::string out;
        // About one level in eight gets a word. With "p" each tag closes the one before, so those
        // become siblings and not levels.
        for (size_t i = between(200, 700); i > 0; --i)
            out += "<" + tag + ">" + (chance(8) ? word() : "");
        // The innermost text is always there, so a reader that drops content past some depth fails
        // the comparison.
        return out + "最深处" + word();
    }

    std::mt19937_64 _random;
};

} // namespace

// Makes the whole set of pages first and sends it to one Python run, then matches answers to pages
// by their order alone.
TEST(WebViewTextReference, TheTextIsWhatABrowserShows)
{
    int count = referenceCaseCount("TARVO_WEB_TEXT_CASES", 300);
    int seed = referenceCaseCount("TARVO_WEB_TEXT_SEED", 1);
    std::vector<std::string> pages;
    PageMaker maker(uint64_t(seed) * 7907);
    for (int i = 0; i < count; ++i)
        pages.push_back(maker.page());
    std::string request;
    // Hex keeps a page on one line of the request, whatever line breaks or broken UTF-8 it holds.
    for (auto& page : pages)
        request += hexBytes(page) + "\n";
    PythonRun python = runPythonReference("Tests/Platform/UIKit/WebViewTextReference.py", request);
    ASSERT_TRUE(python.ran) << python.output.substr(0, 2000);
    std::istringstream lines(python.output);
    // One view loads the pages in turn, so text left from the page before would show as a
    // mismatch.
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 400));
    int mismatches = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::string line;
        // Stops at a missing answer, as the remaining pages have nothing to be compared with.
        ASSERT_TRUE(std::getline(lines, line)) << "the reference gave " << i << " answers";
        std::string expected = bytesFromHex(line);
        web->loadHTMLString(pages[i]);
        // The count goes up only on a mismatch, and just the first five are printed; the check
        // after the loop still gives the full number. The text is read straight after the load,
        // without running the run loop.
        if (web->documentText() != expected && ++mismatches <= 5)
            ADD_FAILURE() << "page " << i << " (seed " << seed << "):\n" << pages[i].substr(0, 3000)
                          << "\n  browser: " << expected.substr(0, 3000) << "\n  ours:    "
                          << web->documentText().substr(0, 3000);
    }
    EXPECT_EQ(mismatches, 0);
}

// The cases news bodies were found to lose: HTML5 names, pasted Windows-1252 codes, a comment
// that ends where it starts, and an editor's unclosed elements past 255 levels.
TEST(WebViewText, NewsBodiesShowTheTextABrowserShows)
{
    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "<span>";
    struct Case {
        const char* name;
        std::string page;
        std::string text;
    };
    // The expected euro sign is a separate literal from the "5" after it, because a hex escape
    // would take the 5 in as another digit. In the comment case "<!-->" and "<!--->" both end at
    // once, so the text behind them stays.
    const Case cases[] = {
        { "HTML5 names", "<p>时间&colon; 9&colon;30 &hellip; &NotNestedGreaterGreater;</p>",
            "时间: 9:30 \xe2\x80\xa6 \xe2\xaa\xa2\xcc\xb8" },
        { "pasted Windows-1252", "<p>&#128;5 &#150; &#147;好&#148; &#145;x&#146; &#153;</p>",
            "\xe2\x82\xac" "5 \xe2\x80\x93 \xe2\x80\x9c好\xe2\x80\x9d \xe2\x80\x98x\xe2\x80\x99 \xe2\x84\xa2" },
        { "an empty comment", "<p>前<!-->后</p><!--->还有", "前后\n还有" },
        { "six hundred unclosed levels", "<p>开头</p>" + deep + "深处的文字<p>最后一段", "开头\n深处的文字\n最后一段" },
    };
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 400));
    for (const Case& c : cases) {
        web->loadHTMLString(c.page);
        // Does not stop the loop, so one failing case leaves the others to be checked, each
        // reported under its name.
        EXPECT_EQ(web->documentText(), c.text) << c.name;
    }
}
