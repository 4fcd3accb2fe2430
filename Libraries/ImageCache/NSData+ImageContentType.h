// The MIME type of encoded image bytes, told from their first bytes.
#pragma once

#include "Platform/Foundation/Data.h"

#include <optional>
#include <string>

// "image/jpeg", "image/png", "image/gif", "image/tiff" or "image/webp"; nothing for other or
// empty data.
std::optional<std::string> contentTypeForImageData(const Data& data);
