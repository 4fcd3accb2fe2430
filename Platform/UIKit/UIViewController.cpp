/*
 * Carries a screen controller through loading its view, appearing and disappearing, containment,
 * modal presentation and segues. Containers, presentations and views moved by hand all meet in
 * beginAppearance and endAppearance, whose state checks let several of them ask for the same
 * change without a callback running twice. Presenting and dismissing change the links and the view
 * tree at once, and leave the did-callbacks and the completion to a block that runs after the
 * slide. Ownership runs downwards: _children and _presented hold controllers, while _parent and
 * _presenting are weak and must be locked before use.
 */
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIStandInView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UIWindow.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <algorithm>
#include <cstdio>

std::shared_ptr<UIViewController> UIViewController::make(const std::string& nibName)
{
    // The nib name is given after construction, when a shared_ptr already owns the object, so
    // initWithNibName can use shared_from_this; the constructor cannot.
    auto controller = std::shared_ptr<UIViewController>(new UIViewController());
    controller->initWithNibName(nibName);
    return controller;
}

// A superview can keep the view alive longer than its controller, so the view's raw back pointer
// has to be cleared here.
UIViewController::~UIViewController()
{
    if (_view)
        _view->setViewController(nullptr);
}

void UIViewController::initWithNibName(const std::string& nibName)
{
    _nibName = nibName;
}

// Loads on first use. The _loadingView flag stops recursion: a call made from inside loadView
// returns what is set so far, possibly null, instead of loading again.
std::shared_ptr<UIView> UIViewController::view()
{
    if (!_view && !_loadingView) {
        _loadingView = true;
        loadView();
        // A loadView that sets no view still ends with one, so viewDidLoad can rely on it.
        if (!_view)
            setView(UIView::make(UIScreen::mainScreen()->bounds()));
        _loadingView = false;
        viewDidLoad();
    }
    return _view;
}

// Moves the back pointer from the old view to the new one; the old view stays in whatever
// superview it has. After setting null, the next call of view() loads afresh and runs viewDidLoad
// again.
void UIViewController::setView(std::shared_ptr<UIView> view)
{
    if (_view)
        _view->setViewController(nullptr);
    _view = std::move(view);
    if (_view)
        _view->setViewController(this);
}

void UIViewController::loadView()
{
    // Without a nib name the class name is tried, so a nib named after its controller is found by
    // itself.
    std::string name = _nibName.empty() ? className() : _nibName;
    if (auto nib = UINib::nibWithNibName(name)) {
        auto objects = nib->instantiateWithOwner(shared_from_this());
        // Instantiating with this controller as owner may already have set the view; only
        // otherwise is the first view among the nib's objects taken. If there is none, view()
        // supplies a plain one.
        if (!_view)
            setView(UINib::firstObject<UIView>(objects));
        return;
    }
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setBackgroundColor(UIColor::whiteColor());
    setView(view);
}

