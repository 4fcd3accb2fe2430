// Format-aware decoding: GIF and WebP data with several frames become animated images, anything
// else is decoded as a still image. Nothing when the data cannot be decoded.
#pragma once

#include "Platform/Foundation/Data.h"

#include <memory>

class UIImage;

std::shared_ptr<UIImage> im_imageWithData(const Data& data);
