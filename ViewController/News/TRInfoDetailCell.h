// TRInfoDetailCell: the first row of the news detail ("TRInfoDetailCellIdentifier"): title, date,
// thumbs-up and comment counts, and the item's HTML body in a web view. The body is laid into a
// fixed page around the service's fragment (joined, never used as a format), and the cell is as
// tall as the laid-out body plus 80 points once it has loaded. Made from its nib, the cell puts an
// empty URL cache (no memory, no disk) in place of the shared one, app-wide. The delegate hears
// when the body has loaded or failed; it is held weakly. Main thread only.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIWebView.h"

#include <optional>
#include <string>

class TRInfoDetailCell;

class TRInfoDetailCellDelegate {
public:
    virtual ~TRInfoDetailCellDelegate() = default;
    virtual void trInfoDetailCellDidFinishLoad(TRInfoDetailCell* cell) { (void)cell; }
    virtual void trInfoDetailCellFailedLoadWithError(TRInfoDetailCell* cell, const Error& error)
    {
        (void)cell;
        (void)error;
    }
};

class TRInfoDetailCell final : public UITableViewCell, public UIWebViewDelegate {
public:
    static constexpr const char* kReuseIdentifier = "TRInfoDetailCellIdentifier";
    static constexpr const char* kDateFormat = "yyyy-MM-dd";
    static constexpr const char* kPageHead = "<html><head><meta name=\"viewport\" content=\"width=device-width; maximum-scale=1.0; user-scalable=no\">";
    static constexpr const char* kPageStyle = "<style>img{max-width:100%; height:auto; width:auto; padding:3px}</style>";
    static constexpr CGFloat kChromeHeight = 80;
    static std::shared_ptr<TRInfoDetailCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

    // The page the web view loads for a fragment.
    static std::string pageForFragment(const std::string& fragment);

    void awakeFromNib() override;
    void updateCellContent();
    void startLoadHTMLContent(const std::string& content);
    void startLoadURL(const std::string& url);
    CGFloat cellHeight() const;

    bool webViewShouldStartLoadWithRequestNavigationType(UIWebView* webView, const std::string& url, UIWebViewNavigationType type) override;
    void webViewDidStartLoad(UIWebView* webView) override;
    void webViewDidFinishLoad(UIWebView* webView) override;
    void webViewDidFailLoadWithError(UIWebView* webView, const Error& error) override;

    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    const std::optional<Date>& date() const { return _date; }
    void setDate(std::optional<Date> date) { _date = date; }
    int thumbupCount() const { return _thumbupCount; }
    void setThumbupCount(int count) { _thumbupCount = count; }
    int commentCount() const { return _commentCount; }
    void setCommentCount(int count) { _commentCount = count; }
    std::shared_ptr<TRInfoDetailCellDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRInfoDetailCellDelegate> delegate) { _delegate = std::move(delegate); }

    // Outlets (set by the nib).
    std::shared_ptr<UIWebView> webView() const { return _webView.lock(); }
    void setWebView(const std::shared_ptr<UIWebView>& v) { _webView = v; }
    std::shared_ptr<UILabel> titleLabel() const { return _titleLabel.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& v) { _titleLabel = v; }
    std::shared_ptr<UILabel> dateLabel() const { return _dateLabel.lock(); }
    void setDateLabel(const std::shared_ptr<UILabel>& v) { _dateLabel = v; }
    std::shared_ptr<UIImageView> thumupImageView() const { return _thumupImageView.lock(); }
    void setThumupImageView(const std::shared_ptr<UIImageView>& v) { _thumupImageView = v; }
    std::shared_ptr<UILabel> thumbupLabel() const { return _thumbupLabel.lock(); }
    void setThumbupLabel(const std::shared_ptr<UILabel>& v) { _thumbupLabel = v; }
    std::shared_ptr<UIImageView> commentImageView() const { return _commentImageView.lock(); }
    void setCommentImageView(const std::shared_ptr<UIImageView>& v) { _commentImageView = v; }
    std::shared_ptr<UILabel> commentLabel() const { return _commentLabel.lock(); }
    void setCommentLabel(const std::shared_ptr<UILabel>& v) { _commentLabel = v; }
    std::shared_ptr<NSLayoutConstraint> webViewHeightConstraint() const { return _webViewHeightConstraint.lock(); }
    void setWebViewHeightConstraint(const std::shared_ptr<NSLayoutConstraint>& c) { _webViewHeightConstraint = c; }

private:
    TRInfoDetailCell() = default;

    std::string _title;
    std::optional<Date> _date;
    int _thumbupCount { 0 };
    int _commentCount { 0 };
    std::weak_ptr<TRInfoDetailCellDelegate> _delegate;
    std::weak_ptr<UIWebView> _webView;
    std::weak_ptr<UILabel> _titleLabel;
    std::weak_ptr<UILabel> _dateLabel;
    std::weak_ptr<UIImageView> _thumupImageView;
    std::weak_ptr<UILabel> _thumbupLabel;
    std::weak_ptr<UIImageView> _commentImageView;
    std::weak_ptr<UILabel> _commentLabel;
    std::weak_ptr<NSLayoutConstraint> _webViewHeightConstraint;
};
