// Pictures of the widgets by name from the main bundle (Resources/): "name" finds "name.png",
// preferring "name@2x.png" at scale 2; a name may carry its ".png" and a bundle folder
// ("CRCropEditor.bundle/CRCropEditorBorder"). Loaded pictures are kept for the process. nullptr
// when the bundle has no such picture. Main thread only.
#pragma once

#include <memory>
#include <string>

class UIImage;

std::shared_ptr<UIImage> TRWidgetImageNamed(const std::string& name);
