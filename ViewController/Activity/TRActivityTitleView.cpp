/*
 * Builds the title view: make() wraps the protected constructor in a shared pointer and then
 * applies the frame.
 */
#include "ViewController/Activity/TRActivityTitleView.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(TRActivityTitleView, UIView);

std::shared_ptr<TRActivityTitleView> TRActivityTitleView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRActivityTitleView>(new TRActivityTitleView());
    view->initWithFrame(frame);
    return view;
}
