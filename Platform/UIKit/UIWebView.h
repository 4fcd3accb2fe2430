// UIWebView: shows an HTML string's text. Headless and without a script engine: the HTML is
// parsed with libxml2's HTML parser and its text laid out by the text layer at the view's width,
// which answers "document.height" (the only script it evaluates). A request is recorded and loads
// as an empty page. Loading runs the delegate's should-start, then did-start and did-finish on the
// next main-queue turns. Main thread only.
#pragma once

#include "Platform/Foundation/Data.h"

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/UIScrollView.h"

#include <optional>
#include <string>

class UIWebView;

enum UIWebViewNavigationType { UIWebViewNavigationTypeLinkClicked, UIWebViewNavigationTypeFormSubmitted, UIWebViewNavigationTypeBackForward,
    UIWebViewNavigationTypeReload, UIWebViewNavigationTypeFormResubmitted, UIWebViewNavigationTypeOther };

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequestNavigationType(UIWebView* webView, const std::string& url, UIWebViewNavigationType type)
    {
        (void)webView;
        (void)url;
        (void)type;
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView* webView) { (void)webView; }
    virtual void webViewDidFinishLoad(UIWebView* webView) { (void)webView; }
    virtual void webViewDidFailLoadWithError(UIWebView* webView, const Error& error) { (void)webView; (void)error; }
};

class UIWebView final : public UIView {
public:
    static std::shared_ptr<UIWebView> make(CGRect frame = CGRectZero);

    void loadHTMLString(const std::string& html, const std::string& baseURL = "");
    void loadRequest(const std::string& url);
    // Bytes of a given type, read as a browser reads them: the encoding is a byte-order mark's,
    // else the named one, else (for HTML) the page's own declaration, else UTF-8 when the bytes
    // are UTF-8, else the fallback of the device's language (gbk for zh_CN); a byte the encoding
    // cannot read shows as U+FFFD. HTML is shown as a page, other text as plain text. A type that
    // is not text fails the load (WebKitErrorDomain 100), as does text no converter here reads.
    void loadData(const Data& data, const std::string& MIMEType, const std::string& textEncodingName, const std::string& baseURL);
    const std::string& loadedMIMEType() const { return _MIMEType; }
    const std::string& loadedHTML() const { return _html; }
    const std::string& requestURL() const { return _url; }
    bool isLoading() const { return _loading; }
    std::shared_ptr<UIWebViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<UIScrollView>& scrollView() const { return _scrollView; }
    bool scalesPageToFit() const { return _scalesPageToFit; }
    void setScalesPageToFit(bool scales) { _scalesPageToFit = scales; }

    // "document.height" gives the laid-out height in points; any other script gives "".
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // The text of the page as laid out (paragraphs separated by line breaks).
    const std::string& documentText() const { return _text; }
    CGFloat documentHeight() const;
    // For tests: while set, every load ends in did-fail (an error on the next turn) instead of
    // did-finish.
    static void setLoadsFailForTesting(bool fail);

    void drawRect(CGRect rect) override;
    void layoutSubviews() override;

protected:
    void initWithFrame(CGRect frame) override;

private:
    std::string _MIMEType;
    UIWebView() = default;
    void startLoad(const std::string& url, std::optional<Error> failure = std::nullopt);

    std::string _html;
    std::string _url;
    std::string _text;
    bool _loading { false };
    bool _scalesPageToFit { false };
    unsigned _generation { 0 };
    std::weak_ptr<UIWebViewDelegate> _delegate;
    std::shared_ptr<UIScrollView> _scrollView;
};
