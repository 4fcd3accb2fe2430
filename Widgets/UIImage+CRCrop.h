// Rendering of the crop editor's result: the image turned by a transform about its centre on an
// opaque canvas of its own size and scale (corners turned out of it are lost), then a rectangle
// given in points cut out of that bitmap. Any thread; the image is immutable and the canvas local.
#pragma once

#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>

class UIImage;

// nullptr for an image of no size.
std::shared_ptr<UIImage> cr_rotatedImageWithtransform(const UIImage& image, const CGAffineTransform& transform);
// nullptr when the rectangle misses the image.
std::shared_ptr<UIImage> rotatedImageWithtransform(const UIImage& image, const CGAffineTransform& transform, CGRect rect);
