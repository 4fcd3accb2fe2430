// UIActivityIndicatorView: a spinner of the platform's sizes (large white 37x37, white and gray
// 20x20) that shows while animating, or always when it does not hide when stopped. On screen its
// bright spoke goes round once a second, a spoke at a time, from when it started; snapshots show
// it at its start.
#pragma once

#include "Platform/UIKit/UIView.h"

enum UIActivityIndicatorViewStyle { UIActivityIndicatorViewStyleWhiteLarge, UIActivityIndicatorViewStyleWhite, UIActivityIndicatorViewStyleGray };

class UIActivityIndicatorView final : public UIView {
public:
    static std::shared_ptr<UIActivityIndicatorView> make(UIActivityIndicatorViewStyle style);
    ~UIActivityIndicatorView() override;

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return _style; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return _animating; }
    bool hidesWhenStopped() const { return _hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);
    std::shared_ptr<UIColor> color() const { return _color; }
    void setColor(std::shared_ptr<UIColor> color) { _color = std::move(color); }

    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(CGRect rect) override;

private:
    UIActivityIndicatorView();
    UIActivityIndicatorViewStyle _style { UIActivityIndicatorViewStyleWhite };
    bool _animating { false };
    double _spinStart { 0 };
    bool _hidesWhenStopped { true };
    std::shared_ptr<UIColor> _color;
};
