/*
 * Rebuilds an image at the scale its key implies, passing the same key down to each animated
 * frame.
 */
#include "Libraries/ImageCache/IMImageScale.h"

#include "Platform/Graphics/UIImage.h"

std::shared_ptr<UIImage> IMScaledImageForKey(const std::string& key, const std::shared_ptr<UIImage>& image)
{
    if (!image)
        return nullptr;
    if (!image->images().empty()) {
        std::vector<std::shared_ptr<UIImage>> frames;
        frames.reserve(image->images().size());
        for (const auto& frame : image->images())
            frames.push_back(IMScaledImageForKey(key, frame));
        return UIImage::animatedImageWithImages(frames, image->duration());
    }
    double scale = 1.0;
    // "name@2x.png": the marker sits within the five characters that start eight from the end.
    if (key.size() >= 8 && key.substr(key.size() - 8, 5).find("@2x.") != std::string::npos)
        scale = 2.0;
    return UIImage::imageWithCGImage(image->CGImage(), scale, image->imageOrientation());
}
