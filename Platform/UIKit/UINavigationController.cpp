/*
 * Keeps a stack of view controllers and shows the view of the top one beneath a navigation bar,
 * with an optional toolbar. Push, pop and setViewControllers first change _stack and then, when
 * the top changes, call show, which sends the appearance callbacks, swaps the views and starts the
 * slide if animated. setNeedsBarUpdate refills the bars from the stack, and layoutTop sets the
 * frames of the bars and the top view.
 */
#include "Platform/UIKit/UINavigationController.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIStandInView.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UIToolbar.h"

#include <algorithm>

static constexpr double kTransitionDuration = 0.35;

class UIImage;
static void slide(UINavigationController& nav, const std::shared_ptr<UIView>& coming, const std::shared_ptr<UIView>& leaving,
    const std::shared_ptr<UIImage>& oldBar, bool pop);

std::shared_ptr<UINavigationController> UINavigationController::make()
{
    auto nav = std::shared_ptr<UINavigationController>(new UINavigationController());
    nav->initWithNibName("");
    return nav;
}

std::shared_ptr<UINavigationController> UINavigationController::withRootViewController(
    const std::shared_ptr<UIViewController>& root)
{
    auto nav = make();
    if (root)
        nav->setViewControllers({ root });
    return nav;
}

void UINavigationController::loadView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setBackgroundColor(UIColor::whiteColor());
    setView(view);
    view->addSubview(navigationBar());
    if (auto top = topViewController())
        view->insertSubviewAtIndex(top->view(), 0);
    // With the view in place, this also asks for the layout that earlier calls had to skip.
    setNeedsBarUpdate();
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar()
{
    if (!_navigationBar) {
        _navigationBar
            = UINavigationBar::make(CGRectMake(0, 20, UIScreen::mainScreen()->bounds().size.width, 44));
        // The controller owns the bar and the bar owns this closure, so a strong reference here
        // would form a cycle and neither would be freed.
        std::weak_ptr<UINavigationController> weak
            = std::static_pointer_cast<UINavigationController>(sharedController());
        _navigationBar->setBackAction([weak] {
            if (auto nav = weak.lock())
                nav->popViewControllerAnimated(true);
        });
    }
    return _navigationBar;
}

