// BXPopoverView: a self-drawn speech bubble with an arrow pointing at a point of a view. It shows
// a text, a title with text, a list of strings (as buttons), strings with pictures, any views, or
// one content view; list items report a tap to the delegate by index. The popover is a
// transparent overlay over the key window's topmost subview; a tap outside the box dismisses it.
// It can swap its items for an activity indicator, a picture, or a success or error mark.
//
// The delegate and the top view are held weakly: a popover outliving its screen tells nobody.
// Taps are ignored once a dismissal has begun (one dismissal, one popoverViewDidDismiss). The
// overlay keeps itself alive while it is in the view tree. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <string>
#include <vector>

// Forward declarations are enough because this header names these types just in pointers and smart
// pointers. Code that calls into a button, an image or a recogniser has to include the full header
// itself.
class BXPopoverView;
class UIActivityIndicatorView;
class UIButton;
class UIImage;
class UITapGestureRecognizer;

// Both callbacks have empty bodies, so a delegate overrides just the ones it needs. They get the
// popover as a plain pointer that carries no ownership; a delegate that keeps it past the call
// needs a shared pointer of its own.
class BXPopoverViewDelegate {
public:
    virtual ~BXPopoverViewDelegate() = default;
    virtual void popoverViewDidSelectItemAtIndex(BXPopoverView* popover, long index)
    {
        (void)popover;
        (void)index;
    }
    virtual void popoverViewDidDismiss(BXPopoverView* popover) { (void)popover; }
};

// The static show methods and the member ones match pair by pair in their arguments; the static
// ones add a delegate and return the popover. The class is final, so it is adapted through the
// delegate and the setters, not by subclassing.
class BXPopoverView final : public UIView {
public:
    using Views = std::vector<std::shared_ptr<UIView>>;
    using Strings = std::vector<std::string>;
    using Images = std::vector<std::shared_ptr<UIImage>>;
    using Delegate = std::weak_ptr<BXPopoverViewDelegate>;

    static std::shared_ptr<BXPopoverView> make();

    // The delegate is a weak pointer passed by value, so handing one over doesn't extend its life
    // and the caller must keep the real owner alive. An empty one is valid and simply locks to
    // null.
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTextDelegate(CGPoint point, const std::shared_ptr<UIView>& view,
        const std::string& text, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTitleWithTextDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::string& title, const std::string& text, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithViewArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const Views& views, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTitleWithViewArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::string& title, const Views& views, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithStringArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const Strings& strings, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTitleWithStringArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithStringArrayWithImageArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const Strings& strings, const Images& images, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTitleWithStringArrayWithImageArrayDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, const Images& images, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithTitleWithContentViewDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::string& title, const std::shared_ptr<UIView>& contentView, Delegate delegate);
    static std::shared_ptr<BXPopoverView> showPopoverAtPointInViewWithContentViewDelegate(CGPoint point,
        const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& contentView, Delegate delegate);

    // The member versions take no delegate, so call setDelegate first if it has to hear of the
    // very first tap.
    void showAtPointInViewWithText(CGPoint point, const std::shared_ptr<UIView>& view, const std::string& text);
    void showAtPointInViewWithTitleWithText(CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const std::string& text);
    void showAtPointInViewWithViewArray(CGPoint point, const std::shared_ptr<UIView>& view, const Views& views);
    void showAtPointInViewWithTitleWithViewArray(CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Views& views);
    void showAtPointInViewWithStringArray(CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings);
    void showAtPointInViewWithTitleWithStringArray(CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings);
    void showAtPointInViewWithStringArrayWithImageArray(CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings, const Images& images);
    void showAtPointInViewWithTitleWithStringArrayWithImageArray(
        CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, const Images& images);
    void showAtPointInViewWithTitleWithContentView(
        CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const std::shared_ptr<UIView>& contentView);
    void showAtPointInViewWithContentView(CGPoint point, const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& contentView);

