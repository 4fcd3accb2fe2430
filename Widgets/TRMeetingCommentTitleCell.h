// TRMeetingCommentTitleCell: the meeting screen's title row above its comments, with a comment
// button and a follow star with the follower count. Made from the nib "TRMeetingCommentTitleCell".
// Main thread only.
#pragma once

#include "Platform/UIKit/UITableViewCell.h"

class TRMeetingCommentTitleCell;
class UIButton;
class UIImageView;

class TRCommentTitleCellDelegate {
public:
    virtual ~TRCommentTitleCellDelegate() = default;
    virtual void commentCellDidTriggerComment(TRMeetingCommentTitleCell* cell) = 0;
    virtual void commentCellDidTriggerFocus(TRMeetingCommentTitleCell* cell) = 0;
};

class TRMeetingCommentTitleCell : public UITableViewCell {
public:
    static std::shared_ptr<TRMeetingCommentTitleCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    void onClickComment(UIButton* sender);
    void onClickFocus(UIButton* sender);

    std::shared_ptr<TRCommentTitleCellDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRCommentTitleCellDelegate> delegate) { _delegate = std::move(delegate); }
    std::shared_ptr<UIImageView> backgroundImageView() const { return _backgroundImageView.lock(); }
    std::shared_ptr<UIButton> focusStarButton() const { return _focusStarButton.lock(); }
    std::shared_ptr<UIButton> focusNumberButton() const { return _focusNumberButton.lock(); }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& v) { _backgroundImageView = v; }
    void setFocusStarButton(const std::shared_ptr<UIButton>& v) { _focusStarButton = v; }
    void setFocusNumberButton(const std::shared_ptr<UIButton>& v) { _focusNumberButton = v; }

protected:
    TRMeetingCommentTitleCell() = default;

private:
    std::weak_ptr<UIImageView> _backgroundImageView;
    std::weak_ptr<UIButton> _focusStarButton;
    std::weak_ptr<UIButton> _focusNumberButton;
    std::weak_ptr<TRCommentTitleCellDelegate> _delegate;
};

// TRLoadMoreCell: the end-of-list row of the comment tables ("TRLoadMoreCellIdentifier"), showing
// the nib's load-more picture on a clear background without selection.
class TRLoadMoreCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRLoadMoreCellIdentifier";
    static std::shared_ptr<TRLoadMoreCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    void awakeFromNib() override;
    void setupBackground();

    std::shared_ptr<UIImageView> loadMoreImageView() const { return _loadMoreImageView.lock(); }
    void setLoadMoreImageView(const std::shared_ptr<UIImageView>& v) { _loadMoreImageView = v; }

protected:
    TRLoadMoreCell() = default;

private:
    std::weak_ptr<UIImageView> _loadMoreImageView;
};
