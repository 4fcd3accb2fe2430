/*
 * Trims the embedded activity lists at load and then routes the detail screens they open.
 * viewDidLoad hides the tab bar and runs the trimming, which also makes this controller the
 * delegate of the lists. Later a list calls back here, and its request goes outward first and to
 * the local navigation controller second.
 */
#include "ViewController/Activity/TRActivityTabBarController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"

TARVO_REGISTER_CLASS(TRActivityTabBarController, UIViewController);

std::shared_ptr<TRActivityTabBarController> TRActivityTabBarController::make()
{
    return std::shared_ptr<TRActivityTabBarController>(new TRActivityTabBarController());
}

void TRActivityTabBarController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    tabBar()->setHidden(true);
    // The paper of the screen that embeds it shows through.
    view()->setBackgroundColor(UIColor::clearColor());
    setupListViewController();
}

void TRActivityTabBarController::setupListViewController()
{
    auto self = std::dynamic_pointer_cast<TRActivityTabBarController>(shared_from_this());
    std::vector<std::shared_ptr<UIViewController>> kept;
    int count = 0;
    // Lists are counted apart from other children: for list, other, list, list the counts are 0, 1
    // and 2, and the first list and the other screen stay.
    for (auto& child : viewControllers()) {
        auto list = std::dynamic_pointer_cast<TRActivityListViewController>(child);
        if (!list) {
            kept.push_back(child);
            continue;
        }
        list->setDelegate(self);
        if (count == 0)
            list->setActivityType(1);
        // The second and third lists of the scene are not shown.
        if (count != 1 && count != 2)
            kept.push_back(child);
        ++count;
    }
    if (kept.size() != viewControllers().size())
        setViewControllers(kept);
}

bool TRActivityTabBarController::activityListViewControllerPushViewController(
    TRActivityListViewController* list, const std::shared_ptr<UIViewController>& controller)
{
    (void)list;
    if (auto delegate = activityDelegate()) {
        // Set before the delegate gets the screen, because the flag is read when the screen is
        // pushed.
        controller->setHidesBottomBarWhenPushed(true);
        if (delegate->activityTabBarControllerPushViewController(this, controller))
            return true;
    }
    // Reached with no delegate, or with one that answered false.
    if (auto navigation = navigationController())
        navigation->pushViewController(controller, true);
    return true;
}
