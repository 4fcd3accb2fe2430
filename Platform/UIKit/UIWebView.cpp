#include "Platform/UIKit/UIWebView.h"

#include <atomic>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/HTMLCharset.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/HTMLVisibleText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// The page margin and font of a default style sheet.
static constexpr CGFloat kMargin = 8;
static constexpr CGFloat kFontSize = 16;

namespace {

// A page of up to this many bytes of text is laid out whole, as one piece, while it loads; a
// longer one in pieces, off the main thread.
constexpr size_t kLongText = 20000;
// A long paragraph is laid out this many UTF-16 units at a time: the text layer's line widths are
// integers of 1/1024 point, which one line of a paragraph of 150,000 characters overflows.
constexpr long kPieceUnits = 4096;
// Taller than any piece: a short page's frame keeps its former bound.
constexpr CGFloat kShortPageRoom = 1e5;
constexpr CGFloat kPieceRoom = 1e6;

NSAttributes textAttributes()
{
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(UIFont::fontWithName("Helvetica", kFontSize));
    attributes[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(UIColor::blackColor());
    return attributes;
}

} // namespace

struct UIWebView::TextLayout {
    struct Piece {
        NSAttributedString text;
        CGFloat top { 0 };
        CGFloat height { 0 };
    };
    CGFloat width { 0 };
    CGFloat height { 0 };
    std::vector<Piece> pieces;
};

namespace {

// Any thread. Each paragraph is a piece; a long one is cut into runs of whole lines: a run laid
// out alone breaks into the lines it had within its paragraph, since each starts at a line's start.
std::shared_ptr<const UIWebView::TextLayout> layOut(const std::string& text, CGFloat width)
{
    auto layout = std::make_shared<UIWebView::TextLayout>();
    layout->width = width;
    if (text.empty())
        return layout;
    NSAttributes attributes = textAttributes();
    auto add = [&](NSAttributedString piece, CGFloat room) {
        CGFloat height
            = boundingRectWithSize(piece, { width, room }, NSStringDrawingUsesLineFragmentOrigin).size.height;
        layout->pieces.push_back({ std::move(piece), layout->height, height });
        layout->height += height;
    };
    if (text.size() <= kLongText) {
        add(NSAttributedString(text, attributes), kShortPageRoom);
        return layout;
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        NSAttributedString paragraph(text.substr(at, end - at), attributes);
        at = end + 1;
        long length = paragraph.length();
        for (long start = 0; start < length;) {
            long count = std::min(kPieceUnits, length - start);
            char16_t last = paragraph.utf16()[size_t(start + count - 1)];
            if (start + count < length && count > 1 && last >= 0xD800 && last <= 0xDBFF)
                --count; // a pair of surrogates stays whole
            if (start + count < length) {
                // The run ends where its last line starts: that line may go on in the next run.
                auto run = paragraph.attributedSubstringFromRange({ start, count });
                auto frame = CTFramesetter::createWithAttributedString(run)->createFrame(
                    { 0, 0 }, CGRectMake(0, 0, width, kPieceRoom));
                const auto& lines = frame->lines();
                if (lines.size() > 1 && lines.back()->stringRange().location > 0)
                    count = lines.back()->stringRange().location;
            }
            add(paragraph.attributedSubstringFromRange({ start, count }), kPieceRoom);
            start += count;
        }
    }
    return layout;
}

} // namespace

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
    _scrollView = UIScrollView::make(bounds());
    _scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(_scrollView);
}

void UIWebView::loadHTMLString(const std::string& html, const std::string&)
{
    _html = html;
    _url = "about:blank";
    _text.clear();
    if (!html.empty()) {
        // Read as a browser reads it: broken markup, any depth, every character reference.
        _text = HTMLVisibleText(html);
        while (!_text.empty() && (_text.back() == '\n' || _text.back() == ' '))
            _text.pop_back();
    }
    _layout.reset();
    _pending.reset();
    startLoad(_url);
    if (_text.size() <= kLongText || !_loading)
        return;
    // A long page is laid out off the main thread; its load finishes once that is done.
    auto pending = std::make_shared<PendingLayout>();
    _pending = pending;
    std::weak_ptr<UIWebView> weak = std::static_pointer_cast<UIWebView>(sharedView());
    CGFloat width = std::max<CGFloat>(0, bounds().size.width - 2 * kMargin);
    DispatchQueue::global()->async([weak, pending, text = _text, width] {
        auto made = layOut(text, width);
        DispatchQueue::main()->async([weak, pending, made] {
            auto view = weak.lock();
            if (!view || view->_pending != pending)
                return;
            view->_pending.reset();
            if (!view->_layout)
                view->_layout = made;
            view->setNeedsLayout();
            view->setNeedsDisplay();
            if (pending->finishWaiting)
                view->finishLoad(std::nullopt);
        });
    });
}

