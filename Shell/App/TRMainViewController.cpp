/*
 * Sets up the root tab bar in two stages. Waking replaces the bar items of tabs that sit in
 * navigation controllers, and loading the view then dresses the bar and queues one unread-count
 * request. The request's result is not handled here.
 */
#include "Shell/App/TRMainViewController.h"

#include "Networking/TRGetMessageCountRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"

TARVO_REGISTER_CLASS(TRMainViewController, UITabBarController);

std::shared_ptr<TRMainViewController> TRMainViewController::make()
{
    auto controller = std::shared_ptr<TRMainViewController>(new TRMainViewController());
    controller->initWithNibName("");
    return controller;
}

void TRMainViewController::awakeFromNib()
{
    UITabBarController::awakeFromNib();
    auto tabs = viewControllers();
    // A tab that is not a navigation controller, or whose stack is empty, keeps the item it has.
    for (auto& tab : tabs)
        if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(tab); navigation && !navigation->viewControllers().empty())
            navigation->setTabBarItem(navigation->viewControllers().front()->tabBarItem());
    // The same controllers go back in the same order, because the bar was built before their items
    // changed.
    setViewControllers(tabs);
}

void TRMainViewController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    setupTabBar();
    view()->setBackgroundColor(UIColor::blackColor());
    TRSessionManager::defaultManager()->addURLRequest(TRGetMessageCountRequest::make());
}

void TRMainViewController::setupTabBar() { tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar")); }
