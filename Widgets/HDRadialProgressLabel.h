// HDRadialProgressLabel: the percentage inside a radial progress view's hole. Before drawing it
// shrinks its font a point at a time until the point size is at most half its width; it follows
// the view's theme thickness ("theme", then the current theme's "thickness").
#pragma once

#include "Platform/UIKit/UILabel.h"

class HDRadialProgressTheme;
class HDRadialProgressView;

class HDRadialProgressLabel final : public UILabel {
public:
    static std::shared_ptr<HDRadialProgressLabel> initWithFrameAndTheme(CGRect frame, const std::shared_ptr<HDRadialProgressTheme>& theme);

    // Follows the view's theme and the theme's thickness from now on.
    void observe(const std::shared_ptr<HDRadialProgressView>& view);
    void stopObserving();
    void drawRect(CGRect rect) override;

    float pointSizeToWidthFactor() const { return _pointSizeToWidthFactor; }
    void setPointSizeToWidthFactor(float factor) { _pointSizeToWidthFactor = factor; }
    bool adjustFontSizeToFitBounds() const { return _adjustFontSizeToFitBounds; }
    void setAdjustFontSizeToFitBounds(bool adjust) { _adjustFontSizeToFitBounds = adjust; }
    CGRect originalFrame() const { return _originalFrame; }
    void setOriginalFrame(CGRect frame) { _originalFrame = frame; }

private:
    HDRadialProgressLabel() = default;
    void thicknessChanged();
    void watchTheme();

    bool _adjustFontSizeToFitBounds { true };
    float _pointSizeToWidthFactor { 0.5f };
    CGRect _originalFrame { CGRectZero };
    std::weak_ptr<HDRadialProgressView> _view;
    std::weak_ptr<HDRadialProgressTheme> _watchedTheme;
};
