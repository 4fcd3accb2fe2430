// TRZoomView: shows a tapped picture full screen on black, zoomed up from where it sat, and puts
// it back on a tap. One zoom at a time: the origin rectangle is kept at file level, so a second
// showImageView before the first closes overwrites it. Main thread only.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <memory>

class UIImageView;
class UITapGestureRecognizer;

class TRZoomView final {
public:
    static void showImageView(const std::shared_ptr<UIImageView>& imageView);
    static void hideImage(UITapGestureRecognizer* recognizer);
    // The size a picture of `imageSize` is shown at (longest side at most 320 points).
    static CGSize zoomedSize(CGSize imageSize);

    TRZoomView() = delete;
};
