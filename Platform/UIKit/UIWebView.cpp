/*
 * Reduces a page to its visible text and shows that text in one font inside a scroll view. The
 * loading methods fill _html, _text and _url at once and then hand over to startLoad, which plays
 * the delegate's callbacks over two later main-queue turns. loadData first turns bytes into a
 * string and then joins loadHTMLString. _generation ties queued callbacks to the newest load.
 * Layout, drawing and the script answer share documentHeight, so they must keep the same font,
 * width and margins.
 */
#include "Platform/UIKit/UIWebView.h"

#include <atomic>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/HTMLCharset.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// The page margin and font of a default style sheet.
static constexpr CGFloat kMargin = 8;
static constexpr CGFloat kFontSize = 16;

// Names are compared exactly, which works because libxml2's HTML parser gives element names in
// lower case. Elements without children, such as br, img and hr, count as blocks only for their
// line break.
static bool isBlock(const char* name)
{
    static const char* blocks[] = { "p", "div", "br", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "tr", "table", "blockquote",
        "pre", "section", "article", "header", "footer", "img", "hr" };
    for (auto* b : blocks)
        if (std::strcmp(name, b) == 0)
            return true;
    return false;
}

// Collects the visible text; block elements start new lines, runs of white space collapse.
static void collectText(xmlNode* node, std::string& out)
{
    // The loop walks siblings and recursion walks children, all appending to the same string.
    // White space therefore collapses across element borders: "a <b> b</b>" gives "a b", since the
    // space inside b finds one already at the end.
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE && n->content) {
            for (const char* p = reinterpret_cast<const char*>(n->content); *p; ++p) {
                bool space = *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r';
                if (space) {
                    // Space at the start of the text or just after a line break is dropped as
                    // well, so indentation in the markup does not show.
                    if (!out.empty() && out.back() != ' ' && out.back() != '\n')
                        out += ' ';
                } else {
                    out += *p;
                }
            }
        } else if (n->type == XML_ELEMENT_NODE) {
            const char* name = reinterpret_cast<const char*>(n->name);
            // The whole subtree is skipped, so a title inside the head does not become page text.
            if (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0 || std::strcmp(name, "head") == 0)
                continue;
            bool block = isBlock(name);
            // A block that follows text closes that line first: "one <p>two</p>" loses the space
            // after "one" and becomes "one\ntwo\n". As a break is added only when the text does
            // not already end in one, nested or neighbouring blocks leave no blank lines.
            if (block && !out.empty() && out.back() != '\n') {
                if (out.back() == ' ')
                    out.pop_back();
                out += '\n';
            }
            collectText(n->children, out);
            if (block && !out.empty() && out.back() != '\n')
                out += '\n';
        }
    }
}

std::shared_ptr<UIWebView> UIWebView::make(CGRect frame)
{
    auto view = std::shared_ptr<UIWebView>(new UIWebView());
    view->initWithFrame(frame);
    return view;
}

void UIWebView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setBackgroundColor(UIColor::whiteColor());
    // The scroll view must exist before the first layout or drawing, as both use it without a null
    // check.
    _scrollView = UIScrollView::make(bounds());
    _scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(_scrollView);
}

// The text is extracted before startLoad runs, so documentText and documentHeight answer for the
// new page without waiting for did-finish. The base URL is not used.
void UIWebView::loadHTMLString(const std::string& html, const std::string&)
{
    _html = html;
    _url = "about:blank";
    _text.clear();
    if (!html.empty()) {
        // The parser copes with broken markup as browsers do; a document it cannot read shows nothing.
        htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        // collectText copies what it needs, so the tree can be freed at once. A document without a
        // root element gives a null node, for which the walk does nothing.
        if (doc) {
            collectText(xmlDocGetRootElement(doc), _text);
            xmlFreeDoc(doc);
        }
        // The last block leaves a line break behind; without this trim it would count as part of
        // the text measured and drawn.
        while (!_text.empty() && (_text.back() == '\n' || _text.back() == ' '))
            _text.pop_back();
    }
    startLoad(_url);
}

void UIWebView::loadRequest(const std::string& url)
{
    _html.clear();
    _text.clear();
    _url = url;
    startLoad(url);
}

namespace {
// One flag for all web views. It is atomic, so a test may set it from another thread while the
// main queue reads it.
std::atomic<bool>& loadsFailFlag()
{
    static std::atomic<bool> fail { false };
    return fail;
}
bool loadsFail() { return loadsFailFlag(); }
}

void UIWebView::setLoadsFailForTesting(bool fail) { loadsFailFlag() = fail; }

