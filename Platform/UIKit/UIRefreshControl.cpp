/*
 * Builds the control with a fixed 320 by 60 frame, not yet refreshing.
 */
#include "Platform/UIKit/UIRefreshControl.h"

std::shared_ptr<UIRefreshControl> UIRefreshControl::make()
{
    auto control = std::shared_ptr<UIRefreshControl>(new UIRefreshControl());
    control->initWithFrame(CGRectMake(0, 0, 320, 60));
    return control;
}
