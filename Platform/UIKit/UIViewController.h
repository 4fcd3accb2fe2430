// UIViewController: manages one view and its appearance. The view loads on first use: from the
// registered nib of nibName (or, for an empty nibName, of the class's own name) when there is one,
// else as a plain view the size of the screen; then viewDidLoad. Appearance callbacks run when the
// view enters or leaves a visible window (containers and presentation drive them explicitly, so
// each runs once per transition). Presentation is headless: the presented view goes on top of the
// window at once; the did-appear callbacks and the completion follow after the transition on the
// virtual clock (0.4 s animated) or on the next main-queue turn. Main thread only.
#pragma once

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UINavigationController;
class UINavigationItem;
class UITabBarController;
class UITabBarItem;
class UIBarButtonItem;
class UIStoryboard;
class UIStoryboardSegue;

enum UIModalPresentationStyle {
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet,
    UIModalPresentationFormSheet,
    UIModalPresentationCurrentContext,
    UIModalPresentationCustom,
    UIModalPresentationOverFullScreen,
};
enum UIModalTransitionStyle {
    UIModalTransitionStyleCoverVertical = 0,
    UIModalTransitionStyleFlipHorizontal,
    UIModalTransitionStyleCrossDissolve,
    UIModalTransitionStylePartialCurl,
};
enum UIRectEdge : unsigned {
    UIRectEdgeNone = 0,
    UIRectEdgeTop = 1,
    UIRectEdgeLeft = 2,
    UIRectEdgeBottom = 4,
    UIRectEdgeRight = 8,
    UIRectEdgeAll = 15
};

class UIViewController : public UIResponder {
public:
    static std::shared_ptr<UIViewController> make(const std::string& nibName = "");
    ~UIViewController() override;

    // The view, loaded on first use.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return _view != nullptr; }
    void setView(std::shared_ptr<UIView> view);
    const std::string& nibName() const { return _nibName; }

    // Lifecycle, for subclasses.
    virtual void loadView();
    virtual void viewDidLoad() { }
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewWillLayoutSubviews() { }
    virtual void viewDidLayoutSubviews() { }
    virtual void didReceiveMemoryWarning() { }
    virtual void awakeFromNib() { }

    const std::string& title() const { return _title; }
    virtual void setTitle(const std::string& title);
    std::shared_ptr<UINavigationItem> navigationItem();
    std::shared_ptr<UITabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<UITabBarItem> item);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const { return _toolbarItems; }
    void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);

    // Containment.
    std::shared_ptr<UIViewController> parentViewController() const { return _parent.lock(); }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return _children; }
    virtual void addChildViewController(const std::shared_ptr<UIViewController>& child);
    virtual void removeFromParentViewController();
    virtual void willMoveToParentViewController(UIViewController* parent) { (void)parent; }
    virtual void didMoveToParentViewController(UIViewController* parent) { (void)parent; }
    // Whether this controller, or a container above it, was taken out of its stack, tab bar or
    // presentation and not put back: what it would show no longer belongs on screen, though a
    // slide away may hold it a little longer.
    bool hasLeftItsContainer() const;
    // Whether something covers the controller (a pushed screen, another tab, a presentation, a
    // slide away under way): a screen in a container is covered unless it has appeared and is
    // shown, so one that never appeared (pushed onto a tab not shown) is covered until it does. A
    // controller in no container that never appeared is not.
    bool isCovered() const
    {
        return _appearance != Appearance::Appeared && (_everAppeared || !_parent.expired());
    }
    // Work that belongs on this screen only (a reply's alert): runs now unless the screen is
    // covered, else once it has appeared again; dropped if it leaves its container first.
    void performWhenInFront(std::function<void()> work);
    // The nearest navigation or tab bar controller up the parent chain.
    std::shared_ptr<UINavigationController> navigationController() const;
    std::shared_ptr<UITabBarController> tabBarController() const;

    // Presentation.
    void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
        std::function<void()> completion = nullptr);
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    std::shared_ptr<UIViewController> presentedViewController() const { return _presented; }
    std::shared_ptr<UIViewController> presentingViewController() const;
    UIModalPresentationStyle modalPresentationStyle() const { return _modalPresentationStyle; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { _modalPresentationStyle = style; }
    UIModalTransitionStyle modalTransitionStyle() const { return _modalTransitionStyle; }
    void setModalTransitionStyle(UIModalTransitionStyle style) { _modalTransitionStyle = style; }

    // Layout settings read by the containers.
    bool hidesBottomBarWhenPushed() const { return _hidesBottomBarWhenPushed; }
    void setHidesBottomBarWhenPushed(bool hides) { _hidesBottomBarWhenPushed = hides; }
    unsigned edgesForExtendedLayout() const { return _edgesForExtendedLayout; }
    void setEdgesForExtendedLayout(unsigned edges) { _edgesForExtendedLayout = edges; }
    bool automaticallyAdjustsScrollViewInsets() const { return _automaticallyAdjustsScrollViewInsets; }
    void setAutomaticallyAdjustsScrollViewInsets(bool adjusts)
    {
        _automaticallyAdjustsScrollViewInsets = adjusts;
    }

    // Rotation: the window asks the shown controller, then tells every shown controller, when the
    // device turns (the test driver turns it).
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const
    {
        return UIInterfaceOrientationMaskAllButUpsideDown;
    }
    virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration)
    {
        (void)to;
        (void)duration;
    }
    virtual void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation to, double duration)
    {
        (void)to;
        (void)duration;
    }
    virtual void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) { (void)from; }
    // The orientation of the status bar, which turns with the interface.
    UIInterfaceOrientation interfaceOrientation() const;

    // Status bar preferences, applied to the application's bar by setNeedsStatusBarAppearanceUpdate
    // when the bar follows view controllers (Info key "UIViewControllerBasedStatusBarAppearance",
    // absent = YES). The shown controller decides: the top of a navigation stack, the selected tab,
    // the last presented.
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual UIStatusBarAnimation preferredStatusBarUpdateAnimation() const
    {
        return UIStatusBarAnimationFade;
    }
    void setNeedsStatusBarAppearanceUpdate();
    // Older systems' layout under the status bar.
    bool wantsFullScreenLayout() const { return _wantsFullScreenLayout; }
    void setWantsFullScreenLayout(bool wants) { _wantsFullScreenLayout = wants; }
    // The controller whose view shows for this one: the top of a navigation stack, the selected
    // tab's, following presentations; itself otherwise.
    std::shared_ptr<UIViewController> shownController();
    // One step of that way down: the presented controller, a stack's top or the selected tab; null
    // when this controller shows itself.
    std::shared_ptr<UIViewController> shownChild() const;

    // Storyboards.
    std::shared_ptr<UIStoryboard> storyboard() const { return _storyboard; }
    void setStoryboard(const std::shared_ptr<UIStoryboard>& storyboard) { _storyboard = storyboard; }
    void performSegueWithIdentifier(const std::string& identifier, const std::shared_ptr<Object>& sender);
    virtual bool shouldPerformSegueWithIdentifier(
        const std::string& identifier, const std::shared_ptr<Object>& sender)
    {
        (void)identifier;
        (void)sender;
        return true;
    }
    virtual void prepareForSegue(UIStoryboardSegue* segue, const std::shared_ptr<Object>& sender)
    {
        (void)segue;
        (void)sender;
    }

    // Responder chain: the view's superview follows the controller.
    UIResponder* nextResponder() const override;
    UIWindow* responderWindow() const override { return _view ? _view->window() : nullptr; }

    // Appearance transitions, for containers and windows: begin calls will-, end calls did-, each
    // once per transition, then on the children that are shown.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);
    // The end of a transition whose controller may have been turned round since it began: one
    // still on its way gets the did-callback of the way it goes now; one already there gets none.
    void endAppearanceInProgress(bool animated);
    bool isAppeared() const { return _appearance == Appearance::Appeared; }
    bool isAppearingOrAppeared() const
    {
        return _appearance == Appearance::Appearing || _appearance == Appearance::Appeared;
    }
    std::shared_ptr<UIViewController> sharedController()
    {
        return std::static_pointer_cast<UIViewController>(shared_from_this());
    }

