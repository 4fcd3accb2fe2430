/*
 * Keeps the progress within 0 to 1 and redraws on a change, painting the grey track first and the
 * blue part over it.
 */
#include "Platform/UIKit/UIProgressView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"

#include <algorithm>

std::shared_ptr<UIProgressView> UIProgressView::make(CGRect frame)
{
    auto view = std::shared_ptr<UIProgressView>(new UIProgressView());
    view->initWithFrame(frame);
    view->setOpaque(false);
    return view;
}

void UIProgressView::setProgress(float progress, bool animated)
{
    _progress = std::clamp(progress, 0.0f, 1.0f);
    _lastChangeAnimated = animated;
    setNeedsDisplay();
}

void UIProgressView::drawRect(CGRect rect)
{
    UIColor::colorWithWhite(0.85, 1)->setFill();
    UIRectFill(rect);
    UIColor::colorWithRed(0, 0.48, 1, 1)->setFill();
    // In a rect 200 points wide, progress 0.25 gives a blue part 50 wide.
    UIRectFill(CGRectMake(rect.origin.x, rect.origin.y, rect.size.width * _progress, rect.size.height));
}
