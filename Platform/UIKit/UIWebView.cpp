#include "Platform/UIKit/UIWebView.h"

#include <atomic>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/HTMLVisibleText.h"

#include <atomic>
#include <cmath>
#include <cstring>

// The page margin and font of a default style sheet.
static constexpr CGFloat kMargin = 8;
static constexpr CGFloat kFontSize = 16;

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
std::atomic<bool>& loadsFailFlag()
{
    static std::atomic<bool> fail { false };
    return fail;
}
bool loadsFail() { return loadsFailFlag(); }
}

void UIWebView::setLoadsFailForTesting(bool fail) { loadsFailFlag() = fail; }

void UIWebView::startLoad(const std::string& url)
{
    auto self = std::static_pointer_cast<UIWebView>(sharedView());
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequestNavigationType(this, url, UIWebViewNavigationTypeOther))
        return;
    unsigned generation = ++_generation;
    _loading = true;
    setNeedsLayout();
    setNeedsDisplay();
    std::weak_ptr<UIWebView> weak = self;
    DispatchQueue::main()->async([weak, generation] {
        auto view = weak.lock();
        if (!view || view->_generation != generation)
            return;
        if (auto d = view->delegate())
            d->webViewDidStartLoad(view.get());
        DispatchQueue::main()->async([weak, generation] {
            auto view = weak.lock();
            if (!view || view->_generation != generation)
                return;
            view->_loading = false;
            auto d = view->delegate();
            if (d && loadsFail())
                d->webViewDidFailLoadWithError(view.get(), Error("NSURLErrorDomain", -1009, Value::makeDictionary()));
            else if (d)
                d->webViewDidFinishLoad(view.get());
        });
    });
}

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
    if (script == "document.height" || script == "document.body.scrollHeight" || script == "document.body.offsetHeight")
        return std::to_string(long(std::lround(documentHeight())));
    return "";
}

void UIWebView::layoutSubviews()
{
    _scrollView->setFrame(bounds());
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
    CGRect r = CGRectMake(kMargin, kMargin - offset.y, bounds().size.width - 2 * kMargin, documentHeight());
    ::drawInRect(NSAttributedString(_text, attributes), r, *context);
}

void UIWebView::loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName, const std::string& baseURL)
{
    NSStringEncoding encoding = NSUTF8StringEncodingValue;
    if (!textEncodingName.empty())
        encoding = encodingForIANACharsetName(textEncodingName).value_or(NSUTF8StringEncodingValue);
    std::string text;
    if (MIMEType.rfind("text/", 0) == 0 || MIMEType.find("xml") != std::string::npos || MIMEType.find("json") != std::string::npos)
        text = stringFromDataWithEncoding(data, encoding).value_or(std::string());
    if (MIMEType == "text/html" || MIMEType == "application/xhtml+xml") {
        loadHTMLString(text, baseURL);
    } else {
        std::string escaped;
        for (char c : text)
            escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        loadHTMLString(text.empty() ? std::string() : "<pre>" + escaped + "</pre>", baseURL);
    }
    _MIMEType = MIMEType;
}
