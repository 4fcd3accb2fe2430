/*
 * Looks up registered storyboards, builds their scenes and carries out segues between controllers.
 * A definition must be registered before storyboardWithName can find it; the board then points
 * into the registry instead of copying. Scene builders create the controllers, and the board marks
 * and wakes the whole containment tree before returning it. A segue is a separate object that
 * holds both controllers and acts when perform is called.
 */
#include "Platform/UIKit/UIStoryboard.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIViewController.h"

static std::map<std::string, UIStoryboardDefinition>& registry()
{
    // Built on first use, so registration also works from static initialisers in other source
    // files.
    static std::map<std::string, UIStoryboardDefinition> boards;
    return boards;
}

void UIStoryboard::registerStoryboard(const std::string& name, UIStoryboardDefinition definition)
{
    // Registering a name again replaces the definition in place, so boards already made under that
    // name use the new one.
    registry()[name] = std::move(definition);
}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name, const std::shared_ptr<NSBundle>&)
{
    auto it = registry().find(name);
    if (it == registry().end())
        return nullptr;
    // A std::map doesn't move its elements when others are added, so the pointer survives later
    // registrations. Each call makes a new board, and the bundle is ignored.
    return std::shared_ptr<UIStoryboard>(new UIStoryboard(name, &it->second));
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController()
{
    if (_definition->initialScene.empty())
        return nullptr;
    return instantiateViewControllerWithIdentifier(_definition->initialScene);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier)
{
    auto it = _definition->scenes.find(identifier);
    if (it == _definition->scenes.end())
        throw NSException("NSInvalidArgumentException", "Storyboard (" + _name + ") doesn't contain a view controller with identifier '"
                + identifier + "'");
    // Requires that a shared_ptr owns the board, as storyboardWithName ensures.
    auto self = std::static_pointer_cast<UIStoryboard>(shared_from_this());
    auto controller = it->second(*this);
    if (!controller)
        return nullptr;
    // The scene and the controllers it contains (tabs, navigation roots) belong to this board.
    std::function<void(const std::shared_ptr<UIViewController>&)> wake = [&](const std::shared_ptr<UIViewController>& c) {
        // The board is set on the way down and awakeFromNib runs on the way up. For a tab
        // controller holding A and B, the order is A, B, then the tabs, so a parent wakes with its
        // children ready and its storyboard set.
        c->setStoryboard(self);
        for (auto& child : c->childViewControllers())
            wake(child);
        c->awakeFromNib();
    };
    wake(controller);
    return controller;
}

// The result points into the registered definition and is valid until that storyboard name is
// registered again. An unknown identifier gives nullptr, where an unknown scene throws.
const UIStoryboardDefinition::Segue* UIStoryboard::segue(const std::string& identifier) const
{
    auto it = _definition->segues.find(identifier);
    return it == _definition->segues.end() ? nullptr : &it->second;
}

std::shared_ptr<UIStoryboardSegue> UIStoryboardSegue::make(std::string identifier, std::shared_ptr<UIViewController> source,
    std::shared_ptr<UIViewController> destination, UIStoryboardSegueKind kind)
{
    auto segue = std::shared_ptr<UIStoryboardSegue>(new UIStoryboardSegue());
    segue->_identifier = std::move(identifier);
    segue->_source = std::move(source);
    segue->_destination = std::move(destination);
    segue->_kind = kind;
    return segue;
}

void UIStoryboardSegue::perform()
{
    // A segue lacking either end does nothing.
    if (!_source || !_destination)
        return;
    switch (_kind) {
    case UIStoryboardSegueKind::Modal:
    // A custom segue is presented just like a modal one.
    case UIStoryboardSegueKind::Custom:
        _source->presentViewController(_destination, true);
        break;
    case UIStoryboardSegueKind::Push:
        // Without a navigation controller around the source, a push falls back to presenting.
        if (auto nav = _source->navigationController())
            nav->pushViewController(_destination, true);
        else
            _source->presentViewController(_destination, true);
        break;
    case UIStoryboardSegueKind::Embed:
        // Follows the containment order: the child joins its parent first, then its view joins the
        // parent's view, and it is told of the move once both are done.
        _source->addChildViewController(_destination);
        _source->view()->addSubview(_destination->view());
        _destination->didMoveToParentViewController(_source.get());
        break;
    }
}
