/*
 * Scales an image by drawing it into a temporary bitmap context.
 */
#include "Shell/UIImage+Utility.h"

#include "Platform/Graphics/UIGraphics.h"

std::shared_ptr<UIImage> imageWithImage(const std::shared_ptr<UIImage>& image, CGSize size)
{
    if (!image || size.width <= 0 || size.height <= 0)
        return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
    image->drawInRect(CGRectMake(0, 0, size.width, size.height));
    // Read before the context ends, because ending it discards the bitmap.
    auto scaled = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return scaled;
}