void UIViewController::setTitle(const std::string& title)
{
    _title = title;
    // The navigation item is made here if needed, but a tab bar item is only updated when it
    // exists: tabBarItem() starts a later one from _title, so the title is not lost.
    navigationItem()->setTitle(title);
    if (_tabBarItem)
        _tabBarItem->setTitle(title);
    if (auto nav = navigationController())
        nav->setNeedsBarUpdate();
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem()
{
    if (!_navigationItem)
        _navigationItem = UINavigationItem::make(_title);
    return _navigationItem;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem()
{
    if (!_tabBarItem)
        _tabBarItem = UITabBarItem::make(_title);
    return _tabBarItem;
}

void UIViewController::setTabBarItem(std::shared_ptr<UITabBarItem> item)
{
    _tabBarItem = std::move(item);
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool)
{
    _toolbarItems = std::move(items);
}

// Containment.

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child)
{
    if (!child || child.get() == this)
        return;
    if (auto old = child->parentViewController(); old.get() == this)
        return;
    // Leaving the old parent must come first: it sets _leftContainer and reports a null parent,
    // which would undo the new link and mark if done after them.
    child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    child->_parent = sharedController();
    child->_leftContainer = false;
    _children.push_back(child);
}

void UIViewController::removeFromParentViewController()
{
    auto parent = _parent.lock();
    if (!parent)
        return;
    // The parent's list may hold the last strong reference, and erasing it would destroy this
    // controller before the lines below run.
    auto keep = sharedController();
    std::erase_if(parent->_children, [this](auto& c) { return c.get() == this; });
    _parent.reset();
    _leftContainer = true;
    didMoveToParentViewController(nullptr);
}

// Work has three fates: dropped when the screen has left its container, run at once when nothing
// covers it, otherwise kept in order for the next appearance.
void UIViewController::performWhenInFront(std::function<void()> work)
{
    if (hasLeftItsContainer())
        return;
    if (!isCovered()) {
        work();
        return;
    }
    _whenInFront.push_back(std::move(work));
}

// Kept work runs a turn after the did-appear, when the transition that showed the screen is done
// with it; a screen covered again by then keeps it for its next appearance.
void UIViewController::runWhenInFrontWork()
{
    if (_whenInFront.empty())
        return;
    // Held weakly, so waiting work does not keep a discarded screen alive.
    std::weak_ptr<UIViewController> weak = sharedController();
    NSRunLoop::main()->performBlock([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->hasLeftItsContainer()) {
            self->_whenInFront.clear();
            return;
        }
        if (self->isCovered())
            return;
        // The list is moved out before it runs, so an item that calls performWhenInFront again
        // adds to a fresh list and not to the one being walked.
        auto work = std::move(self->_whenInFront);
        self->_whenInFront.clear();
        for (auto& item : work)
            item();
    });
}

static UIViewController* g_alertOwner = nullptr;

// Scopes nest like a stack: each remembers the owner before it and puts it back when it ends, so
// they must end in reverse order. Outside any scope current() is null.
UIAlertOwnerScope::UIAlertOwnerScope(UIViewController* screen)
    : _previous(g_alertOwner)
{
    g_alertOwner = screen;
}

UIAlertOwnerScope::~UIAlertOwnerScope()
{
    g_alertOwner = _previous;
}

UIViewController* UIAlertOwnerScope::current()
{
    return g_alertOwner;
}

// A mark on any ancestor counts too: a screen inside a dismissed stack has left although its own
// parent link is intact.
bool UIViewController::hasLeftItsContainer() const
{
    if (_leftContainer)
        return true;
    for (auto c = _parent.lock(); c; c = c->_parent.lock())
        if (c->_leftContainer)
            return true;
    return false;
}

// The search starts at the parent, so a navigation controller does not find itself, and the
// nearest one wins. It does not cross _presenting, so a presented screen does not find its
// presenter's stack.
std::shared_ptr<UINavigationController> UIViewController::navigationController() const
{
    for (auto c = _parent.lock(); c; c = c->_parent.lock())
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(c))
            return nav;
    return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const
{
    for (auto c = _parent.lock(); c; c = c->_parent.lock())
        if (auto tab = std::dynamic_pointer_cast<UITabBarController>(c))
            return tab;
    return nullptr;
}

// The view's superview comes first, then the presenter, then the parent; the last two matter while
// the view is not loaded or not in a tree.
UIResponder* UIViewController::nextResponder() const
{
    if (_view) {
        if (auto parent = _view->superview())
            return parent.get();
    }
    if (auto presenting = _presenting.lock())
        return presenting.get();
    return _parent.lock().get();
}

// Appearance.

std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() const
{
    // Only children whose loaded view lies inside this one's take part, so a child kept out of the
    // tree gets no callbacks. The result is a copy holding strong references, so callbacks may
    // change _children while the callers loop.
    std::vector<std::shared_ptr<UIViewController>> result;
    for (auto& child : _children)
        if (child->isViewLoaded() && _view && child->_view->isDescendantOfView(_view.get()))
            result.push_back(child);
    return result;
}

