// HDStripedProgressView: a horizontal bar with a sunken grey track, a fill in a colour (flat or
// with a vertical gradient), an optional scrolling pattern over the fill (slanted stripes or soft
// bands) and a right-aligned percentage. Setting the progress moves the fill towards the value in
// steps of 0.01 every 0.008 s; the pattern scrolls a point every 0.02 s. Both timers run on the UI
// clock and hold the view weakly: a view that has gone stops them. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <optional>

class UIColor;
class UIImage;
class VirtualTimer;

class HDStripedProgressView final : public UIView {
public:
    static std::shared_ptr<HDStripedProgressView> make(CGRect frame);
    ~HDStripedProgressView() override;

    float progress() const { return _progress; }
    // Moves the shown progress towards the value.
    void setProgress(float progress);
    bool animate() const { return _animate.value_or(true); }
    // Starts or stops the pattern's scrolling.
    void setAnimate(bool animate);
    std::shared_ptr<UIColor> color() const;
    void setColor(std::shared_ptr<UIColor> color);
    bool flat() const { return _flat.value_or(false); }
    void setFlat(bool flat) { _flat = flat; }
    bool showText() const { return _showText.value_or(true); }
    void setShowText(bool show) { _showText = show; }
    float borderRadius() const;
    void setBorderRadius(std::optional<float> radius) { _borderRadius = radius; }
    int type() const { return _type; }
    void setType(int type) { _type = type; }
    float offset() const { return _offset; }
    void setOffset(float offset) { _offset = offset; }
    // 50, or 15 for the soft bands; always recomputed, so a set value does not last.
    float stripeWidth();
    void setStripeWidth(float width) { _stripeWidth = width; }
    float progressToAnimateTo() const { return _progressToAnimateTo; }
    const std::shared_ptr<VirtualTimer>& timer() const { return _timer; }
    const std::shared_ptr<VirtualTimer>& animationTimer() const { return _animationTimer; }
    const std::shared_ptr<UIImage>& gradientProgress() const { return _gradientProgress; }

    void drawRect(CGRect rect) override;

private:
    HDStripedProgressView() = default;
    void animationTick();
    void scrollTick();
    void drawProgressBackground(CGRect rect);
    void drawProgress(CGRect rect);
    void drawStripes(CGRect rect);
    void drawGradients(CGRect rect);
    void drawRightAlignedLabelInRect(CGRect rect);
    std::shared_ptr<UIImage> bandImage();

    std::optional<bool> _animate;
    std::shared_ptr<UIColor> _color;
    float _progress { 0 };
    std::optional<bool> _flat;
    std::optional<bool> _showText;
    std::optional<float> _borderRadius;
    int _type { 0 };
    float _offset { 0 };
    std::shared_ptr<VirtualTimer> _timer;
    float _stripeWidth { 0 };
    std::shared_ptr<UIImage> _gradientProgress;
    std::shared_ptr<VirtualTimer> _animationTimer;
    float _progressToAnimateTo { 0 };
    CGSize _stripeSize { 0, 0 };
};
