/*
 * Embeds the tab controller that holds the activity lists and carries their detail screens to the
 * outer navigation controller. The embedded child arrives through addChildViewController, which
 * keeps it and registers this screen as its delegate; segmentAction later works on that kept
 * child.
 */
#include "ViewController/Activity/TRActivityViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityViewController, UIViewController);

std::shared_ptr<TRActivityViewController> TRActivityViewController::make()
{
    auto controller = std::shared_ptr<TRActivityViewController>(new TRActivityViewController());
    controller->initWithNibName("TRActivityViewController");
    return controller;
}

void TRActivityViewController::addChildViewController(const std::shared_ptr<UIViewController>& child)
{
    auto tab = std::dynamic_pointer_cast<TRActivityTabBarController>(child);
    if (!tab)
        return;
    _activityTabController = tab;
    // The tab controller holds its delegate weakly while this screen owns the tab controller, so
    // no ownership cycle forms.
    tab->setActivityDelegate(std::dynamic_pointer_cast<TRActivityViewController>(shared_from_this()));
    UIViewController::addChildViewController(child);
}

void TRActivityViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (auto control = segmentedControl()) {
        // Removing index 1 twice works because the rest move down: of segments 0, 1, 2 the first
        // call takes 1 and the second takes the former 2.
        control->removeSegmentAtIndex(1, false);
        control->removeSegmentAtIndex(1, false);
        auto self = std::static_pointer_cast<TRActivityViewController>(sharedController());
        control->addTarget(self, &TRActivityViewController::segmentAction, UIControlEventValueChanged);
    }
    view()->setBackgroundColor(UIColor::clearColor());
    TRScreenChrome::setupBackground(*this);
    // Inside the tab the paper starts at the top of this screen, below the outer bar.
    for (auto& subview : view()->subviews()) {
        if (subview->frame().origin.y == 64) {
            CGRect frame = subview->frame();
            frame.origin.y = 0;
            subview->setFrame(frame);
        }
    }
}

void TRActivityViewController::segmentAction()
{
    // A negative index means that no segment is selected; cast to size_t it would become a huge
    // tab index.
    if (auto control = segmentedControl(); control && _activityTabController && control->selectedSegmentIndex() >= 0)
        _activityTabController->setSelectedIndex(size_t(control->selectedSegmentIndex()));
}

bool TRActivityViewController::activityTabBarControllerPushViewController(
    TRActivityTabBarController* controller, const std::shared_ptr<UIViewController>& screen)
{
    (void)controller;
    // The category tab bar controller's navigation controller: the screen covers the segmented bar.
    auto outer = tabBarController();
    auto navigation = outer ? outer->navigationController() : navigationController();
    // False hands the request back to the embedded tab controller, which then pushes on its own
    // navigation controller.
    if (!navigation)
        return false;
    navigation->pushViewController(screen, true);
    return true;
}
