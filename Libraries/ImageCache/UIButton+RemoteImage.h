// Remote images for buttons through the shared image manager: the image or the background image
// of a control state. A button keeps one request for all of them, so any new request (or an
// explicit cancel) stops the running one, whatever its kind and state. Answers are applied on
// the main thread and only while the button still exists. Call on the main thread.
#pragma once

#include "Libraries/ImageCache/UIImageView+RemoteImage.h"

class UIButton;

// The placeholder is shown at once; an empty URL loads nothing and never calls `completed`.
void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder = nullptr,
    uint32_t options = 0, IMImageViewCompletedBlock completed = nullptr);
void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, IMImageViewCompletedBlock completed);
void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder,
    IMImageViewCompletedBlock completed);
void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder = nullptr,
    uint32_t options = 0, IMImageViewCompletedBlock completed = nullptr);
void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, IMImageViewCompletedBlock completed);
void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder,
    IMImageViewCompletedBlock completed);
void im_cancelCurrentImageLoad(UIButton& button);
