/*
 * Finds a bundle picture by name, preferring the @2x file, and keeps it in a map that lives as
 * long as the process. Only successful loads are stored, so a missing name is searched for again
 * on each call.
 */
#include "Widgets/WidgetImages.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIImage.h"

#include <map>

std::shared_ptr<UIImage> widgetImageNamed(const std::string& name)
{
    static auto* cache = new std::map<std::string, std::shared_ptr<UIImage>>();
    if (auto found = cache->find(name); found != cache->end())
        return found->second;
    std::string base = name, type = "png";
    // Splits at the last dot: "a.b.png" gives base "a.b" and type "png".
    if (auto dot = name.rfind('.'); dot != std::string::npos) {
        base = name.substr(0, dot);
        type = name.substr(dot + 1);
    }
    std::shared_ptr<UIImage> image;
    auto bundle = NSBundle::mainBundle();
    // The 2x picture first, as the screen's scale is 2.
    if (auto path = bundle->pathForResource(base + "@2x", type, "Images")) {
        if ((image = UIImage::imageWithContentsOfFile(*path)))
            image = UIImage::imageWithCGImage(image->CGImage(), 2);
    } else if (auto path = bundle->pathForResource(base, type, "Images")) {
        image = UIImage::imageWithContentsOfFile(*path);
    }
    if (image)
        (*cache)[name] = image;
    return image;
}
