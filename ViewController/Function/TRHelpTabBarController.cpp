/*
 * Shows two help lists as tabs and switches between them from a segmented title in the navigation
 * bar. Loading builds the bar first, then the two lists. A change of segment passes its index
 * straight on as the selected tab, so titles and lists must keep the same order. Details handed
 * over by the lists and forms chosen from the "+" menu both end in a push on the surrounding
 * navigation controller; without one, nothing is pushed.
 */
#include "ViewController/Function/TRHelpTabBarController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITabBar.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRHelpPostViewController.h"

TARVO_REGISTER_CLASS(TRHelpTabBarController, UIViewController);

std::shared_ptr<TRHelpTabBarController> TRHelpTabBarController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpTabBarController>(new TRHelpTabBarController());
    // The default empty name skips the nib step altogether.
    if (!nibName.empty())
        controller->initWithNibName(nibName);
    return controller;
}

void TRHelpTabBarController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    tabBar()->setHidden(true);
    setupNavigationBar();
    setupViewControllers();
    view()->setBackgroundColor(UIColor::blackColor());
}

void TRHelpTabBarController::viewDidAppear(bool animated)
{
    UITabBarController::viewDidAppear(animated);
    // Hidden again after the base class has run its own appearance step, in case that step brings
    // the bar back.
    tabBar()->setHidden(true);
}

void TRHelpTabBarController::setupNavigationBar()
{
    auto self = std::static_pointer_cast<TRHelpTabBarController>(sharedController());
    if (auto navigation = navigationController())
        if (auto bar = UIImage::imageNamed("bg_leather_titile"))
            navigation->navigationBar()->setBackgroundImage(
                bar->resizableImageWithCapInsets(UIEdgeInsets { 32, 12, 0, 12 }, UIImageResizingModeStretch), UIBarMetricsDefault);
    auto bundle = NSBundle::mainBundle();
    auto segmental = TRSegmentalView::initWithTitles({ bundle->localizedStringForKey("需求", "", ""), bundle->localizedStringForKey("提供", "", "") });
    segmental->setDelegate(std::static_pointer_cast<TRSegmentalViewDelegate>(self));
    segmental->setSelectedIndex(0);
    navigationItem()->setTitleView(segmental);
    // The member is a weak reference: the navigation item receives the view as its title view, and
    // segmentalView() answers null once the view is gone.
    _segmentalView = segmental;
    TRScreenChrome::setBackButton(self, &TRHelpTabBarController::back);
    _rightButton = TRFunctionLook::setAddButton(self, &TRHelpTabBarController::postHelp);
}

void TRHelpTabBarController::setupViewControllers()
{
    auto self = std::static_pointer_cast<TRHelpTabBarController>(sharedController());
    _demandViewController = TRHelpViewController::make("TRHelpViewController");
    _provideViewController = TRHelpViewController::make("TRHelpViewController");
    // Counts along with the loop, so demand gets 0 and supply 1. Each list copies its type in
    // viewDidLoad, so the type has to be set before setViewControllers can lead to a view being
    // loaded.
    unsigned long type = 0;
    for (auto& list : { _demandViewController, _provideViewController }) {
        list->setDelegate(std::static_pointer_cast<TRHelpViewControllerDelegate>(self));
        list->setHidesBottomBarWhenPushed(true);
        list->type = type++;
    }
    setViewControllers({ _demandViewController, _provideViewController });
}

void TRHelpTabBarController::segmentalViewValueDidChange(TRSegmentalView* view)
{
    setSelectedIndex(view->selectedIndex());
}

void TRHelpTabBarController::postHelp()
{
    // The button anchors the menu and exists only after setupNavigationBar has run.
    if (!_rightButton)
        return;
    TRPopoverView::showPopoverWithIndex(4, _rightButton.get(), CGPointMake(15, 30), 1,
        std::static_pointer_cast<TRPopoverViewDelegate>(std::static_pointer_cast<TRHelpTabBarController>(sharedController())), -1);
}

void TRHelpTabBarController::trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index)
{
    (void)popover;
    auto form = TRHelpPostViewController::make("TRHelpPostViewController");
    // Row 0 is a demand, any other row a supply. The form expects this input before its view
    // loads, so it is set ahead of the push.
    form->helpType = index == 0 ? 0 : 1;
    if (auto navigation = navigationController())
        navigation->pushViewController(form, true);
}

void TRHelpTabBarController::trHelpViewControllerPushViewController(TRHelpViewController* list, const std::shared_ptr<UIViewController>& controller)
{
    (void)list;
    if (auto navigation = navigationController())
        navigation->pushViewController(controller, true);
}

void TRHelpTabBarController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
