/*
 * Turns an image on a canvas of its own size, then cuts a rectangle from the resulting bitmap. The
 * cut takes its input either from the drawing function or, when drawing would change nothing,
 * straight from the source bitmap. A null from either step ends the work with nullptr.
 */
#include "Widgets/UIImage+CRCrop.h"

#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

std::shared_ptr<UIImage> cr_rotatedImageWithtransform(const UIImage& image, const CGAffineTransform& transform)
{
    CGSize size = image.size();
    if (size.width <= 0 || size.height <= 0)
        return nullptr;
    auto context = CGContext::makeImageContext(size, true, image.scale());
    if (!context)
        return nullptr;
    // Drawn points meet these steps in reverse: for a 100 × 60 image the centre (50, 30) goes to
    // the origin, is transformed there, then moves back, so a rotation leaves it in place.
    context->translateCTM(size.width / 2, size.height / 2);
    context->concatCTM(transform);
    context->translateCTM(-size.width / 2, -size.height / 2);
    image.drawInRect(*context, { { 0, 0 }, size });
    return UIImage::imageWithCGImage(context->makeImage(), image.scale(), UIImageOrientationUp);
}

std::shared_ptr<UIImage> rotatedImageWithtransform(const UIImage& image, const CGAffineTransform& transform, CGRect rect)
{
    // An upright opaque picture that is not turned draws onto the opaque canvas as exactly its own
    // pixels: cut them from it directly.
    auto& bitmap = image.CGImage();
    std::shared_ptr<UIImage> rotated;
    if (bitmap && !bitmap->hasAlpha() && image.imageOrientation() == UIImageOrientationUp && CGAffineTransformIsIdentity(transform)
        && image.images().empty())
        rotated = UIImage::imageWithCGImage(bitmap, image.scale(), UIImageOrientationUp);
    else
        rotated = cr_rotatedImageWithtransform(image, transform);
    if (!rotated)
        return nullptr;
    CGFloat scale = rotated->scale();
    // The bitmap is cut in pixels: at scale 2, x 10 and width 50 become 20 and 100.
    CGRect pixels = { { rect.origin.x * scale, rect.origin.y * scale }, { rect.size.width * scale, rect.size.height * scale } };
    auto cut = rotated->CGImage()->createWithImageInRect(pixels);
    if (!cut)
        return nullptr;
    return UIImage::imageWithCGImage(cut, image.scale(), rotated->imageOrientation());
}
