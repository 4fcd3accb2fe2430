// TRHelpTabBarController: the help tab the function page pushes: the demand list and the supply
// list (TRHelpViewController types 0 and 1) under a segmented title ("需求", "提供"), its own tab
// bar hidden, and a "+" that offers a new demand or supply post. The lists hand their details to
// the tab, which pushes them on its navigation controller.
#pragma once

#include "Platform/UIKit/UITabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "Widgets/TRPopoverView.h"
#include "Widgets/TRSegmentalView.h"

class TRHelpTabBarController : public UITabBarController,
                               public TRSegmentalViewDelegate,
                               public TRHelpViewControllerDelegate,
                               public TRPopoverViewDelegate {
public:
    static std::shared_ptr<TRHelpTabBarController> make(const std::string& nibName = "");

    const std::shared_ptr<TRHelpViewController>& demandViewController() const { return _demandViewController; }
    const std::shared_ptr<TRHelpViewController>& provideViewController() const { return _provideViewController; }
    const std::shared_ptr<UIButton>& rightButton() const { return _rightButton; }
    std::shared_ptr<TRSegmentalView> segmentalView() const { return _segmentalView.lock(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();
    void postHelp();

    void segmentalViewValueDidChange(TRSegmentalView* view) override;
    void trHelpViewControllerPushViewController(TRHelpViewController* list, const std::shared_ptr<UIViewController>& controller) override;
    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;

protected:
    TRHelpTabBarController() = default;

private:
    void setupNavigationBar();
    void setupViewControllers();

    std::shared_ptr<TRHelpViewController> _demandViewController;
    std::shared_ptr<TRHelpViewController> _provideViewController;
    std::shared_ptr<UIButton> _rightButton;
    std::weak_ptr<TRSegmentalView> _segmentalView;
};
