/*
 * Both public functions pass a start method and a stop method to one shared template. It first
 * brings the view into line with the operation's present state, then observes the start and finish
 * notifications of that one operation. The observers keep only a weak reference to the view and
 * move to the main queue before they touch it.
 */
#include "Libraries/URLLoading/UIActivityIndicatorView+ULNetworking.h"

#include "Libraries/URLLoading/ULURLConnectionOperation.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIRefreshControl.h"

namespace {

template <typename View>
void bind(const std::shared_ptr<View>& view, const std::shared_ptr<ULURLConnectionOperation>& operation, void (View::*on)(), void (View::*off)())
{
    auto center = NSNotificationCenter::defaultCenter();
    // Removal names no operation, so it drops bindings to whichever one the view followed before.
    // It comes before the early return, which is why a null operation simply unbinds.
    center->removeObserver(view.get(), ULNetworkingOperationDidStartNotification);
    center->removeObserver(view.get(), ULNetworkingOperationDidFinishNotification);
    if (!operation || operation->isFinished())
        return;
    // An operation already running may have posted its start notification, so the present state is
    // applied by hand.
    if (operation->isExecuting())
        (view.get()->*on)();
    else
        (view.get()->*off)();
    std::weak_ptr<View> weak = view;
    auto later = [weak](void (View::*call)()) {
        return [weak, call](const NSNotification&) {
            // The view is locked only when the main-queue block runs, so one released meanwhile is
            // skipped.
            DispatchQueue::main()->async([weak, call] {
                if (auto view = weak.lock())
                    (view.get()->*call)();
            });
        };
    };
    center->addObserver(view, later(on), ULNetworkingOperationDidStartNotification, operation);
    center->addObserver(view, later(off), ULNetworkingOperationDidFinishNotification, operation);
}

} // namespace

void setAnimatingWithStateOfOperation(const std::shared_ptr<UIActivityIndicatorView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation)
{
    bind(view, operation, &UIActivityIndicatorView::startAnimating, &UIActivityIndicatorView::stopAnimating);
}

void setRefreshingWithStateOfOperation(const std::shared_ptr<UIRefreshControl>& control, const std::shared_ptr<ULURLConnectionOperation>& operation)
{
    bind(control, operation, &UIRefreshControl::beginRefreshing, &UIRefreshControl::endRefreshing);
}
