// PBCircularProgressView: progress as a ring: a faint full circle (the track) with a wedge that
// grows from the top, the centre cut out to a ring of `thicknessRatio` of the radius. Animates
// between values (a full sweep takes 1 s) and spins for ever when indeterminate; both are keyed
// animations on the view's layer ("progress", "indeterminateAnimation"). The drawing is the
// layer's own (PBCircularProgressLayer), so an animated progress is drawn at its value on the UI
// clock while the model value is final at once. Main thread only.
#pragma once

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIView.h"

class UIColor;

// The ring's drawing, from the layer's keyed values ("progress" is drawn at its animated value).
class PBCircularProgressLayer final : public CALayer {
public:
    static std::shared_ptr<PBCircularProgressLayer> make()
    {
        return std::shared_ptr<PBCircularProgressLayer>(new PBCircularProgressLayer());
    }

    const std::shared_ptr<UIColor>& trackTintColor() const { return _trackTintColor; }
    void setTrackTintColor(std::shared_ptr<UIColor> color) { _trackTintColor = std::move(color); }
    const std::shared_ptr<UIColor>& progressTintColor() const { return _progressTintColor; }
    void setProgressTintColor(std::shared_ptr<UIColor> color) { _progressTintColor = std::move(color); }
    long roundedCorners() const { return long(valueForKey("roundedCorners").doubleValue()); }
    void setRoundedCorners(long rounded) { setValueForKey(double(rounded), "roundedCorners"); }
    float thicknessRatio() const { return float(valueForKey("thicknessRatio").doubleValue()); }
    void setThicknessRatio(float ratio) { setValueForKey(double(ratio), "thicknessRatio"); }
    float progress() const { return float(valueForKey("progress").doubleValue()); }
    void setProgress(float progress) { setValueForKey(double(progress), "progress"); }
    long clockwiseProgress() const { return long(valueForKey("clockwiseProgress").doubleValue()); }
    void setClockwiseProgress(long clockwise) { setValueForKey(double(clockwise), "clockwiseProgress"); }

    bool needsDisplayForKey(const std::string& key) const override
    {
        return key == "progress" || CALayer::needsDisplayForKey(key);
    }
    void drawInContext(CGContext& context) const override;

private:
    PBCircularProgressLayer() = default;
    std::shared_ptr<UIColor> _trackTintColor;
    std::shared_ptr<UIColor> _progressTintColor;
};

class PBCircularProgressView : public UIView {
public:
    static std::shared_ptr<PBCircularProgressView> make(CGRect frame = CGRectMake(0, 0, 40, 40));

    PBCircularProgressLayer& circularProgressLayer() const { return static_cast<PBCircularProgressLayer&>(*layer()); }

    std::shared_ptr<UIColor> trackTintColor() const { return circularProgressLayer().trackTintColor(); }
    void setTrackTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> progressTintColor() const { return circularProgressLayer().progressTintColor(); }
    void setProgressTintColor(std::shared_ptr<UIColor> color);
    long roundedCorners() const { return circularProgressLayer().roundedCorners(); }
    void setRoundedCorners(long rounded);
    float thicknessRatio() const { return circularProgressLayer().thicknessRatio(); }
    void setThicknessRatio(float ratio);
    long clockwiseProgress() const { return circularProgressLayer().clockwiseProgress(); }
    void setClockwiseProgress(long clockwise);
    float progress() const { return circularProgressLayer().progress(); }
    void setProgress(float progress) { setProgress(progress, false); }
    void setProgress(float progress, bool animated);
    float indeterminateDuration() const { return _indeterminateDuration; }
    void setIndeterminateDuration(float seconds) { _indeterminateDuration = seconds; }
    // Nonzero starts (or keeps) the spin, zero stops it; reads back what was set.
    long indeterminate() const { return _indeterminate; }
    void setIndeterminate(long indeterminate);

    void didMoveToWindow() override;

protected:
    // The view's layer class is PBCircularProgressLayer.
    PBCircularProgressView() : UIView(PBCircularProgressLayer::make()) { }
    void initWithFrame(CGRect frame) override;

private:
    float _indeterminateDuration { 2.0f };
    long _indeterminate { 0 };
};