// Runs the will-half. A round may be turned before it ends: Appearing followed by a call with
// false gives viewWillDisappear without viewDidAppear, and the end then gives viewDidDisappear.
void UIViewController::beginAppearance(bool appearing, bool animated)
{
    auto keep = sharedController();
    if (appearing) {
        if (_appearance == Appearance::Appearing || _appearance == Appearance::Appeared)
            return;
        view();
        // The state is set before the callback, so a nested call for the same direction stops at
        // the check above.
        _appearance = Appearance::Appearing;
        viewWillAppear(animated);
    } else {
        if (_appearance == Appearance::Disappearing || _appearance == Appearance::Disappeared)
            return;
        _appearance = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
    // The children are gathered after this controller's own callback, so those it adds to its view
    // there are included.
    for (auto& child : appearanceChildren())
        child->beginAppearance(appearing, animated);
}

void UIViewController::endAppearance(bool appearing, bool animated)
{
    auto keep = sharedController();
    if (appearing) {
        if (_appearance == Appearance::Appeared)
            return;
        // An end without a matching begin runs the begin first, so the will-callback precedes the
        // did-callback.
        if (_appearance != Appearance::Appearing)
            beginAppearance(true, animated);
        _appearance = Appearance::Appeared;
        _everAppeared = true;
        viewDidAppear(animated);
        runWhenInFrontWork();
    } else {
        if (_appearance == Appearance::Disappeared)
            return;
        if (_appearance != Appearance::Disappearing)
            beginAppearance(false, animated);
        _appearance = Appearance::Disappeared;
        viewDidDisappear(animated);
    }
    for (auto& child : appearanceChildren())
        child->endAppearance(appearing, animated);
}

// Ends the round in whichever direction it now points, and does nothing when the state is settled.
// Delayed blocks use it because the direction may have changed since they were scheduled.
void UIViewController::endAppearanceInProgress(bool animated)
{
    if (_appearance == Appearance::Appearing)
        endAppearance(true, animated);
    else if (_appearance == Appearance::Disappearing)
        endAppearance(false, animated);
}

// Expects a call before the move and one after it, joined by _automaticAppearance. Adding a
// Disappeared child's view to a visible window begins the round in the first call and ends it in
// the second. A null or hidden window counts as leaving.
void UIViewController::viewMovingToWindow(UIWindow* window, bool after)
{
    // A controller's view added to (or taken from) a visible window by hand, as with child
    // controllers, gets the callbacks that containers give theirs explicitly.
    // Transitions begun elsewhere are ended by whoever began them.
    bool entering = window && !window->isHidden();
    // A container that is not shown (a stack under a modal) keeps its children hidden too: they
    // appear when it does.
    auto parent = _parent.lock();
    bool parentShown = !parent || parent->isAppearingOrAppeared();
    if (!after) {
        if (entering && parentShown && _appearance == Appearance::Disappeared) {
            _automaticAppearance = true;
            beginAppearance(true, false);
        } else if (!entering && _appearance == Appearance::Appeared) {
            _automaticAppearance = true;
            beginAppearance(false, false);
        }
    } else if (_automaticAppearance) {
        _automaticAppearance = false;
        endAppearance(entering, false);
    }
}

// Presentation.

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const
{
    // The climb lets a child of a presented container report the container's presenter.
    auto self = std::const_pointer_cast<UIViewController>(
        std::static_pointer_cast<const UIViewController>(shared_from_this()));
    for (auto c = self; c; c = c->_parent.lock())
        if (auto presenting = c->_presenting.lock())
            return presenting;
    return nullptr;
}

static std::shared_ptr<UIViewController> rootOf(std::shared_ptr<UIViewController> controller)
{
    while (auto parent = controller->parentViewController())
        controller = parent;
    return controller;
}

// How long a modal presentation or dismissal slides.
static constexpr double kModalDuration = 0.4;

void UIViewController::presentViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated, std::function<void()> completion)
{
    if (!controller)
        return;
    // The presentation context is the root of this controller's parent chain.
    auto presenter = rootOf(sharedController());
    // Each root presents one controller at a time; a refused presentation does not run the
    // completion.
    if (presenter->_presented) {
        std::fprintf(stderr, "Warning: Attempt to present %s on %s which is already presenting %s\n",
            controller->className().c_str(), presenter->className().c_str(),
            presenter->_presented->className().c_str());
        return;
    }
    UIWindow* window = presenter->isViewLoaded() ? presenter->_view->window() : nullptr;
    if (!window) {
        std::fprintf(stderr,
            "Warning: Attempt to present %s on %s whose view is not in the window hierarchy!\n",
            controller->className().c_str(), presenter->className().c_str());
        return;
    }
    // Callbacks run before the window is last used, so a strong reference keeps the raw pointer
    // valid.
    auto keepWindow = window->sharedView();
    presenter->_presented = controller;
    controller->_presenting = presenter;
    controller->_leftContainer = false;
    // Loading comes after the links are set, so viewDidLoad can already ask for
    // presentingViewController.
    auto view = controller->view();
    CGRect frame = window->bounds();
    bool sheet = (_modalPresentationStyle == UIModalPresentationFormSheet
                     || controller->_modalPresentationStyle == UIModalPresentationFormSheet
                     || controller->_modalPresentationStyle == UIModalPresentationPageSheet)
        && UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    // Centres the sheet: in a 768 by 1024 window its origin is (114, 202).
    if (sheet)
        frame = CGRectMake((frame.size.width - 540) / 2, (frame.size.height - 620) / 2, 540, 620);
    // Under a sheet or an over-full-screen view the presenter stays visible, so it gets no
    // disappearance callbacks.
    bool covers = !sheet && controller->_modalPresentationStyle != UIModalPresentationOverFullScreen;
    view->setFrame(frame);
    // Must precede addSubview: viewMovingToWindow then finds the controller Appearing and starts
    // no round of its own.
    controller->beginAppearance(true, animated);
    if (covers)
        presenter->beginAppearance(false, animated);
    window->addSubview(view);
    // Layout runs ahead of the animation block, so the frames it sets are not recorded as part of
    // the slide.
    window->layoutIfNeeded();
    // Touches wait for the slide, as on a phone: a second tap cannot act on what slides away.
    if (animated) {
        UIApplication::sharedApplication()->beginIgnoringInteractionEvents();
        // The presented view rises from below the window.
        CGPoint center = view->center();
        // The start position is set without animation, then the real centre is restored inside the
        // block. In a 568-point-high window a centre at y 284 starts at 852, while the model value
        // is back at 284 when this call returns.
        UIView::performWithoutAnimation([&] { view->setCenter({ center.x, center.y + window->bounds().size.height }); });
        UIView::animateWithDuration(kModalDuration, [&] { view->setCenter(center); });
    }
    // The captured pointers keep both controllers alive until the round ends. Without animation
    // this still waits for the next main-queue turn, so the completion does not run inside the
    // call.
    UIView::runAfterAnimation(animated ? kModalDuration : 0, [controller, presenter, covers, animated, completion] {
        // A dismissal or another transition since may have turned either round.
        controller->endAppearanceInProgress(animated);
        if (covers)
            presenter->endAppearanceInProgress(animated);
        if (animated)
            UIApplication::sharedApplication()->endIgnoringInteractionEvents();
        if (completion)
            completion();
    });
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    // What the root presents goes first; failing that, the root itself is dismissed. If A presents
    // B and B presents C, the call on A removes B and C, while on B it removes C alone. With
    // neither, nothing happens and the completion is not run.
    auto root = rootOf(sharedController());
    std::shared_ptr<UIViewController> presenter, target;
    if (root->_presented) {
        presenter = root;
        target = root->_presented;
    } else if (auto presenting = root->_presenting.lock()) {
        presenter = presenting;
        target = root;
    } else {
        return;
    }
    // Collects the target and everything presented above it. These references also keep the
    // controllers alive once the _presented links are cut.
    std::vector<std::shared_ptr<UIViewController>> removed;
    for (auto c = target; c; c = c->_presented)
        removed.push_back(c);
    // Goes from the top down. Controllers already covered are Disappeared, so the state check
    // skips their callbacks; likewise a presenter that stayed visible under a sheet gets none
    // below.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        (*it)->beginAppearance(false, animated);
    presenter->beginAppearance(true, animated);
    // The view on top goes down out of the window on screen, though it leaves the tree now.
    std::shared_ptr<UIView> leaving = removed.back()->isViewLoaded() ? removed.back()->_view : nullptr;
    // The window has to be looked up before the views are removed, since afterwards the leaving
    // view has none.
    auto window = leaving && leaving->window() ? leaving->window()->sharedView() : nullptr;
    for (auto& c : removed) {
        if (c->isViewLoaded())
            c->_view->removeFromSuperview();
        c->_presenting.reset();
        c->_leftContainer = true;
    }
    for (auto& c : removed)
        c->_presented = nullptr;
    presenter->_presented = nullptr;
    if (animated)
        UIApplication::sharedApplication()->beginIgnoringInteractionEvents();
    if (animated && window) {
        auto standIn = UIStandInView::standIn(leaving, window, window->subviews().empty() ? nullptr : window->subviews().back().get(), kModalDuration);
        CGPoint center = standIn->center();
        UIView::animateWithDuration(kModalDuration, [&] { standIn->setCenter({ center.x, center.y + window->bounds().size.height }); });
    }
    UIView::runAfterAnimation(animated ? kModalDuration : 0, [removed, presenter, animated, completion] {
        for (auto it = removed.rbegin(); it != removed.rend(); ++it)
            (*it)->endAppearanceInProgress(animated);
        presenter->endAppearanceInProgress(animated);
        if (animated)
            UIApplication::sharedApplication()->endIgnoringInteractionEvents();
        if (completion)
            completion();
    });
}

