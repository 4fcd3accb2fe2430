// HDRoundProgressView: determinate progress as a pie, or as a ring when annular, filling
// clockwise from twelve o'clock. The progress HUD makes one for its round and annular modes and
// hands it its progress. Every property change redraws the view. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIColor;

class HDRoundProgressView final : public UIView {
public:
    // 37 by 37 points.
    static std::shared_ptr<HDRoundProgressView> make();
    static std::shared_ptr<HDRoundProgressView> make(CGRect frame);

    float progress() const { return _progress; }
    void setProgress(float progress);
    std::shared_ptr<UIColor> progressTintColor() const { return _progressTintColor; }
    void setProgressTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> backgroundTintColor() const { return _backgroundTintColor; }
    void setBackgroundTintColor(std::shared_ptr<UIColor> color);
    bool isAnnular() const { return _annular; }
    void setAnnular(bool annular);

    void drawRect(CGRect rect) override;
    Value valueForKey(const std::string& key) const override;

private:
    HDRoundProgressView() = default;
    void initWithFrame(CGRect frame) override;
    void changed(const std::string& key, const std::function<void()>& change);

    bool _annular { false };
    float _progress { 0 };
    std::shared_ptr<UIColor> _progressTintColor;
    std::shared_ptr<UIColor> _backgroundTintColor;
};