    Views makeTempViewsWithStringsAndImages(const Strings& strings, const Images& images);
    void layoutAtPointInView(CGPoint point, const std::shared_ptr<UIView>& view);
    void animateRotationToNewPointInViewWithDuration(CGPoint point, const std::shared_ptr<UIView>& view, double duration);

    void showActivityIndicatorWithMessage(const std::string& message);
    void hideActivityIndicatorWithMessage(const std::string& message);
    void showImageWithMessage(const std::shared_ptr<UIImage>& image, const std::string& message);
    void showError();
    void showSuccess();

    void dismiss() { dismiss(true); }
    void dismiss(bool animated);
    void dismissComplete();
    CGSize screenSize() const;

    void tapped(UITapGestureRecognizer* recognizer);
    void didTapButton(UIButton* sender);
    void drawRect(CGRect rect) override;

    // Gives null when no delegate was set or it has since been destroyed, so test the result
    // before calling through it. Keep it in a local for the whole use: the owning pointer stops
    // the delegate from dying halfway through a call.
    std::shared_ptr<BXPopoverViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(Delegate delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<UIView>& titleView() const { return _titleView; }
    // Swaps the stored pointer and nothing else: the old title view isn't taken out of the view
    // tree, and the new one isn't added or laid out. The setters for the content view and the
    // subviews array work the same way.
    void setTitleView(std::shared_ptr<UIView> view) { _titleView = std::move(view); }
    const std::shared_ptr<UIView>& contentView() const { return _contentView; }
    void setContentView(std::shared_ptr<UIView> view) { _contentView = std::move(view); }
    const Views& subviewsArray() const { return _subviewsArray; }
    void setSubviewsArray(Views views) { _subviewsArray = std::move(views); }
    // Starts as CGRectZero, so a zero rectangle read here can mean that no box has been worked out
    // yet.
    CGRect boxFrame() const { return _boxFrame; }
    CGPoint arrowPoint() const { return _arrowPoint; }
    bool isAbove() const { return _above; }
    const std::shared_ptr<UIActivityIndicatorView>& activityIndicator() const { return _activityIndicator; }
    bool isDismissing() const { return _dismissing; }

private:
    // Private, so outside code has to go through the static functions and can't put a popover on
    // the stack; std::make_shared can't reach it either. The field initialisers below give the
    // starting state.
    BXPopoverView() = default;
    void setupLayout(CGPoint point, const std::shared_ptr<UIView>& view);
    std::shared_ptr<UIView> stack(const std::shared_ptr<UIView>& titleLabel, const Views& views);
    Views buttonsFor(const Strings& strings);
    std::shared_ptr<UIView> textLabel(const std::string& text) const;
    std::shared_ptr<UIView> titleLabel(const std::string& title) const;
    void fadeOutItems(double duration);
    void showMark(const char* imageName);
    void setTitleMessage(const std::string& message);

    CGRect _boxFrame { CGRectZero };
    CGPoint _arrowPoint { 0, 0 };
    bool _above { false };
    // As a scale of 1.05 it makes a 320-point-wide overlay peak at 336 points.
    CGFloat _appearScale { 1.05 }; // how far the overlay grows past its size as it appears
    Delegate _delegate;
    // A view owns its subviews, so a strong pointer from the overlay back to the view it covers
    // would form a cycle and neither would be freed. Lock it and check for null at each use.
    std::weak_ptr<UIView> _topView;
    // These are strong pointers, so the items stay alive while listed here, even after leaving the
    // view tree.
    Views _subviewsArray;
    std::shared_ptr<UIView> _contentView;
    std::shared_ptr<UIView> _titleView;
    std::shared_ptr<UIActivityIndicatorView> _activityIndicator;
    bool _showDividerRects { false };
    // It has a getter but no setter, so outside code can watch a dismissal but can't start or undo
    // one through this flag.
    bool _dismissing { false };
};
