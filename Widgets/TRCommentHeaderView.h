// TRCommentHeaderView: the header of a comment section: a comment button beside a thumb-up
// (news, type 0), nothing more (activities and votes, type 1) or a follow star with its count
// (help posts, type 2). Made from the nib "TRCommentHeaderView"; the screen sets the type, the
// follow state, the count and the delegate, then calls updateViewContent (again on every change).
// Main thread only.
#pragma once

#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIView.h"

#include <optional>

class TRCommentHeaderView;
class UIImage;
class UIImageView;
class UILabel;
class UIButton;
class UITapGestureRecognizer;

// Every call is optional.
class TRCommentHeaderViewDelegate {
public:
    virtual ~TRCommentHeaderViewDelegate() = default;
    virtual void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view) { (void)view; }
    virtual void trCommentHeaderViewDidTriggerFollow(TRCommentHeaderView* view) { (void)view; }
    virtual void trCommentHeaderViewDidTriggerThumbup(TRCommentHeaderView* view) { (void)view; }
};

class TRCommentHeaderView : public UIView {
public:
    static constexpr const char* kThumbupTitle = "赞";
    static constexpr const char* kThumbedUpTitle = "已赞";
    static constexpr const char* kFollowFormat = "关注 (%d)";
    // A thumb-up header's label sits this much closer to the edge than the nib puts it.
    static constexpr CGFloat kThumbupTrailingShift = 30;

    static std::shared_ptr<TRCommentHeaderView> make(CGRect frame = CGRectZero);

    void awakeFromNib() override;
    void setupBackground();
    void setupGesture();
    void updateViewContent();
    std::shared_ptr<UIImage> starImage() const;
    std::shared_ptr<UIImage> thumbupImage() const;
    void comment(UIButton* sender);
    void focus(UITapGestureRecognizer* sender);

    unsigned long type() const { return _type; }
    void setType(unsigned long type) { _type = type; }
    bool hasFollowed() const { return _hasFollowed; }
    void setHasFollowed(bool followed) { _hasFollowed = followed; }
    long followCount() const { return _followCount; }
    void setFollowCount(long count) { _followCount = count; }
    std::shared_ptr<TRCommentHeaderViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRCommentHeaderViewDelegate> delegate) { _delegate = std::move(delegate); }

    // Outlets (set by the nib).
    std::shared_ptr<UIImageView> startImageView() const { return _startImageView.lock(); }
    std::shared_ptr<UILabel> focusLabel() const { return _focusLabel.lock(); }
    std::shared_ptr<UIImageView> backgroundImageView() const { return _backgroundImageView.lock(); }
    std::shared_ptr<NSLayoutConstraint> labelTrailingSpaceConstraint() const { return _labelTrailingSpaceConstraint.lock(); }
    void setStartImageView(const std::shared_ptr<UIImageView>& v) { _startImageView = v; }
    void setFocusLabel(const std::shared_ptr<UILabel>& v) { _focusLabel = v; }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& v) { _backgroundImageView = v; }
    void setLabelTrailingSpaceConstraint(const std::shared_ptr<NSLayoutConstraint>& c) { _labelTrailingSpaceConstraint = c; }

protected:
    TRCommentHeaderView() = default;

private:
    std::weak_ptr<UIImageView> _startImageView;
    std::weak_ptr<UILabel> _focusLabel;
    std::weak_ptr<UIImageView> _backgroundImageView;
    std::weak_ptr<NSLayoutConstraint> _labelTrailingSpaceConstraint;
    // The trailing space the nib gave, so a kept header shifts its label once, not per refresh.
    std::optional<double> _nibTrailingSpace;
    unsigned long _type { 0 };
    bool _hasFollowed { false };
    long _followCount { 0 };
    std::weak_ptr<TRCommentHeaderViewDelegate> _delegate;
};
