/*
 * Builds a two-page container whose pages are picked by a segmented title view instead of the tab
 * bar. Waking from the nib sets up the tab's item and background; loading the view makes the child
 * controllers and then the navigation bar's title view and button. A changed segment comes back
 * through the delegate call and its index selects the child, so the titles and the children must
 * stay in the same order: posters at 0, history at 1.
 */
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityCategoryTabBarController, UIViewController);

std::shared_ptr<TRActivityCategoryTabBarController> TRActivityCategoryTabBarController::make()
{
    // The constructor is protected, out of reach for std::make_shared, so the pointer is built
    // around a plain new.
    return std::shared_ptr<TRActivityCategoryTabBarController>(new TRActivityCategoryTabBarController());
}

void TRActivityCategoryTabBarController::awakeFromNib()
{
    UITabBarController::awakeFromNib();
    setupTabbar();
}

void TRActivityCategoryTabBarController::setupTabbar()
{
    // A controller that is not inside a root tab bar yet only misses the background image; its own
    // item is set either way.
    if (auto root = tabBarController())
        root->tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
    setTabBarItem(TRScreenChrome::tabBarItem("icon_tabbar_activity", "icon_tabbar_activity_active"));
}

void TRActivityCategoryTabBarController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    setupViewController();
    setupNavigationBar();
}

void TRActivityCategoryTabBarController::viewDidAppear(bool animated)
{
    UITabBarController::viewDidAppear(animated);
    // Setup has hidden the bar already. Repeating it at each appearance hides it again if
    // something showed it in between.
    tabBar()->setHidden(true);
}

void TRActivityCategoryTabBarController::setupViewController()
{
    // The children start below the bar that carries the segmented switch.
    setEdgesForExtendedLayout(UIRectEdgeNone);
    _ongoningActivityViewController = TRActivityMainViewController::make();
    _ongoningActivityViewController->setHidesBottomBarWhenPushed(true);
    auto posters = UINavigationController::withRootViewController(_ongoningActivityViewController);
    posters->setNavigationBarHidden(true);

    // The cast gives null when the storyboard's scene is of another class, and then the posters
    // are the only child.
    _historyActivityViewController = std::dynamic_pointer_cast<TRActivityViewController>(
        UIStoryboard::storyboardWithName("Main_iPhone")->instantiateViewControllerWithIdentifier("TRActivityViewController"));
    std::vector<std::shared_ptr<UIViewController>> children { posters };
    if (_historyActivityViewController) {
        _historyActivityViewController->setHidesBottomBarWhenPushed(true);
        auto history = UINavigationController::withRootViewController(_historyActivityViewController);
        history->setNavigationBarHidden(true);
        children.push_back(history);
    }
    setViewControllers(children);
    tabBar()->setHidden(true);
}

void TRActivityCategoryTabBarController::setupNavigationBar()
{
    // The insets keep the top 32 points and 12 points at each side unstretched; the rest fills the
    // bar's size. If the image is missing the bar keeps its present look.
    if (auto navigation = navigationController())
        if (auto bar = UIImage::imageNamed("bg_leather_titile"))
            navigation->navigationBar()->setBackgroundImage(
                bar->resizableImageWithCapInsets(UIEdgeInsets { 32, 12, 0, 12 }, UIImageResizingModeStretch), UIBarMetricsDefault);
    auto segmental = TRSegmentalView::initWithTitles({ "活动预告", "六大活动" });
    segmental->setDelegate(std::dynamic_pointer_cast<TRActivityCategoryTabBarController>(shared_from_this()));
    segmental->setSelectedIndex(0);
    navigationItem()->setTitleView(segmental);
    // Only a weak reference is kept: the navigation item owns the view as its title view, and
    // segmentalView() returns null once it is gone.
    _segmentalView = segmental;
    // The post button: the sponsor screen, with no activity.
    TRScreenChrome::setFunctionButton(std::static_pointer_cast<TRActivityCategoryTabBarController>(shared_from_this()), "发起",
        &TRActivityCategoryTabBarController::postActivity);
}

void TRActivityCategoryTabBarController::postActivity()
{
    // Like every screen the tab pushes, it covers the root tab bar.
    auto sponsors = TRActivitySponsorInfoViewController::make();
    sponsors->setHidesBottomBarWhenPushed(true);
    // Outside a navigation controller the tap has no effect and the new screen is dropped.
    if (auto navigation = navigationController())
        navigation->pushViewController(sponsors, true);
}

void TRActivityCategoryTabBarController::segmentalViewValueDidChange(TRSegmentalView* view)
{
    setSelectedIndex(view->selectedIndex());
}
