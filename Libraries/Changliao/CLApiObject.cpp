/*
 * Fills a media message's thumbnail from an image, replacing it only when JPEG encoding succeeds.
 */
#include "Libraries/Changliao/CLApiObject.h"

#include "Platform/Graphics/UIImage.h"

void CLMediaMessage::setThumbImage(const std::shared_ptr<UIImage>& image)
{
    if (!image)
        return;
    auto jpeg = UIImageJPEGRepresentation(image, 0.6);
    if (jpeg)
        _thumbData = std::move(*jpeg);
}
