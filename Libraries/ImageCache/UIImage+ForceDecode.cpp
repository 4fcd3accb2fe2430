#include "Libraries/ImageCache/UIImage+ForceDecode.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIImage.h"

std::shared_ptr<UIImage> decodedImageWithImage(const std::shared_ptr<UIImage>& image)
{
    if (!image || !image->images().empty() || !image->CGImage())
        return image;
    const auto& bitmap = image->CGImage();
    // A bitmap already in one of the two drawing layouts needs no drawing: a row copy gives the
    // same fresh bitmap many times faster.
    if (bitmap->alphaInfo() == kCGImageAlphaPremultipliedFirst || bitmap->alphaInfo() == kCGImageAlphaNoneSkipFirst) {
        if (auto copy = bitmap->createWithImageInRect(CGRectMake(0, 0, double(bitmap->width()), double(bitmap->height()))))
            return UIImage::imageWithCGImage(copy, image->scale(), image->imageOrientation());
        return image;
    }
    // Device RGB has three components: an opaque bitmap keeps no alpha (first byte skipped),
    // any other layout becomes premultiplied alpha first.
    CGImageAlphaInfo alpha = bitmap->alphaInfo();
    if (alpha == kCGImageAlphaNone)
        alpha = kCGImageAlphaNoneSkipFirst;
    else if (alpha != kCGImageAlphaNoneSkipLast && alpha != kCGImageAlphaNoneSkipFirst)
        alpha = kCGImageAlphaPremultipliedFirst;
    auto context = CGContext::makeBitmap(bitmap->width(), bitmap->height(), alpha);
    if (!context)
        return image;
    context->drawImage(CGRectMake(0, 0, double(bitmap->width()), double(bitmap->height())), bitmap);
    auto decoded = context->makeImage();
    if (!decoded)
        return image;
    return UIImage::imageWithCGImage(decoded, image->scale(), image->imageOrientation());
}

std::shared_ptr<UIImage> decodedImageWithFreshImage(const std::shared_ptr<UIImage>& image)
{
    if (image && image->images().empty() && image->CGImage()) {
        auto alpha = image->CGImage()->alphaInfo();
        if (alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaNoneSkipFirst)
            return image;
    }
    return decodedImageWithImage(image);
}
