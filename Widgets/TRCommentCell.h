// TRCommentCell: one comment of a detail screen's comment section: the author's round avatar,
// name and time, the text (with "回复<name>:" before a reply to another member) and, for the
// author of a help post, a pin button. Made from the nib "TRCommentCell"; the screen sets the
// comment, the delegate and the pin flags, then calls showLayout, on every reuse. Exactly one of
// the pin button's two actions is wired at a time, matching its title. Main thread only.
#pragma once

#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UINib.h"

class Comment;
class TRCommentCell;
class TRRIImageView;
class UIButton;
class UIImage;
class UIImageView;
class UILabel;
class UITextView;

class TRCommentCellDelegate {
public:
    virtual ~TRCommentCellDelegate() = default;
    virtual void trCommentCellDidMakeSticky(TRCommentCell* cell) = 0;
    virtual void trCommentCellDidCancelSticky(TRCommentCell* cell) = 0;
};

class TRCommentCell : public UITableViewCell {
public:
    static constexpr const char* kReplyFormat = "回复%@:%@";
    static constexpr const char* kStickyTitle = "置顶";
    static constexpr const char* kCancelStickyTitle = "取消置顶";
    static constexpr const char* kTimeFormat = "MM-dd HH:mm";

    static std::shared_ptr<TRCommentCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    void awakeFromNib() override;
    void setupBackground();
    void setupPortrait();
    void setCellBackgroundImage(const std::shared_ptr<UIImage>& image);
    void showLayout();
    void makeSticky(UIButton* sender);
    void cancelSticky(UIButton* sender);
    // The row height: the text view's height plus 25.
    CGFloat cellHeight() const;

    const std::shared_ptr<Comment>& comment() const { return _comment; }
    void setComment(std::shared_ptr<Comment> comment) { _comment = std::move(comment); }
    std::shared_ptr<TRCommentCellDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRCommentCellDelegate> delegate) { _delegate = std::move(delegate); }
    bool enableSticky() const { return _enableSticky; }
    void setEnableSticky(bool enable);
    bool isSticky() const { return _isSticky; }
    void setIsSticky(bool sticky);

    // Outlets (set by the nib).
    std::shared_ptr<UIImageView> backgroundImageView() const { return _backgroundImageView.lock(); }
    std::shared_ptr<TRRIImageView> portraitImageView() const { return _portraitImageView.lock(); }
    std::shared_ptr<UILabel> userNameLabel() const { return _userNameLabel.lock(); }
    std::shared_ptr<UILabel> timeLabel() const { return _timeLabel.lock(); }
    std::shared_ptr<UITextView> contentTextView() const { return _contentTextView.lock(); }
    std::shared_ptr<NSLayoutConstraint> heightConstraint() const { return _heightConstraint.lock(); }
    std::shared_ptr<UIButton> stickyButton() const { return _stickyButton.lock(); }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& v) { _backgroundImageView = v; }
    void setPortraitImageView(const std::shared_ptr<TRRIImageView>& v) { _portraitImageView = v; }
    void setUserNameLabel(const std::shared_ptr<UILabel>& v) { _userNameLabel = v; }
    void setTimeLabel(const std::shared_ptr<UILabel>& v) { _timeLabel = v; }
    void setContentTextView(const std::shared_ptr<UITextView>& v) { _contentTextView = v; }
    void setHeightConstraint(const std::shared_ptr<NSLayoutConstraint>& c) { _heightConstraint = c; }
    void setStickyButton(const std::shared_ptr<UIButton>& v) { _stickyButton = v; }

protected:
    TRCommentCell() = default;

private:
    std::weak_ptr<UIImageView> _backgroundImageView;
    std::weak_ptr<TRRIImageView> _portraitImageView;
    std::weak_ptr<UILabel> _userNameLabel;
    std::weak_ptr<UILabel> _timeLabel;
    std::weak_ptr<UITextView> _contentTextView;
    std::weak_ptr<NSLayoutConstraint> _heightConstraint;
    std::weak_ptr<UIButton> _stickyButton;
    std::shared_ptr<Comment> _comment;
    std::weak_ptr<TRCommentCellDelegate> _delegate;
    bool _enableSticky { true };
    bool _isSticky { false };
};
