/*
 * Keeps a stack of drawing contexts for each thread, whose top is the target of the drawing
 * helpers. Plain contexts and image contexts share the stack, and a flag on each entry decides
 * which closing call may remove it. The main screen's scale is the one value shared by all
 * threads, so it is atomic.
 */
#include "Platform/Graphics/UIGraphics.h"

#include "Platform/Graphics/UIImage.h"

#include <atomic>
#include <vector>

namespace {

struct Entry {
    std::shared_ptr<CGContext> context;
    bool imageContext;
};

std::vector<Entry>& stack()
{
    static thread_local std::vector<Entry> entries;
    return entries;
}

std::atomic<double> mainScreenScale { 2.0 };

}

std::shared_ptr<CGContext> UIGraphicsGetCurrentContext()
{
    auto& s = stack();
    return s.empty() ? nullptr : s.back().context;
}

void UIGraphicsPushContext(std::shared_ptr<CGContext> context) { stack().push_back({ std::move(context), false }); }

void UIGraphicsPopContext()
{
    auto& s = stack();
    // An image context on top stays where it is; only UIGraphicsEndImageContext removes it.
    if (!s.empty() && !s.back().imageContext)
        s.pop_back();
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale)
{
    if (scale <= 0)
        scale = UIGraphicsMainScreenScale();
    // A failed context is still an entry, so Begin and End stay balanced.
    stack().push_back({ CGContext::makeImageContext(size, opaque, scale), true });
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext()
{
    // The stack is left unchanged, so this must be called before UIGraphicsEndImageContext.
    auto& s = stack();
    if (s.empty() || !s.back().imageContext || !s.back().context)
        return nullptr;
    auto& context = s.back().context;
    return UIImage::imageWithCGImage(context->makeImage(), context->scale(), UIImageOrientationUp);
}

void UIGraphicsEndImageContext()
{
    auto& s = stack();
    // Searches down from the top. With plain A, image B and plain C stacked, B is at index 1, so B
    // and C go and A is current again. Without an image context nothing changes.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i].imageContext) {
            s.resize(i);
            return;
        }
    }
}

CGFloat UIGraphicsMainScreenScale() { return mainScreenScale.load(); }
void UIGraphicsSetMainScreenScale(CGFloat scale)
{
    if (scale > 0)
        mainScreenScale.store(scale);
}

void UIRectFill(CGRect rect)
{
    if (auto c = UIGraphicsGetCurrentContext())
        c->fillRect(rect);
}

void UIRectFrame(CGRect rect)
{
    if (auto c = UIGraphicsGetCurrentContext()) {
        // A one-unit frame inside the rectangle, as the platform draws it.
        c->strokeRect(CGRectInset(rect, 0.5, 0.5));
    }
}