// Storyboards.

void UIViewController::performSegueWithIdentifier(
    const std::string& identifier, const std::shared_ptr<Object>& sender)
{
    auto board = storyboard();
    const UIStoryboardDefinition::Segue* definition = board ? board->segue(identifier) : nullptr;
    // An unknown identifier throws before shouldPerformSegueWithIdentifier is asked.
    if (!definition)
        throw NSException("NSInvalidArgumentException",
            "Receiver (" + className() + ") has no segue with identifier '" + identifier + "'");
    if (!shouldPerformSegueWithIdentifier(identifier, sender))
        return;
    auto destination = board->instantiateViewControllerWithIdentifier(definition->destination);
    auto segue = UIStoryboardSegue::make(identifier, sharedController(), destination, definition->kind);
    // Runs before perform, so the destination can be given its data before the transition starts.
    prepareForSegue(segue.get(), sender);
    segue->perform();
}

UIInterfaceOrientation UIViewController::interfaceOrientation() const
{
    return UIApplication::sharedApplication()->statusBarOrientation();
}

std::shared_ptr<UIViewController> UIViewController::shownChild() const
{
    // A presented controller wins over a container's own child because it lies on top.
    if (_presented)
        return _presented;
    if (auto navigation = dynamic_cast<const UINavigationController*>(this))
        return navigation->topViewController();
    if (auto tabs = dynamic_cast<const UITabBarController*>(this))
        return tabs->selectedViewController();
    return nullptr;
}

