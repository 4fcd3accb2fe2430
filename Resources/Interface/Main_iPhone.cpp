// The storyboard "Main_iPhone": one table, identifier -> builder of the scene's controller. The
// first scene is the sign-in screen; the root tab bar holds five tabs, each a scene of this table
// in a navigation controller of its own, in the order of the table below. A screen not built yet
// is a placeholder under its real identifier; the screen that comes replaces its line.
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"
#include "ViewController/Activity/TRActivityTitleView.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "ViewController/Setting/TRSettingViewController.h"
#include "ViewController/News/TRInformationTabBarController.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using SceneBuilder = std::function<std::shared_ptr<UIViewController>(UIStoryboard&)>;

[[maybe_unused]] SceneBuilder placeholder(const std::string& identifier, const std::string& title)
{
    return [identifier, title](UIStoryboard&) { return TRPlaceholderViewController::make(identifier, title); };
}

std::shared_ptr<UIViewController> mainTabBar(UIStoryboard& storyboard);

struct Scene {
    std::string identifier;
    SceneBuilder build;
    bool isTab { false };
};

// Tabs in the order the tab bar shows them.
const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all {
        { "TRLoginViewController", [](UIStoryboard&) { return TRLoginViewController::make(TRLoginSceneNibName); } },
        { TRMainViewControllerIdentifier, mainTabBar },
        { "TRActivityCategoryTabBarController", [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return TRActivityCategoryTabBarController::make(); }, true },
        { "TRActivityViewController", [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return TRActivityViewController::make(); } },
        { "TRContactsViewController", [](UIStoryboard&) { return TRContactsViewController::makeTab(); }, true },
        { "TRFunctionViewController", [](UIStoryboard&) { return TRFunctionViewController::make(TRFunctionSceneNibName); }, true },
        { "TRInformationTabBarController", [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return TRInformationTabBarController::make(); }, true },
        { "TRSettingViewController", [](UIStoryboard&) { return TRSettingViewController::make(TRSettingSceneNibName); }, true },
    };
    return all;
}

// The tabs are made here, not instantiated one by one, so the storyboard wakes each controller
// once, with the tab bar, before any of their views loads.
std::shared_ptr<UIViewController> mainTabBar(UIStoryboard& storyboard)
{
    auto tabBar = TRMainViewController::make();
    std::vector<std::shared_ptr<UIViewController>> tabs;
    for (auto& scene : scenes()) {
        if (!scene.isTab)
            continue;
        auto root = scene.build(storyboard);
        tabs.push_back(UINavigationController::withRootViewController(root));
    }
    tabBar->setViewControllers(tabs);
    return tabBar;
}

} // namespace

std::vector<std::string> mainStoryboardTabIdentifiers()
{
    std::vector<std::string> identifiers;
    for (auto& scene : scenes())
        if (scene.isTab)
            identifiers.push_back(scene.identifier);
    return identifiers;
}

void registerMainStoryboard()
{
    // Views the storyboard's scenes name by class: keep their code linked in.
    [[maybe_unused]] static const std::vector<void*> linked { reinterpret_cast<void*>(&TRActivityTitleView::make) };
    UIStoryboardDefinition definition;
    definition.initialScene = "TRLoginViewController";
    for (auto& scene : scenes())
        definition.scenes[scene.identifier] = scene.build;
    definition.segues[TRSegueIdenifierLogin] = { UIStoryboardSegueKind::Modal, TRMainViewControllerIdentifier };
    UIStoryboard::registerStoryboard("Main_iPhone", std::move(definition));
}
