/*
 * Shows a news item's heading, counts and web body in one table cell whose height follows the
 * body. The setters only store values; updateCellContent copies them to the outlets and makes the
 * cell the web view's delegate, so it should run before a startLoad call for the outcome to be
 * heard. When the body has loaded, its height goes into the height constraint, and the delegate is
 * then told so that it can ask for cellHeight again.
 */
#include "ViewController/News/TRInfoDetailCell.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLCache.h"
#include "Shell/NSDate+ReadableString.h"

#include <cstdlib>

namespace {
// One level for all three channels, from 0 to 255: grey(85) gives 85 / 255, about 0.33 each.
std::shared_ptr<UIColor> grey(double level)
{
    return UIColor::colorWithRed(level / 255.0, level / 255.0, level / 255.0, 1);
}
}

std::shared_ptr<TRInfoDetailCell> TRInfoDetailCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRInfoDetailCell>(new TRInfoDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

// kPageHead leaves the head element open, so the style has to follow it directly, before the head
// is closed and the body begins.
std::string TRInfoDetailCell::pageForFragment(const std::string& fragment)
{
    // Joined piece by piece: a fragment holding "%@" or "%" stays text, never a format.
    std::string page = kPageHead;
    page += kPageStyle;
    page += "</head><body>";
    page += fragment;
    page += "</body></html>";
    return page;
}

void TRInfoDetailCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    contentView()->setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    // The old cache is emptied before the swap; afterwards sharedURLCache() would return the new
    // one and the old entries would stay.
    NSURLCache::sharedURLCache()->removeAllCachedResponses();
    NSURLCache::setSharedURLCache(NSURLCache::make(0, 0, ""));
}

void TRInfoDetailCell::updateCellContent()
{
    if (auto view = thumupImageView())
        view->setImage(UIImage::imageNamed("smallicon_thumbup"));
    if (auto view = commentImageView())
        view->setImage(UIImage::imageNamed("smallicon_comment"));
    if (auto label = titleLabel()) {
        label->setText(_title);
        label->setTextColor(grey(85));
        label->setFont(UIFont::boldSystemFontOfSize(20));
        label->setLineBreakMode(NSLineBreakByWordWrapping);
        label->setNumberOfLines(2);
        label->setMinimumScaleFactor(1.0);
        label->setAdjustsFontSizeToFitWidth(true);
    }
    // Without a date the label is emptied, so a reused cell does not keep the previous item's
    // date.
    if (auto label = dateLabel())
        label->setText(_date ? readableStringWithFormat(*_date, kDateFormat) : std::string());
    if (auto label = thumbupLabel())
        label->setText(stringWithFormat("%d", _thumbupCount));
    if (auto label = commentLabel())
        label->setText(stringWithFormat("%d", _commentCount));
    // The title keeps the darker grey set above; the other three labels get the lighter one.
    for (auto& label : { titleLabel(), dateLabel(), thumbupLabel(), commentLabel() })
        if (label && label != titleLabel())
            label->setTextColor(grey(136));
    if (auto web = webView()) {
        // shared_from_this needs the cell to be owned by a shared_ptr already, as make() ensures.
        web->setDelegate(std::dynamic_pointer_cast<TRInfoDetailCell>(shared_from_this()));
        web->setBackgroundColor(UIColor::clearColor());
        web->setOpaque(false);
        web->scrollView()->setBackgroundColor(UIColor::clearColor());
        web->scrollView()->setBounces(false);
        web->scrollView()->setScrollEnabled(true);
    }
}

void TRInfoDetailCell::startLoadHTMLContent(const std::string& content)
{
    if (auto web = webView())
        web->loadHTMLString(pageForFragment(content));
}

void TRInfoDetailCell::startLoadURL(const std::string& url)
{
    if (auto web = webView())
        web->loadRequest(url);
}

// A body laid out at 420 points gives 420 + 80 = 500. Before the first load the constraint still
// holds its initial constant; without a constraint the result is 80.
CGFloat TRInfoDetailCell::cellHeight() const
{
    auto constraint = webViewHeightConstraint();
    return (constraint ? constraint->constant() : 0) + kChromeHeight;
}

bool TRInfoDetailCell::webViewShouldStartLoadWithRequestNavigationType(UIWebView*, const std::string&, UIWebViewNavigationType)
{
    return true;
}

void TRInfoDetailCell::webViewDidStartLoad(UIWebView*) { }

void TRInfoDetailCell::webViewDidFinishLoad(UIWebView* webView)
{
    // The script's answer is text; atof turns one that does not start with a number into 0, which
    // leaves a cell of 80 points.
    double height = std::atof(webView->stringByEvaluatingJavaScriptFromString("document.height").c_str());
    if (auto constraint = webViewHeightConstraint())
        constraint->setConstant(height);
    // The constraint is set and the layout done before the delegate hears, so cellHeight() already
    // counts the new body inside that callback.
    layoutIfNeeded();
    if (auto delegate = this->delegate())
        delegate->trInfoDetailCellDidFinishLoad(this);
}

// The constraint is left alone on failure, so cellHeight() keeps its last value.
void TRInfoDetailCell::webViewDidFailLoadWithError(UIWebView*, const Error& error)
{
    if (auto delegate = this->delegate())
        delegate->trInfoDetailCellFailedLoadWithError(this, error);
}
