// Buttons that load their image, or their background image, for a control state from a URL. Each
// of the two slots holds one load; a new load cancels the slot's old one and sets the
// placeholder at once (nil clears the state's image). Buttons use no cache. Main thread only.
#pragma once

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"

#include <functional>
#include <memory>

class UIButton;
class UIImage;

using ULButtonSuccess = std::function<void(const std::optional<NSHTTPURLResponse>&, const std::shared_ptr<UIImage>&)>;
using ULButtonFailure = std::function<void(const Error&)>;

void setImageForState(const std::shared_ptr<UIButton>& button, unsigned state, const std::string& url, std::shared_ptr<UIImage> placeholderImage = nullptr);
void setImageForStateWithURLRequest(const std::shared_ptr<UIButton>& button, unsigned state, const NSURLRequest& request,
    std::shared_ptr<UIImage> placeholderImage, ULButtonSuccess success, ULButtonFailure failure);
void setBackgroundImageForState(const std::shared_ptr<UIButton>& button, unsigned state, const std::string& url, std::shared_ptr<UIImage> placeholderImage = nullptr);
void setBackgroundImageForStateWithURLRequest(const std::shared_ptr<UIButton>& button, unsigned state, const NSURLRequest& request,
    std::shared_ptr<UIImage> placeholderImage, ULButtonSuccess success, ULButtonFailure failure);
void cancelImageRequestOperation(const std::shared_ptr<UIButton>& button);
void cancelBackgroundImageRequestOperation(const std::shared_ptr<UIButton>& button);
std::shared_ptr<ULHTTPRequestOperation> ul_imageRequestOperation(const std::shared_ptr<UIButton>& button);
std::shared_ptr<ULHTTPRequestOperation> ul_backgroundImageRequestOperation(const std::shared_ptr<UIButton>& button);
