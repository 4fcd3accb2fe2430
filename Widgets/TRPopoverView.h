// TRPopoverView: the small pop-up menu of the help, posting and education screens: a bubble
// panel with text rows from the nib "TRPopoverView" (one top-level view per variant), shown over
// a clear full-window backdrop next to a point, zooming in; a tapped row is reported before the
// panel zooms out, the closing after it is gone. A pre-highlighted row moves to the first row
// touched. Once closing, further taps are ignored; an unknown variant shows nothing. The delegate
// is held weakly; while shown, the backdrop keeps the popover alive. Main thread only.
#pragma once

#include "Widgets/TRPopoverButton.h"

#include <vector>

class TRPopoverView;
class UIImageView;
class UITapGestureRecognizer;

// Both calls are optional.
class TRPopoverViewDelegate {
public:
    virtual ~TRPopoverViewDelegate() = default;
    virtual void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index)
    {
        (void)popover;
        (void)index;
    }
    virtual void trPopoverViewDIdDismiss(TRPopoverView* popover) { (void)popover; }
};

class TRPopoverView : public UIView, public TRPopoverButtonDelegate {
public:
    static constexpr double kAnimationDuration = 0.2;

    static std::shared_ptr<TRPopoverView> make(CGRect frame = CGRectZero);
    // Direction 0 puts the panel above the point, any other value below it. nullptr (and nothing
    // shown) for a variant the file does not hold.
    static std::shared_ptr<TRPopoverView> showPopoverWithIndex(long index, UIView* view, CGPoint point, unsigned long direction,
        std::weak_ptr<TRPopoverViewDelegate> delegate, long selected);

    void configWithIndex(long index);
    void appear();
    void dismiss();
    void tapped(UITapGestureRecognizer* recognizer);
    void trPopoverButtonDidTouchDown(TRPopoverButton* button) override;
    void trPopoverButtonDidClick(TRPopoverButton* button) override;

    bool isNeededTraceHighlight() const { return _isNeededTraceHighlight; }
    void setIsNeededTraceHighlight(bool needed) { _isNeededTraceHighlight = needed; }
    const std::vector<std::shared_ptr<TRPopoverButton>>& buttonArray() const { return _buttonArray; }
    void setButtonArray(std::vector<std::shared_ptr<TRPopoverButton>> buttons) { _buttonArray = std::move(buttons); }
    std::shared_ptr<UIImageView> backgroundImageView() const { return _backgroundImageView.lock(); }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& view) { _backgroundImageView = view; }
    std::shared_ptr<TRPopoverViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRPopoverViewDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<UIView>& superView() const { return _superView; }
    void setSuperView(std::shared_ptr<UIView> view) { _superView = std::move(view); }
    long highlightIndex() const { return _highlightIndex; }
    void setHighlightIndex(long index) { _highlightIndex = index; }
    bool isDismissing() const { return _dismissing; }
    // Puts the panel beside its anchor point, inside the backdrop (again after a turn).
    void placeBesideAnchor();

protected:
    TRPopoverView() = default;

private:
    long indexOfButton(const TRPopoverButton* button) const;

    bool _isNeededTraceHighlight { false };
    std::vector<std::shared_ptr<TRPopoverButton>> _buttonArray;
    std::weak_ptr<UIImageView> _backgroundImageView;
    std::weak_ptr<TRPopoverViewDelegate> _delegate;
    std::shared_ptr<UIView> _superView;
    long _highlightIndex { -1 };
    bool _dismissing { false };
    // Where the panel hangs: a point of a view (or of the window, without a view), and on which side.
    std::weak_ptr<UIView> _anchorView;
    CGPoint _anchorPoint { 0, 0 };
    bool _below { true };
    CGFloat _appearScale { 1.1 };

    friend class TRPopoverBackdrop;
};