// Asks the delegate first. A refusal returns before _generation changes, so callbacks already
// queued for an earlier load still run.
void UIWebView::startLoad(const std::string& url, std::optional<Error> failure)
{
    auto self = std::static_pointer_cast<UIWebView>(sharedView());
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequestNavigationType(this, url, UIWebViewNavigationTypeOther))
        return;
    // Makes the callbacks of earlier loads stale. If load 1 is still queued when load 2 starts,
    // its block finds 2 instead of 1 and returns, so the delegate hears the rest of load 2 only.
    unsigned generation = ++_generation;
    _loading = true;
    setNeedsLayout();
    setNeedsDisplay();
    // A queued load must not keep the view alive; once the view is gone, the blocks do nothing.
    std::weak_ptr<UIWebView> weak = self;
    DispatchQueue::main()->async([weak, generation, failure] {
        auto view = weak.lock();
        if (!view || view->_generation != generation)
            return;
        if (auto d = view->delegate())
            d->webViewDidStartLoad(view.get());
        // A second turn keeps did-start and the outcome apart. The delegate may start another load
        // from did-start, so the generation is checked again here.
        DispatchQueue::main()->async([weak, generation, failure] {
            auto view = weak.lock();
            if (!view || view->_generation != generation)
                return;
            // Cleared before the delegate is called, so isLoading is already false inside
            // did-finish and did-fail.
            view->_loading = false;
            auto d = view->delegate();
            // A failure given by the caller wins over the test flag. The flag is read now, not
            // when the load began.
            if (d && failure)
                d->webViewDidFailLoadWithError(view.get(), *failure);
            else if (d && loadsFail())
                d->webViewDidFailLoadWithError(view.get(), Error("NSURLErrorDomain", -1009, Value::makeDictionary()));
            else if (d)
                d->webViewDidFinishLoad(view.get());
        });
    });
}

// Measures the text afresh on each call. A view 320 wide leaves 304 for the text; a measured
// height of 40.2 becomes 41, plus 16 of margins, so 57. An empty page is 16 high, and a view
// narrower than its margins measures at width 0 instead of a negative one.
CGFloat UIWebView::documentHeight() const
{
    CGFloat width = std::max<CGFloat>(0, bounds().size.width - 2 * kMargin);
    if (_text.empty())
        return 2 * kMargin;
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(UIFont::fontWithName("Helvetica", kFontSize));
    CGRect r = boundingRectWithSize(NSAttributedString(_text, attributes), { width, 1e5 }, NSStringDrawingUsesLineFragmentOrigin);
    return std::ceil(r.size.height) + 2 * kMargin;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script)
{
    // The script must match one of these strings exactly; even an added semicolon gives the empty
    // answer.
    if (script == "document.height" || script == "document.body.scrollHeight" || script == "document.body.offsetHeight")
        return std::to_string(long(std::lround(documentHeight())));
    return "";
}

void UIWebView::layoutSubviews()
{
    _scrollView->setFrame(bounds());
    // The content is as wide as the view, so the page scrolls only up and down.
    _scrollView->setContentSize({ bounds().size.width, documentHeight() });
}

void UIWebView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _text.empty())
        return;
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(UIFont::fontWithName("Helvetica", kFontSize));
    attributes[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(UIColor::blackColor());
    CGPoint offset = _scrollView->contentOffset();
    // The web view draws the text itself, so it must apply the scroll offset: scrolled by 100, the
    // text starts at 8 - 100 = -92.
    CGRect r = CGRectMake(kMargin, kMargin - offset.y, bounds().size.width - 2 * kMargin, documentHeight());
    ::drawInRect(NSAttributedString(_text, attributes), r, *context);
}

void UIWebView::loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName, const std::string& baseURL)
{
    // Parameters after the semicolon are cut off: "Text/HTML ; charset=x" ends up as "text/html".
    // The encoding comes from textEncodingName, not from here.
    std::string type = MIMEType.substr(0, MIMEType.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    // The character is taken as unsigned because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool html = type == "text/html" || type == "application/xhtml+xml";
    // Matches by prefix or by content, so "image/svg+xml" counts as text; not being HTML, it shows
    // as its source.
    bool text = html || type.rfind("text/", 0) == 0 || type.find("xml") != std::string::npos || type.find("json") != std::string::npos;
    // A failed load still goes through startLoad, so the delegate gets should-start and did-start
    // first and the error on a later turn, not from inside loadData.
    auto fail = [&](Error error) {
        _html.clear();
        _text.clear();
        _url = "about:blank";
        _MIMEType = MIMEType;
        startLoad(_url, std::move(error));
    };
    if (!text) {
        fail(Error("WebKitErrorDomain", 100,
            Value::makeDictionary({ { "NSLocalizedDescription", Value("Content with specified MIME type can't be shown") } })));
        return;
    }
    // The page's encoding as a browser finds it: a byte-order mark, the named encoding, (for a
    // page) its own declaration, its bytes, then what a browser of the device's language takes.
    std::string_view bytes(reinterpret_cast<const char*>(data.bytes()), data.length());
    std::string fallback = HTMLFallbackEncodingForLocale(NSLocale::currentLocale().localeIdentifier());
    HTMLCharset charset = HTMLCharsetOfBytes(bytes, textEncodingName, fallback, html);
    // The byte-order mark is cut off so that it does not become a character of the page.
    auto decoded = HTMLDecodeBytes(bytes.substr(charset.byteOrderMarkLength), charset.encoding);
    if (!decoded) {
        fail(Error("NSCocoaErrorDomain", 261,
            Value::makeDictionary({ { "NSLocalizedDescription", Value("The text could not be read in its encoding") } })));
        return;
    }
    if (html) {
        loadHTMLString(*decoded, baseURL);
    } else {
        // Escaping lets the parser give the same characters back: "a<b" is passed as "a&lt;b"
        // instead of opening a tag. Going byte by byte is fine for UTF-8, where neither character
        // occurs inside a longer sequence.
        std::string escaped;
        for (char c : *decoded)
            escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        loadHTMLString(decoded->empty() ? std::string() : "<pre>" + escaped + "</pre>", baseURL);
    }
    _MIMEType = MIMEType;
}
