// Animated images from GIF data (WebP animations read the same way), named GIF resources, and
// scaling animated images.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>
#include <optional>
#include <string>

class CGImageSource;
class UIImage;

// One frame (or fewer) gives a still image; more give an animated image whose duration is the
// sum of the frame delays (count x 0.1 s when they add up to 0).
std::shared_ptr<UIImage> im_animatedGIFWithData(const std::optional<Data>& data);
// The frame's unclamped delay, else its delay, else 0.1; below 0.011 s it is 0.1.
float frameDurationAtIndex(size_t index, CGImageSource& source);
// "<name>@2x.gif" on a double-scale screen, then "<name>.gif", then the named image.
std::shared_ptr<UIImage> im_animatedGIFNamed(const std::string& name);
// Each frame scaled to fill `size` and cropped to it (centred on the overflowing axis).
std::shared_ptr<UIImage> im_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<UIImage>& image, CGSize size);
