// The scale rule of the image pipeline: an image whose key names an "@2x." file gets scale 2,
// any other scale 1; animated images have each frame scaled.
#pragma once

#include <memory>
#include <string>

class UIImage;

std::shared_ptr<UIImage> IMScaledImageForKey(const std::string& key, const std::shared_ptr<UIImage>& image);
