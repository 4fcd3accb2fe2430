// TRActivityCategoryTabBarController: the activities tab (storyboard "TRActivityCategoryTabBarController",
// inside the tab's navigation controller). A two-title segmented bar in the navigation bar switches
// between the ongoing posters ("活动预告") and the past activities ("六大活动"); its own tab bar
// stays hidden. Each child sits in a navigation controller with a hidden bar; details opened
// inside are pushed on this controller's navigation controller.
#pragma once

#include "Platform/UIKit/UITabBarController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "ViewController/Activity/TRActivityViewController.h"
#include "Widgets/TRSegmentalView.h"

class TRActivityCategoryTabBarController : public UITabBarController, public TRSegmentalViewDelegate {
public:
    static std::shared_ptr<TRActivityCategoryTabBarController> make();

    const std::shared_ptr<TRActivityMainViewController>& ongoningActivityViewController() const { return _ongoningActivityViewController; }
    const std::shared_ptr<TRActivityViewController>& historyActivityViewController() const { return _historyActivityViewController; }
    std::shared_ptr<TRSegmentalView> segmentalView() const { return _segmentalView.lock(); }

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupTabbar();
    void setupViewController();
    void setupNavigationBar();
    void segmentalViewValueDidChange(TRSegmentalView* view) override;
    // The post button in the navigation bar: pushes the sponsor screen.
    void postActivity();

protected:
    TRActivityCategoryTabBarController() = default;

private:
    std::shared_ptr<TRActivityMainViewController> _ongoningActivityViewController;
    std::shared_ptr<TRActivityViewController> _historyActivityViewController;
    std::weak_ptr<TRSegmentalView> _segmentalView;
};
