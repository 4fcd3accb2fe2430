// PBCircularProgressView: progress as a ring: a faint full circle (the track) with a wedge that
// grows from the top, the centre cut out to a ring of `thicknessRatio` of the radius. Animates
// between values (a full sweep takes 1 s) and spins for ever when indeterminate; both are recorded
// as keyed animations on the view's layer ("progress", "indeterminateAnimation"). The model value
// is final at once. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class PBCircularProgressView : public UIView {
public:
    static std::shared_ptr<PBCircularProgressView> make(CGRect frame = CGRectMake(0, 0, 40, 40));

    std::shared_ptr<UIColor> trackTintColor() const { return _trackTintColor; }
    void setTrackTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> progressTintColor() const { return _progressTintColor; }
    void setProgressTintColor(std::shared_ptr<UIColor> color);
    long roundedCorners() const { return _roundedCorners; }
    void setRoundedCorners(long rounded);
    float thicknessRatio() const { return _thicknessRatio; }
    void setThicknessRatio(float ratio);
    long clockwiseProgress() const { return _clockwiseProgress; }
    void setClockwiseProgress(long clockwise);
    float progress() const { return _progress; }
    void setProgress(float progress) { setProgress(progress, false); }
    void setProgress(float progress, bool animated);
    float indeterminateDuration() const { return _indeterminateDuration; }
    void setIndeterminateDuration(float seconds) { _indeterminateDuration = seconds; }
    // Nonzero starts (or keeps) the spin, zero stops it; reads back what was set.
    long indeterminate() const { return _indeterminate; }
    void setIndeterminate(long indeterminate);

    void didMoveToWindow() override;
    void drawRect(CGRect rect) override;

protected:
    PBCircularProgressView() = default;
    void initWithFrame(CGRect frame) override;

private:
    std::shared_ptr<UIColor> _trackTintColor;
    std::shared_ptr<UIColor> _progressTintColor;
    long _roundedCorners { 0 };
    float _thicknessRatio { 0.3f };
    long _clockwiseProgress { 1 };
    float _progress { 0 };
    float _indeterminateDuration { 2.0f };
    long _indeterminate { 0 };
};