std::shared_ptr<UIViewController> UIViewController::shownController()
{
    std::shared_ptr<UIViewController> shown = sharedController();
    // The bound ends the walk even if the links form a ring. Tabs holding a stack take two steps
    // to reach the stack's top screen.
    for (int depth = 0; depth < 64; ++depth) {
        auto next = shown->shownChild();
        if (!next)
            break;
        shown = next;
    }
    return shown;
}

void UIViewController::setNeedsStatusBarAppearanceUpdate()
{
    auto key = NSBundle::mainBundle()->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
    // A missing key counts as yes; only an explicit false turns controller-based status bars off.
    if (!key.isNil() && !key.boolValue())
        return;
    // The shown controller of the window's root decides (of the key window while this one is off
    // screen, under another in a stack say).
    auto application = UIApplication::sharedApplication();
    UIWindow* window = _view ? _view->window() : nullptr;
    auto keyWindow = application->keyWindow();
    if (!window)
        window = keyWindow.get();
    auto root = window ? window->rootViewController() : nullptr;
    // With no window or no root controller this controller decides for itself.
    auto decider = root ? root->shownController() : sharedController();
    bool hidden = decider->prefersStatusBarHidden();
    // The application is told only of a real change, so repeated calls do not start the animation
    // again.
    if (hidden != application->isStatusBarHidden())
        application->setStatusBarHidden(hidden, decider->preferredStatusBarUpdateAnimation());
}
