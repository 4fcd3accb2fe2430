// Forced decoding: draws an image into a fresh bitmap of its pixel size, so that showing it
// later costs no decoding. Animated images come back unchanged; an image that cannot be drawn
// comes back as given.
#pragma once

#include <memory>

class UIImage;

std::shared_ptr<UIImage> decodedImageWithImage(const std::shared_ptr<UIImage>& image);
