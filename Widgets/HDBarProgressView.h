// HDBarProgressView: determinate progress as a rounded bar that fills from the left, the
// progress HUD's bar mode. Every property change redraws the view. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIColor;

class HDBarProgressView final : public UIView {
public:
    // 120 by 20 points.
    static std::shared_ptr<HDBarProgressView> make();
    static std::shared_ptr<HDBarProgressView> make(CGRect frame);

    float progress() const { return _progress; }
    void setProgress(float progress);
    std::shared_ptr<UIColor> lineColor() const { return _lineColor; }
    void setLineColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> progressRemainingColor() const { return _progressRemainingColor; }
    void setProgressRemainingColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> progressColor() const { return _progressColor; }
    void setProgressColor(std::shared_ptr<UIColor> color);

    void drawRect(CGRect rect) override;
    Value valueForKey(const std::string& key) const override;

private:
    HDBarProgressView() = default;
    void initWithFrame(CGRect frame) override;
    void changed(const std::string& key, const std::function<void()>& change);

    float _progress { 0 };
    std::shared_ptr<UIColor> _lineColor;
    std::shared_ptr<UIColor> _progressRemainingColor;
    std::shared_ptr<UIColor> _progressColor;
};
