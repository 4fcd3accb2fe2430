// Forced decoding: draws an image into a fresh bitmap of its pixel size, so that showing it
// later costs no decoding. Animated images come back unchanged; an image that cannot be drawn
// comes back as given.
#pragma once

#include <memory>

class UIImage;

std::shared_ptr<UIImage> decodedImageWithImage(const std::shared_ptr<UIImage>& image);

// The same for a picture the caller has just decoded and holds alone (a download's or a cache
// file's): its bitmap is already a fresh one in a drawing layout, all a forced decode would make
// of it is a row-for-row copy, so it is answered as it is. Anything else goes to
// decodedImageWithImage.
std::shared_ptr<UIImage> decodedImageWithFreshImage(const std::shared_ptr<UIImage>& image);
