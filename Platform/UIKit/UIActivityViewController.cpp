/*
 * Builds a share sheet around the given items and ends it at most once, asking for its dismissal
 * before the completion handler hears the outcome.
 */
#include "Platform/UIKit/UIActivityViewController.h"

std::shared_ptr<UIActivityViewController> UIActivityViewController::initWithActivityItems(std::vector<UIActivityItem> items)
{
    auto controller = std::shared_ptr<UIActivityViewController>(new UIActivityViewController());
    controller->initWithNibName("");
    controller->_activityItems = std::move(items);
    return controller;
}

void UIActivityViewController::finish(bool completed)
{
    if (_finished)
        return;
    _finished = true;
    // The dismissal may drop the last owner, so self and the copied handler stay alive to the end.
    auto self = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
    auto handler = _completionHandler;
    if (auto presenting = presentingViewController())
        presenting->dismissViewControllerAnimated(true);
    if (handler)
        handler("", completed);
}
