// UIScreen: the device screen. Headless, its size is chosen by the test or run command (320x480
// or 320x568 points); the scale is 2 unless set. Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>

class UIScreen final : public Object {
public:
    static std::shared_ptr<UIScreen> mainScreen();

    CGRect bounds() const { return { { 0, 0 }, _size }; }
    CGFloat scale() const { return _scale; }
    // The bounds less the 20-point status bar.
    CGRect applicationFrame() const { return { { 0, 20 }, { _size.width, _size.height - 20 } }; }

    // For tests and the run command.
    void setSize(CGSize size) { _size = size; }
    void setScale(CGFloat scale);

private:
    UIScreen() = default;
    CGSize _size { 320, 568 };
    CGFloat _scale { 2 };
};