std::shared_ptr<UIToolbar> UINavigationController::toolbar()
{
    if (!_toolbar) {
        _toolbar = UIToolbar::make();
        _toolbar->setHidden(_toolbarHidden);
        if (isViewLoaded())
            view()->addSubview(_toolbar);
    }
    return _toolbar;
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool)
{
    _navigationBarHidden = hidden;
    navigationBar()->setHidden(hidden);
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void UINavigationController::setToolbarHidden(bool hidden, bool)
{
    _toolbarHidden = hidden;
    // Goes through the accessor, so the first call creates the toolbar even when it is to be
    // hidden.
    toolbar()->setHidden(hidden);
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void UINavigationController::setNeedsBarUpdate()
{
    // The order from root to top matters: the bar takes the last item as the top one and the one
    // before it as the back item.
    std::vector<std::shared_ptr<UINavigationItem>> items;
    for (auto& c : _stack)
        items.push_back(c->navigationItem());
    navigationBar()->setItems(items);
    // Reads the member and not the accessor, so that an update does not create a toolbar nobody
    // asked for.
    if (_toolbar && topViewController())
        _toolbar->setItems(topViewController()->toolbarItems());
    if (isViewLoaded())
        view()->setNeedsLayout();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const
{
    auto top = topViewController();
    if (top && top->presentedViewController())
        return top->presentedViewController();
    return top;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const
{
    // Covered controllers further down the stack are left out, as their views are not shown.
    if (auto top = topViewController())
        return { top };
    return {};
}

void UINavigationController::layoutTop()
{
    auto top = topViewController();
    if (!top || !isViewLoaded())
        return;
    CGRect b = view()->bounds();
    bool barShown = !_navigationBarHidden;
    // The bar's lower edge: 64 is the 20-point offset plus the bar's 44. With the bar hidden, only
    // a visible status bar counts.
    CGFloat barBottom = barShown ? 64 : (UIApplication::sharedApplication()->isStatusBarHidden() ? 0 : 20);
    navigationBar()->setFrame(CGRectMake(0, 20, b.size.width, 44));
    bool toolbarShown = _toolbar && !_toolbarHidden;
    if (_toolbar)
        _toolbar->setFrame(CGRectMake(0, b.size.height - 44, b.size.width, 44));
    // The top view runs under the bar only if its controller asks for the top edge and the bar is
    // translucent; otherwise it starts below the bar.
    bool extends = (top->edgesForExtendedLayout() & UIRectEdgeTop) && navigationBar()->isTranslucent();
    CGRect frame = b;
    // In a view 480 high the frame then starts at 64 and is 416 high; a visible toolbar takes it
    // down to 372 unless the controller extends to the bottom edge.
    if (!extends && barShown) {
        frame.origin.y = 64;
        frame.size.height -= 64;
    }
    if (toolbarShown && !(top->edgesForExtendedLayout() & UIRectEdgeBottom))
        frame.size.height -= 44;
    top->view()->setFrame(frame);
    // A scroll view that starts under the bar is inset so its content starts below it.
    if (extends && top->automaticallyAdjustsScrollViewInsets()) {
        // Only the top view itself or its first subview is looked at; a scroll view placed later
        // or deeper keeps its insets.
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(top->view());
        if (!scroll && !top->view()->subviews().empty())
            scroll = std::dynamic_pointer_cast<UIScrollView>(top->view()->subviews().front());
        if (scroll) {
            UIEdgeInsets insets = scroll->contentInset();
            // Layout can run many times, so nothing is touched once the inset is right, and the
            // user's scroll position stays.
            if (insets.top != barBottom) {
                CGFloat delta = barBottom - insets.top;
                insets.top = barBottom;
                scroll->setContentInset(insets);
                scroll->setScrollIndicatorInsets(insets);
                CGPoint offset = scroll->contentOffset();
                // The right side works out to minus the old inset, so this asks whether the
                // content was resting at its top or pulled beyond it. Going from 0 to 64, an
                // offset of 0 passes the test (-64 + 64 = 0) and becomes -64, while an offset of
                // 100 stays where the user scrolled.
                if (offset.y <= -insets.top + delta)
                    scroll->setContentOffset({ offset.x, -insets.top });
            }
        }
    }
    // Views inserted since the last layout must not cover the bar.
    view()->bringSubviewToFront(navigationBar().get());
}

void UINavigationController::viewDidLayoutSubviews()
{
    // Layout requests made through setNeedsLayout elsewhere in this class take effect here.
    layoutTop();
}

// Expects _stack to be in its new state already, because an outgoing controller missing from it is
// what marks a pop. After a push the old top is still in the stack. Replacing the stack without
// its old top therefore slides like a pop too.
void UINavigationController::show(const std::shared_ptr<UIViewController>& incoming,
    const std::vector<std::shared_ptr<UIViewController>>& outgoing, bool animated)
{
    bool visible = isViewLoaded() && isAppearingOrAppeared();
    // Without a loaded view there is nothing to swap; loadView later picks up whatever is on top
    // by then.
    if (!isViewLoaded()) {
        setNeedsBarUpdate();
        return;
    }
    // Holds the container through the callbacks below, which may drop the last other reference to
    // it.
    auto keep = sharedController();
    if (visible) {
        for (auto& c : outgoing)
            c->beginAppearance(false, animated);
        if (incoming)
            incoming->beginAppearance(true, animated);
    }
    // What the screen shows of the slide: the view leaving, and the bar's old items.
    bool pop = std::any_of(outgoing.begin(), outgoing.end(),
        [this](auto& c) { return std::find(_stack.begin(), _stack.end(), c) == _stack.end(); });
    // Only a view that still sits directly in this container can slide out; it has to be found
    // before the removal below.
    std::shared_ptr<UIView> leaving;
    for (auto& c : outgoing)
        if (c->isViewLoaded() && c != incoming && c->view()->superview() == view())
            leaving = c->view();
    auto bar = navigationBar();
    std::shared_ptr<UIImage> oldBar;
    // The picture must be taken before setNeedsBarUpdate replaces the old items. It is needed only
    // when the bar can be seen and the change is animated.
    if (animated && visible && !_navigationBarHidden && bar->superview() == view() && bar->window())
        oldBar = bar->snapshotImage();
    for (auto& c : outgoing)
        if (c->isViewLoaded() && c != incoming)
            c->view()->removeFromSuperview();
    if (incoming) {
        view()->insertSubviewBelowSubview(incoming->view(), navigationBar().get());
        layoutTop();
    }
    setNeedsBarUpdate();
    if (auto tab = tabBarController(); tab && tab->isViewLoaded())
        tab->view()->setNeedsLayout();
    // Laid out at once, because slide reads the incoming view's centre as the place where the
    // movement ends.
    view()->layoutIfNeeded();
    if (!visible) {
        // The stack changed while hidden or leaving (a modal sliding over it): a controller still
        // on its way out ends there now, since the cascade at the end reaches only the new top.
        for (auto& c : outgoing)
            if (c != incoming && !c->isAppearingOrAppeared())
                c->endAppearanceInProgress(animated);
        return;
    }
    // The closure may run after the slide, so it holds the container weakly and a pending slide
    // does not keep it alive; the controllers it has to finish are held strongly.
    std::weak_ptr<UINavigationController> weak = std::static_pointer_cast<UINavigationController>(keep);
    auto finish = [weak, outgoing, incoming, animated] {
        // What is shown decides, not what was shown when the slide began: a controller popped,
        // covered or on a tab switched away since ends where it is now, and gets no did-appear.
        for (auto& c : outgoing)
            c->endAppearanceInProgress(animated);
        auto nav = weak.lock();
        // While the container itself is still appearing, its own end reaches the top.
        if (incoming
            && !(nav && incoming == nav->topViewController() && !nav->isAppeared()
                && nav->isAppearingOrAppeared()))
            incoming->endAppearanceInProgress(animated);
    };
    // Without a slide the appearance ends within this same call.
    if (!animated) {
        finish();
        return;
    }
    slide(*this, incoming ? incoming->view() : nullptr, leaving, oldBar, pop);
    // Touches wait for the slide, as on a phone: a second tap cannot act on what slides away.
    UIApplication::sharedApplication()->beginIgnoringInteractionEvents();
    // Ending the block on touches sits in the same callback as finish, so each begin gets its end,
    // and touches return only after the appearance callbacks are done.
    UIView::runAfterAnimation(kTransitionDuration, [finish] {
        finish();
        UIApplication::sharedApplication()->endIgnoringInteractionEvents();
    });
}

static void slide(UINavigationController& nav, const std::shared_ptr<UIView>& coming, const std::shared_ptr<UIView>& leaving,
    const std::shared_ptr<UIImage>& oldBar, bool pop)
{
    auto view = [&nav] { return nav.view(); };
    auto navigationBar = [&nav] { return nav.navigationBar(); };
    // A push slides the new view in from the right over the old one, which moves a third of the
    // way left; a pop slides the old one out to the right over the one coming back. The bar's
    // old items fade into the new ones.
    CGFloat width = view()->bounds().size.width;
    std::shared_ptr<UIView> standIn;
    if (leaving && !leaving->superview())
        standIn = UIStandInView::standIn(leaving, view(), pop && coming ? coming.get() : nullptr, kTransitionDuration);
    if (oldBar) {
        auto bar = navigationBar();
        // Inside the bar, over its new items (the container brings the bar to the front when it lays out).
        auto picture = UIStandInView::standInPicture(oldBar, bar->bounds(), bar,
            bar->subviews().empty() ? nullptr : bar->subviews().back().get(), kTransitionDuration);
        UIView::animateWithDuration(kTransitionDuration, [&] { picture->setAlpha(0); });
    }
    // Both centres are read before anything moves, since the end positions are worked out from
    // them.
    CGPoint comingCenter = coming ? coming->center() : CGPointZero;
    CGPoint leavingCenter = standIn ? standIn->center() : CGPointZero;
    // Put at its starting point without animation, so that the block below has a distance to
    // cover. At a width of 320, a push starts 320 to the right and a pop about 107 to the left.
    if (coming)
        UIView::performWithoutAnimation([&] { coming->setCenter({ comingCenter.x + (pop ? -width / 3 : width), comingCenter.y }); });
    UIView::animateWithDuration(kTransitionDuration, [&] {
        if (coming)
            coming->setCenter(comingCenter);
        // The opposite of the coming view: out by the full width on a pop, back by a third on a
        // push.
        if (standIn)
            standIn->setCenter({ leavingCenter.x + (pop ? width : -width / 3), leavingCenter.y });
    });
}

void UINavigationController::pushViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated)
{
    // Null, or a controller already in the stack, is ignored, so a push cannot add the same one
    // twice.
    if (!controller || std::find(_stack.begin(), _stack.end(), controller) != _stack.end())
        return;
    auto previous = topViewController();
    // Made a child before show, so that the parent is set when the appearance callbacks run.
    addChildViewController(controller);
    _stack.push_back(controller);
    show(controller, previous ? std::vector { previous } : std::vector<std::shared_ptr<UIViewController>> {},
        animated);
    // In an animated push this comes once the slide has started and not when it ends.
    controller->didMoveToParentViewController(this);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated)
{
    // The root controller cannot be popped.
    if (_stack.size() < 2)
        return nullptr;
    auto popped = _stack.back();
    _stack.pop_back();
    // The popped controller stays a child until show returns, so its disappearance starts while it
    // still has its parent.
    show(_stack.back(), { popped }, animated);
    popped->willMoveToParentViewController(nullptr);
    popped->removeFromParentViewController();
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated)
{
    auto it = std::find(_stack.begin(), _stack.end(), controller);
    // An unknown controller, or the one already on top, pops nothing.
    if (it == _stack.end() || it + 1 == _stack.end())
        return {};
    // Copied before the erase drops the stack's references. The order runs from the lowest to the
    // old top: going to B in A, B, C, D returns C, D.
    std::vector<std::shared_ptr<UIViewController>> popped(it + 1, _stack.end());
    _stack.erase(it + 1, _stack.end());
    // Only the top one was shown; the others leave without appearance callbacks.
    show(controller, { popped.back() }, animated);
    for (auto& c : popped) {
        c->willMoveToParentViewController(nullptr);
        c->removeFromParentViewController();
    }
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(
    bool animated)
{
    if (_stack.empty())
        return {};
    // The argument refers to an element of _stack itself; the erase removes only elements after
    // it, so the reference survives that step.
    return popToViewController(_stack.front(), animated);
}

void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated)
{
    // Read before the stack is replaced, to tell below whether the visible controller changes.
    auto previous = topViewController();
    // Controllers found in both the old and the new list remain children throughout.
    for (auto& c : _stack)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end())
            c->removeFromParentViewController();
    _stack = std::move(controllers);
    for (auto& c : _stack)
        addChildViewController(c);
    auto top = topViewController();
    // Going from A, B, C to A, C keeps C on top: only the back button can differ, so the bars are
    // refilled without a view swap or appearance callbacks. An empty list gives a null top, and
    // show then removes the old view and inserts none.
    if (top != previous)
        show(top, previous ? std::vector { previous } : std::vector<std::shared_ptr<UIViewController>> {},
            animated);
    else
        setNeedsBarUpdate();
}
