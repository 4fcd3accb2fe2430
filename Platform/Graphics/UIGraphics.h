// The UI kit's current-context stack and image contexts. The stack is per thread, as the
// platform's is: a context pushed on one thread is current only there.
#pragma once

#include "Platform/Graphics/CGContext.h"

#include <memory>

class UIImage;

std::shared_ptr<CGContext> UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(std::shared_ptr<CGContext> context);
void UIGraphicsPopContext();

// Opens an image context of `size` points and pushes it: y down, `scale` pixels per point (0 means
// the main screen's scale), no alpha channel when opaque. A zero or absurd size pushes nothing
// and the next UIGraphicsGetImageFromCurrentImageContext gives nullptr.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
inline void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }
// An image of the current image context's pixels at its scale; nullptr when the current context
// is not an image context.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Pops the image context opened last (and any context pushed above it).
void UIGraphicsEndImageContext();

// The scale of the main screen, for scale 0 above and for images at the screen's scale. The UI
// kit's screen sets it; 2 until then.
CGFloat UIGraphicsMainScreenScale();
void UIGraphicsSetMainScreenScale(CGFloat scale);

// Fills or strokes on the current context (the UI kit's rectangle helpers).
void UIRectFill(CGRect rect);
void UIRectFrame(CGRect rect);
