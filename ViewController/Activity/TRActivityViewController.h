// TRActivityViewController: the past activities (storyboard scene "TRActivityViewController"): a
// segmented control left with one segment and a container embedding a TRActivityTabBarController,
// whose lists open details on the activities tab's outer navigation controller.
#pragma once

#include "Platform/UIKit/UISegmentedControl.h"
#include "ViewController/Activity/TRActivityTabBarController.h"

class TRActivityViewController : public UIViewController, public TRActivityTabBarControllerDelegate {
public:
    static std::shared_ptr<TRActivityViewController> make();

    std::shared_ptr<UISegmentedControl> segmentedControl() const { return _segmentedControl.lock(); }
    void setSegmentedControl(const std::shared_ptr<UISegmentedControl>& control) { _segmentedControl = control; }
    std::shared_ptr<UIView> containerView() const { return _containerView.lock(); }
    void setContainerView(const std::shared_ptr<UIView>& view) { _containerView = view; }
    const std::shared_ptr<TRActivityTabBarController>& activityTabController() const { return _activityTabController; }

    // Keeps an embedded TRActivityTabBarController (and hands it to the platform's child
    // handling as well, so the lists inside get their appearance callbacks).
    void addChildViewController(const std::shared_ptr<UIViewController>& child) override;
    void viewDidLoad() override;
    void segmentAction();
    bool activityTabBarControllerPushViewController(
        TRActivityTabBarController* controller, const std::shared_ptr<UIViewController>& screen) override;

protected:
    TRActivityViewController() = default;

private:
    std::weak_ptr<UISegmentedControl> _segmentedControl;
    std::weak_ptr<UIView> _containerView;
    std::shared_ptr<TRActivityTabBarController> _activityTabController;
};
