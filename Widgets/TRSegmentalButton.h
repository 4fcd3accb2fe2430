// TRSegmentalButton: one title button of the segmented title bar. A touch up inside tells the
// delegate (when it is still there) and selects the button; deselecting the others is the
// owner's business. Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"

class TRSegmentalButton;

class TRSegmentalDelegate {
public:
    virtual ~TRSegmentalDelegate() = default;
    virtual void segmentalButtonDidClick(TRSegmentalButton* button) = 0;
};

class TRSegmentalButton : public UIButton {
public:
    static std::shared_ptr<TRSegmentalButton> make(const std::string& title, std::weak_ptr<TRSegmentalDelegate> delegate);

    void onButtonClick(UIButton* sender);

    std::shared_ptr<TRSegmentalDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRSegmentalDelegate> delegate) { _delegate = std::move(delegate); }

protected:
    TRSegmentalButton() = default;

private:
    std::weak_ptr<TRSegmentalDelegate> _delegate;
};
