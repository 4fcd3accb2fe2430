// HDRadialProgressView: progress as a counter out of a total on a disc of equal slices, with a
// hole that makes it a ring and a centred percentage label. Its look comes from a theme. A total
// of 0 draws nothing and reads 0 percent. Every change of the counter or the total announces the
// new value to accessibility. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class HDRadialProgressLabel;
class HDRadialProgressTheme;

class HDRadialProgressView final : public UIView {
public:
    static std::shared_ptr<HDRadialProgressView> make(CGRect frame);
    static std::shared_ptr<HDRadialProgressView> initWithFrameAndTheme(CGRect frame, std::shared_ptr<HDRadialProgressTheme> theme);
    ~HDRadialProgressView() override;

    void awakeFromNib() override;
    void drawRect(CGRect rect) override;
    Value valueForKey(const std::string& key) const override;

    unsigned progressTotal() const { return _progressTotal; }
    void setProgressTotal(unsigned total);
    unsigned progressCounter() const { return _progressCounter; }
    void setProgressCounter(unsigned counter);
    bool clockwise() const { return _clockwise; }
    void setClockwise(bool clockwise) { _clockwise = clockwise; }
    unsigned startingSlice() const { return _startingSlice; }
    void setStartingSlice(unsigned slice) { _startingSlice = slice; }
    const std::shared_ptr<HDRadialProgressTheme>& theme() const { return _theme; }
    void setTheme(std::shared_ptr<HDRadialProgressTheme> theme);
    const std::shared_ptr<HDRadialProgressLabel>& label() const { return _label; }
    unsigned internalPadding() const { return _internalPadding; }
    void setInternalPadding(unsigned padding) { _internalPadding = padding; }

private:
    HDRadialProgressView() = default;
    void internalInitWithTheme(std::shared_ptr<HDRadialProgressTheme> theme);
    void notifyProgressChange();

    bool _clockwise { true };
    unsigned _progressTotal { 1 };
    unsigned _progressCounter { 0 };
    unsigned _startingSlice { 1 };
    std::shared_ptr<HDRadialProgressTheme> _theme;
    std::shared_ptr<HDRadialProgressLabel> _label;
    unsigned _internalPadding { 2 };
};
