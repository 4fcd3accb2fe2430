/*
 * Builds the news tab: three child screens, and a segmented control in the navigation bar that
 * picks between them. A change of segment reaches segmentalViewValueDidChange, which uses the
 * segment's index directly as the tab index, so the titles and the children must keep the same
 * order. The navigation bar and the outer tab bar belong to enclosing controllers and are styled
 * only if those exist.
 */
#include "ViewController/News/TRInformationTabBarController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "ViewController/Common/TRScreenChrome.h"

#include <cstdlib>

TARVO_REGISTER_CLASS(TRInformationTabBarController, UIViewController);

std::shared_ptr<TRInformationTabBarController> TRInformationTabBarController::make()
{
    return std::shared_ptr<TRInformationTabBarController>(new TRInformationTabBarController());
}

std::shared_ptr<UITabBarItem> TRInformationTabBarController::newsTabBarItem()
{
    return TRScreenChrome::tabBarItem("icon_tabbar_news", "icon_tabbar_news_active");
}

void TRInformationTabBarController::awakeFromNib()
{
    UITabBarController::awakeFromNib();
    // The root tab bar shows the item before this tab's view ever loads.
    setTabBarItem(newsTabBarItem());
}

void TRInformationTabBarController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    tabBar()->setHidden(true);
    setupBackground();
    setupNavigationController();
    setupTabBar();
    setupInformationViewControllers();
}

void TRInformationTabBarController::viewWillAppear(bool animated)
{
    UITabBarController::viewWillAppear(animated);
    // viewDidLoad runs once per loaded view, so the bar is hidden again at each appearance in case
    // it was shown in between.
    tabBar()->setHidden(true);
}

void TRInformationTabBarController::setupBackground()
{
    TRScreenChrome::setupBackground(*this);
}

void TRInformationTabBarController::setupNavigationController()
{
    // The insets run top, left, bottom, right: the top 32 points and 12 points at either side keep
    // their size and the rest stretches. On a 320-point bar the stretched middle is 296 wide. A
    // missing image leaves the bar as it was.
    if (auto navigation = navigationController())
        if (auto bar = UIImage::imageNamed("bg_leather_titile"))
            navigation->navigationBar()->setBackgroundImage(
                bar->resizableImageWithCapInsets(UIEdgeInsets { 32, 12, 0, 12 }, UIImageResizingModeStretch), UIBarMetricsDefault);
    auto bundle = NSBundle::mainBundle();
    std::vector<std::string> titles;
    // Each title is its own lookup key, so one without a translation appears as written here.
    for (const char* title : { "协会动态", "小组风采", "翎澜发布" })
        titles.push_back(bundle->localizedStringForKey(title, "", ""));
    auto segmental = TRSegmentalView::initWithTitles(titles);
    segmental->setDelegate(std::dynamic_pointer_cast<TRInformationTabBarController>(shared_from_this()));
    navigationItem()->setTitleView(segmental);
    // The member is weak; the navigation item's title view is what keeps the control alive.
    _segmentalView = segmental;
}

void TRInformationTabBarController::setupTabBar()
{
    // This is the enclosing tab bar controller, not this one, whose own bar is hidden.
    if (auto root = tabBarController())
        root->tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
    // Set here as well because awakeFromNib does not run for a controller created through make().
    setTabBarItem(newsTabBarItem());
}

void TRInformationTabBarController::setupInformationViewControllers()
{
    // Each type is set before setViewControllers, which may load the selected child's view; the
    // list already reads its type in viewDidLoad.
    _associationInfoViewController = TRInformationViewController::make();
    _associationInfoViewController->setType(0);
    _enterpriseInfoViewController = TRInformationViewController::make();
    _enterpriseInfoViewController->setType(1);
    _headerInfoController = TRInformationListViewController::make("TRInformationListViewController");
    _headerInfoController->setType(2);
    setViewControllers({ _associationInfoViewController, _enterpriseInfoViewController, _headerInfoController });
}

void TRInformationTabBarController::segmentalViewValueDidChange(TRSegmentalView* view)
{
    // The third segment has index 2 and so selects _headerInfoController.
    setSelectedIndex(view->selectedIndex());
}
