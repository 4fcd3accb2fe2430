// TRPopoverButton: a row button of the menu popover, from that popover's nib. It shows a dark
// rectangle while pressed and reports touch-down and click to its delegate (the popover), which
// is held weakly. Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"

class TRPopoverButton;
class UILabel;

class TRPopoverButtonDelegate {
public:
    virtual ~TRPopoverButtonDelegate() = default;
    virtual void trPopoverButtonDidClick(TRPopoverButton* button) = 0;
    virtual void trPopoverButtonDidTouchDown(TRPopoverButton* button) = 0;
};

class TRPopoverButton final : public UIButton {
public:
    // What a nib makes; the nib connects textLabel and then wakes it (config).
    static std::shared_ptr<TRPopoverButton> make(CGRect frame = CGRectZero);

    void awakeFromNib() override;
    void config();
    void setHighlighted(bool highlighted) override;
    void buttonDidClick(UIButton* sender);
    void buttonDidTouchDown(UIButton* sender);

    std::shared_ptr<TRPopoverButtonDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRPopoverButtonDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<UIView>& highlightView() const { return _highlightView; }
    void setHighlightView(std::shared_ptr<UIView> view) { _highlightView = std::move(view); }
    std::shared_ptr<UILabel> textLabel() const { return _textLabel.lock(); }
    void setTextLabel(const std::shared_ptr<UILabel>& label) { _textLabel = label; }

private:
    TRPopoverButton() = default;

    std::weak_ptr<TRPopoverButtonDelegate> _delegate;
    std::shared_ptr<UIView> _highlightView;
    std::weak_ptr<UILabel> _textLabel;
};
