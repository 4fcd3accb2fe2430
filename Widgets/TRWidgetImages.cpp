#include "Widgets/TRWidgetImages.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Graphics/UIImage.h"

#include <map>

std::shared_ptr<UIImage> TRWidgetImageNamed(const std::string& name)
{
    static std::map<std::string, std::shared_ptr<UIImage>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    std::string base = name;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
        base.resize(base.size() - 4);
    auto bundle = NSBundle::mainBundle();
    std::shared_ptr<UIImage> image;
    for (auto [suffix, scale] : { std::pair<const char*, CGFloat> { "@2x", 2 }, { "", 1 } }) {
        auto path = bundle->pathForResource(base + suffix, "png");
        if (!path)
            continue;
        if (auto file = UIImage::imageWithContentsOfFile(*path)) {
            image = UIImage::imageWithCGImage(file->CGImage(), scale, file->imageOrientation());
            break;
        }
    }
    if (image)
        cache[name] = image;
    return image;
}
