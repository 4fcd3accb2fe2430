// Pictures of the application bundle by name ("grayArrow.png", or a name without extension for
// a PNG), read once and kept. Empty when the bundle has no such picture. Main thread only.
#pragma once

#include <memory>
#include <string>

class UIImage;

std::shared_ptr<UIImage> widgetImageNamed(const std::string& name);
