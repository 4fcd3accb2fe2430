// TRInfoHeaderView: the title pager over the news page's cover picture (nib "TRInfoHeaderView", the
// page as owner). A band (`maskView`) carries the current cover caption and a page control; a left
// swipe steps to the next caption, a right swipe to the previous one, both wrapping, the new caption
// sliding in over 0.5 s while the delegate hears the new index. No timer: it moves only on swipes.
// The delegate is held weakly. Main thread only.
#pragma once

#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UISegmentedControl.h"

#include <string>
#include <vector>

class TRInfoHeaderView;

class TRInfoHeaderViewDelegate {
public:
    virtual ~TRInfoHeaderViewDelegate() = default;
    virtual void trInfoHeaderViewDidChangeIndex(TRInfoHeaderView* view, int index) = 0;
};

class TRInfoHeaderView final : public UIView, public UIScrollViewDelegate, public UIGestureRecognizerDelegate {
public:
    static constexpr CGRect kCurrentLabelFrame { 10, 130, 200, 21 };
    static constexpr CGRect kResultLabelFrame { 330, 130, 200, 21 };
    static constexpr double kSlideDuration = 0.5;

    static std::shared_ptr<TRInfoHeaderView> make(CGRect frame = CGRectZero);

    void awakeFromNib() override;
    void updateContent();
    void setupData();
    void setupLabel();
    void setupScrollView();
    void pageUp();
    void pageDown();
    void didRecognizeSwipeGesture(UISwipeGestureRecognizer* recognizer);
    // The swipes work over the list that holds the pager, alongside its pull.
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*, UIGestureRecognizer*) override
    {
        return true;
    }

    const std::vector<std::string>& titles() const { return _titles; }
    void setTitles(std::vector<std::string> titles) { _titles = std::move(titles); }
    int pageIndex() const { return _pageIndex; }
    void setPageIndex(int index) { _pageIndex = index; }
    std::shared_ptr<TRInfoHeaderViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRInfoHeaderViewDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<UILabel>& currentLabel() const { return _currentLabel; }
    const std::shared_ptr<UILabel>& resultLabel() const { return _resultLabel; }

    // Outlets (set by the nib).
    std::shared_ptr<UIView> maskView() const { return _maskView.lock(); }
    void setMaskView(const std::shared_ptr<UIView>& v) { _maskView = v; }
    std::shared_ptr<UIScrollView> scrollView() const { return _scrollView.lock(); }
    void setScrollView(const std::shared_ptr<UIScrollView>& v) { _scrollView = v; }
    std::shared_ptr<UIPageControl> pageControl() const { return _pageControl.lock(); }
    void setPageControl(const std::shared_ptr<UIPageControl>& v) { _pageControl = v; }

protected:
    void initWithFrame(CGRect frame) override;

private:
    TRInfoHeaderView() = default;
    // Moves to `index` (already wrapped), sliding the new title in from `fromX` by `shift`.
    void turnTo(int index, CGFloat fromX, CGFloat shift);
    std::shared_ptr<UILabel> makeLabel(CGRect frame) const;

    std::vector<std::string> _titles;
    std::weak_ptr<TRInfoHeaderViewDelegate> _delegate;
    int _pageIndex { 0 };
    std::shared_ptr<UILabel> _currentLabel;
    std::shared_ptr<UILabel> _resultLabel;
    std::weak_ptr<UIView> _maskView;
    std::weak_ptr<UIScrollView> _scrollView;
    std::weak_ptr<UIPageControl> _pageControl;
};
