// UIImage(Utility): an image redrawn at an exact size.
#pragma once

#include "Platform/Graphics/UIImage.h"

#include <memory>

// A new image of exactly `size` points at scale 1.0, the whole image stretched into it (the
// aspect ratio is not kept). Null when no image is given or the size is empty.
std::shared_ptr<UIImage> imageWithImage(const std::shared_ptr<UIImage>& image, CGSize size);
