#include "Libraries/ImageCache/UIImage+MultiFormat.h"

#include "Libraries/ImageCache/NSData+ImageContentType.h"
#include "Libraries/ImageCache/UIImage+GIF.h"
#include "Platform/Graphics/UIImage.h"

std::shared_ptr<UIImage> im_imageWithData(const Data& data)
{
    auto type = contentTypeForImageData(data);
    // Both carry frames with delays; the frame reader handles either.
    if (type == "image/gif" || type == "image/webp")
        return im_animatedGIFWithData(data);
    return UIImage::imageWithData(data);
}
