// TRInformationTabBarController: the news tab (storyboard "Main_iPhone", inside the tab's
// navigation controller). Its three children are its own tabs, switched only by the segmented
// title in the navigation bar ("协会动态", "小组风采", "翎澜发布"): two news pages (types 0 and 1)
// and the member-release list (type 2). Its own tab bar is never shown. Switching sends nothing;
// each child loads on its own first appearance. Main thread only.
#pragma once

#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "ViewController/News/TRInformationViewController.h"
#include "Widgets/TRSegmentalView.h"

class TRInformationTabBarController : public UITabBarController, public TRSegmentalViewDelegate {
public:
    static std::shared_ptr<TRInformationTabBarController> make();
    // The news tab's item: no title, "icon_tabbar_news" / "_active" drawn as themselves.
    static std::shared_ptr<UITabBarItem> newsTabBarItem();

    const std::shared_ptr<TRInformationViewController>& associationInfoViewController() const { return _associationInfoViewController; }
    const std::shared_ptr<TRInformationViewController>& enterpriseInfoViewController() const { return _enterpriseInfoViewController; }
    const std::shared_ptr<TRInformationListViewController>& headerInfoController() const { return _headerInfoController; }
    std::shared_ptr<TRSegmentalView> segmentalView() const { return _segmentalView.lock(); }

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setupBackground();
    void setupNavigationController();
    void setupTabBar();
    void setupInformationViewControllers();
    void segmentalViewValueDidChange(TRSegmentalView* view) override;

protected:
    TRInformationTabBarController() = default;

private:
    std::shared_ptr<TRInformationViewController> _associationInfoViewController;
    std::shared_ptr<TRInformationViewController> _enterpriseInfoViewController;
    std::shared_ptr<TRInformationListViewController> _headerInfoController;
    std::weak_ptr<TRSegmentalView> _segmentalView;
};