void UIWebView::loadRequest(const std::string& url)
{
    _html.clear();
    _text.clear();
    _layout.reset();
    _pending.reset();
    _url = url;
    startLoad(url);
}

namespace {
std::atomic<bool>& loadsFailFlag()
{
    static std::atomic<bool> fail { false };
    return fail;
}
bool loadsFail() { return loadsFailFlag(); }
}

void UIWebView::setLoadsFailForTesting(bool fail) { loadsFailFlag() = fail; }

void UIWebView::startLoad(const std::string& url, std::optional<Error> failure)
{
    auto self = std::static_pointer_cast<UIWebView>(sharedView());
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequestNavigationType(this, url, UIWebViewNavigationTypeOther))
        return;
    unsigned generation = ++_generation;
    _loading = true;
    setNeedsLayout();
    setNeedsDisplay();
    std::weak_ptr<UIWebView> weak = self;
    DispatchQueue::main()->async([weak, generation, failure] {
        auto view = weak.lock();
        if (!view || view->_generation != generation)
            return;
        if (auto d = view->delegate())
            d->webViewDidStartLoad(view.get());
        DispatchQueue::main()->async([weak, generation, failure] {
            auto view = weak.lock();
            if (!view || view->_generation != generation)
                return;
            // A long page's load finishes once its layout is back.
            if (view->_pending && !failure) {
                view->_pending->finishWaiting = true;
                return;
            }
            view->finishLoad(failure);
        });
    });
}

void UIWebView::finishLoad(const std::optional<Error>& failure)
{
    _loading = false;
    auto d = delegate();
    if (d && failure)
        d->webViewDidFailLoadWithError(this, *failure);
    else if (d && loadsFail())
        d->webViewDidFailLoadWithError(this, Error("NSURLErrorDomain", -1009, Value::makeDictionary()));
    else if (d)
        d->webViewDidFinishLoad(this);
}

const UIWebView::TextLayout& UIWebView::textLayout() const
{
    CGFloat width = std::max<CGFloat>(0, bounds().size.width - 2 * kMargin);
    if (!_layout || _layout->width != width)
        _layout = layOut(_text, width);
    return *_layout;
}

CGFloat UIWebView::documentHeight() const
{
    if (_text.empty())
        return 2 * kMargin;
    return std::ceil(textLayout().height) + 2 * kMargin;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script)
{
    if (script == "document.height" || script == "document.body.scrollHeight" || script == "document.body.offsetHeight")
        return std::to_string(long(std::lround(documentHeight())));
    return "";
}

void UIWebView::layoutSubviews()
{
    _scrollView->setFrame(bounds());
    // A long page being laid out off the main thread is not laid out here meanwhile: it comes.
    _scrollView->setContentSize({ bounds().size.width, _pending ? 2 * kMargin : documentHeight() });
}

void UIWebView::drawRect(CGRect rect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _text.empty() || _pending)
        return;
    CGPoint offset = _scrollView->contentOffset();
    const TextLayout& layout = textLayout();
    if (layout.pieces.size() == 1) {
        CGRect r = CGRectMake(kMargin, kMargin - offset.y, bounds().size.width - 2 * kMargin, documentHeight());
        ::drawInRect(layout.pieces.front().text, r, *context);
        return;
    }
    // Only the pieces in the rectangle drawn.
    for (const auto& piece : layout.pieces) {
        CGFloat top = kMargin - offset.y + piece.top;
        if (top + piece.height < CGRectGetMinY(rect) || top > CGRectGetMaxY(rect))
            continue;
        ::drawInRect(piece.text, CGRectMake(kMargin, top, layout.width, piece.height + 1), *context);
    }
}

void UIWebView::loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName, const std::string& baseURL)
{
    std::string type = MIMEType.substr(0, MIMEType.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool html = type == "text/html" || type == "application/xhtml+xml";
    bool text = html || type.rfind("text/", 0) == 0 || type.find("xml") != std::string::npos || type.find("json") != std::string::npos;
    auto fail = [&](Error error) {
        _html.clear();
        _text.clear();
        _layout.reset();
        _pending.reset();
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
    auto decoded = HTMLDecodeBytes(bytes.substr(charset.byteOrderMarkLength), charset.encoding);
    if (!decoded) {
        fail(Error("NSCocoaErrorDomain", 261,
            Value::makeDictionary({ { "NSLocalizedDescription", Value("The text could not be read in its encoding") } })));
        return;
    }
    if (html) {
        loadHTMLString(*decoded, baseURL);
    } else {
        std::string escaped;
        for (char c : *decoded)
            escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        loadHTMLString(decoded->empty() ? std::string() : "<pre>" + escaped + "</pre>", baseURL);
    }
    _MIMEType = MIMEType;
}