protected:
    UIViewController() = default;
    virtual void initWithNibName(const std::string& nibName);
    // The children whose appearance follows this controller's.
    virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const;
    void setParent(const std::shared_ptr<UIViewController>& parent) { _parent = parent; }
    friend class UIView;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    void viewMovingToWindow(UIWindow* window, bool after);
    void runWhenInFrontWork();

    std::shared_ptr<UIView> _view;
    std::string _nibName;
    std::string _title;
    std::shared_ptr<UINavigationItem> _navigationItem;
    std::shared_ptr<UITabBarItem> _tabBarItem;
    std::vector<std::shared_ptr<UIBarButtonItem>> _toolbarItems;
    std::weak_ptr<UIViewController> _parent;
    std::vector<std::shared_ptr<UIViewController>> _children;
    std::shared_ptr<UIViewController> _presented;
    std::weak_ptr<UIViewController> _presenting;
    UIModalPresentationStyle _modalPresentationStyle { UIModalPresentationFullScreen };
    UIModalTransitionStyle _modalTransitionStyle { UIModalTransitionStyleCoverVertical };
    bool _hidesBottomBarWhenPushed { false };
    unsigned _edgesForExtendedLayout { UIRectEdgeAll };
    bool _automaticallyAdjustsScrollViewInsets { true };
    bool _wantsFullScreenLayout { false };
    std::shared_ptr<UIStoryboard> _storyboard; // kept, as the platform does: a scene segues through it later
    Appearance _appearance { Appearance::Disappeared };
    bool _loadingView { false };
    bool _automaticAppearance { false };
    bool _leftContainer { false };
    bool _everAppeared { false };
    std::vector<std::function<void()>> _whenInFront;
};

// While one lives (main thread only), the alerts shown are `screen`'s: one whose screen is covered
// waits until the screen is in front again, and is dropped if the screen leaves first. Replies
// to a screen run their work inside one, so that nothing shows over another screen.
class UIAlertOwnerScope final {
public:
    explicit UIAlertOwnerScope(UIViewController* screen);
    ~UIAlertOwnerScope();
    UIAlertOwnerScope(const UIAlertOwnerScope&) = delete;
    UIAlertOwnerScope& operator=(const UIAlertOwnerScope&) = delete;
    // The screen of the innermost scope, or null.
    static UIViewController* current();

private:
    UIViewController* _previous;
};
