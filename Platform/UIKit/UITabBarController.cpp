/*
 * Shows one of several child controllers above a tab bar and switches between them. The list and
 * _selectedIndex decide what is shown, and the bar's items and selected item are set from them. A
 * tap travels from the bar's handler to tabTapped, which asks the delegate, and on to
 * setSelectedIndex, which swaps the views; calling setSelectedIndex directly bypasses the
 * delegate. Whichever way the tab changes, the swap also has to send the appearance calls to both
 * children, since appearanceChildren reports just the selected one.
 */
#include "Platform/UIKit/UITabBarController.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"

#include <algorithm>

std::shared_ptr<UITabBarController> UITabBarController::make()
{
    auto tab = std::shared_ptr<UITabBarController>(new UITabBarController());
    tab->initWithNibName("");
    return tab;
}

std::shared_ptr<UITabBar> UITabBarController::tabBar()
{
    if (!_tabBar) {
        CGRect screen = UIScreen::mainScreen()->bounds();
        _tabBar = UITabBar::make(CGRectMake(0, screen.size.height - 49, screen.size.width, 49));
        // The controller owns the bar and the bar owns this handler, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<UITabBarController> weak
            = std::static_pointer_cast<UITabBarController>(sharedController());
        _tabBar->setSelectionHandler([weak](size_t index) {
            if (auto tab = weak.lock())
                tab->tabTapped(index);
        });
    }
    return _tabBar;
}

void UITabBarController::loadView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setBackgroundColor(UIColor::whiteColor());
    setView(view);
    view->addSubview(tabBar());
    if (auto selected = selectedViewController())
        view->insertSubviewAtIndex(selected->view(), 0);
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const
{
    // Null when there are no controllers, as index 0 is then out of range.
    return _selectedIndex < _controllers.size() ? _controllers[_selectedIndex] : nullptr;
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::appearanceChildren() const
{
    if (auto selected = selectedViewController())
        return { selected };
    return {};
}

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool)
{
    // Read before the list is replaced, because afterwards the index would pick from the new
    // controllers.
    auto previous = selectedViewController();
    // All old children are detached before the new ones are added, so a controller present in both
    // lists ends up attached again.
    for (auto& c : _controllers)
        c->removeFromParentViewController();
    _controllers = std::move(controllers);
    std::vector<std::shared_ptr<UITabBarItem>> items;
    for (auto& c : _controllers) {
        addChildViewController(c);
        items.push_back(c->tabBarItem());
    }
    tabBar()->setItems(items);
    // Keeps the index inside the new list: index 3 with two controllers becomes 1. The empty case
    // is separate because size() - 1 would wrap around.
    _selectedIndex = std::min(_selectedIndex, _controllers.empty() ? size_t(0) : _controllers.size() - 1);
    auto selected = selectedViewController();
    if (selected)
        tabBar()->setSelectedItem(selected->tabBarItem());
    if (!isViewLoaded() || selected == previous)
        return;
    bool visible = isAppearingOrAppeared();
    // Switched while the tab bar is leaving (a modal sliding over it): the old tab ends its way
    // out here, since the cascade at the end reaches only the new one.
    if (previous && !visible)
        previous->endAppearanceInProgress(false);
    if (previous && visible)
        previous->beginAppearance(false, false);
    if (previous && previous->isViewLoaded())
        previous->view()->removeFromSuperview();
    if (previous && visible)
        previous->endAppearance(false, false);
    if (selected) {
        if (visible)
            selected->beginAppearance(true, false);
        view()->insertSubviewBelowSubview(selected->view(), tabBar().get());
        view()->setNeedsLayout();
        view()->layoutIfNeeded();
        if (visible)
            selected->endAppearance(true, false);
    }
}

void UITabBarController::setSelectedIndex(size_t index)
{
    // An index out of range changes nothing. The current index just marks its item again, with no
    // view or appearance work.
    if (index >= _controllers.size() || index == _selectedIndex) {
        if (index < _controllers.size())
            tabBar()->setSelectedItem(_controllers[index]->tabBarItem());
        return;
    }
    // Not null here: the list holds at least one controller, and setViewControllers keeps
    // _selectedIndex within it.
    auto previous = selectedViewController();
    _selectedIndex = index;
    auto selected = selectedViewController();
    tabBar()->setSelectedItem(selected->tabBarItem());
    if (!isViewLoaded())
        return;
    bool visible = isAppearingOrAppeared();
    if (!visible)
        previous->endAppearanceInProgress(false);
    if (visible) {
        // Both children are told of the change before the views are swapped, and both endings
        // follow once the new view is laid out.
        previous->beginAppearance(false, false);
        selected->beginAppearance(true, false);
    }
    if (previous->isViewLoaded())
        previous->view()->removeFromSuperview();
    view()->insertSubviewBelowSubview(selected->view(), tabBar().get());
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    if (visible) {
        previous->endAppearance(false, false);
        selected->endAppearance(true, false);
    }
}

void UITabBarController::setSelectedViewController(const std::shared_ptr<UIViewController>& controller)
{
    auto it = std::find(_controllers.begin(), _controllers.end(), controller);
    if (it != _controllers.end())
        setSelectedIndex(size_t(it - _controllers.begin()));
}

void UITabBarController::tabTapped(size_t index)
{
    if (index >= _controllers.size())
        return;
    // This copy keeps the controller alive even if the delegate replaces the list during its
    // callbacks.
    auto target = _controllers[index];
    if (auto d = delegate(); d && !d->tabBarControllerShouldSelectViewController(this, target.get()))
        return;
    setSelectedIndex(index);
    // Sent for a tap on the current tab too. The delegate is fetched again because it may have
    // changed or gone during the switch.
    if (auto d = delegate())
        d->tabBarControllerDidSelectViewController(this, target.get());
}

bool UITabBarController::isTabBarShown() const
{
    if (_tabBar && _tabBar->isHidden())
        return false;
    auto nav = std::dynamic_pointer_cast<UINavigationController>(selectedViewController());
    if (!nav)
        return true;
    auto& stack = nav->viewControllers();
    // Starts at 1, so the root's own flag is ignored. One flagged controller anywhere above it
    // hides the bar, even when an unflagged one is on top of it.
    for (size_t i = 1; i < stack.size(); ++i)
        if (stack[i]->hidesBottomBarWhenPushed())
            return false;
    return true;
}

void UITabBarController::viewWillLayoutSubviews()
{
    CGRect b = view()->bounds();
    auto bar = tabBar();
    bar->setFrame(CGRectMake(0, b.size.height - 49, b.size.width, 49));
    bool shown = isTabBarShown();
    // The bar is faded out and not set hidden, because isTabBarShown reads isHidden: hiding it
    // here would make that answer stay false.
    bar->setAlpha(shown ? 1 : 0);
    bar->setUserInteractionEnabled(shown);
    if (auto selected = selectedViewController()) {
        // The child fills the whole view unless the bar is shown and the child does not extend
        // under its bottom edge. In a view 568 points high it then gets 519.
        CGRect frame = b;
        if (shown && !(selected->edgesForExtendedLayout() & UIRectEdgeBottom))
            frame.size.height -= 49;
        selected->view()->setFrame(frame);
    }
    view()->bringSubviewToFront(bar.get());
}
