// UIProgressView: a bar that shows a fraction from 0 to 1 (clamped). An animated change is
// recorded as such; the bar draws its value at once. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIProgressView final : public UIView {
public:
    static std::shared_ptr<UIProgressView> make(CGRect frame = CGRectZero);

    float progress() const { return _progress; }
    void setProgress(float progress, bool animated = false);
    // Whether the last change was asked to animate.
    bool lastChangeAnimated() const { return _lastChangeAnimated; }

    void drawRect(CGRect rect) override;

private:
    UIProgressView() = default;
    float _progress { 0 };
    bool _lastChangeAnimated { false };
};
