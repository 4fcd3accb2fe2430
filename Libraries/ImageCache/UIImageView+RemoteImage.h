// Remote images for image views through the shared image manager. Each view keeps its current
// request: a new request or an explicit cancel stops the old one, whose answer is then never
// shown. Answers are applied on the main thread and only while the view still exists. Partial
// images of a progressive download are shown but not reported. Call on the main thread.
#pragma once

#include "Libraries/ImageCache/IMImageManager.h"

#include <memory>
#include <string>
#include <vector>

class UIImage;
class UIImageView;

using IMImageViewCompletedBlock = std::function<void(std::shared_ptr<UIImage> image, std::optional<Error> error, IMImageCacheSource source)>;

// The placeholder is shown at once; an empty URL loads nothing and never calls `completed`.
void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder,
    uint32_t options, IMDownloaderProgressBlock progress, IMImageViewCompletedBlock completed);
void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder = nullptr, uint32_t options = 0);
void im_setImageWithURL(UIImageView& view, const std::string& url, IMImageViewCompletedBlock completed);
void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, IMImageViewCompletedBlock completed);
void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, uint32_t options,
    IMImageViewCompletedBlock completed);
void im_cancelCurrentImageLoad(UIImageView& view);

// Appends each URL's picture to the view's animation images as its download finishes (so in
// finish order; failed URLs add nothing), restarting the animation each time.
void im_setAnimationImagesWithURLs(UIImageView& view, const std::vector<std::string>& urls);
void im_cancelCurrentArrayLoad(UIImageView& view);
