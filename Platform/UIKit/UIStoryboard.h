// UIStoryboard and segues. A storyboard is registered by name with its scenes (identifier ->
// builder of the scene's controller), its initial scene and its segues (identifier -> kind and
// destination scene). Instantiating a scene runs its builder, then awakeFromNib on the controller
// (before its view ever loads, so before viewDidLoad). Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class UIViewController;
class NSBundle;
class UIStoryboard;

enum class UIStoryboardSegueKind { Modal, Push, Embed, Custom };

struct UIStoryboardDefinition {
    std::string initialScene;
    std::map<std::string, std::function<std::shared_ptr<UIViewController>(UIStoryboard&)>> scenes;
    struct Segue {
        UIStoryboardSegueKind kind { UIStoryboardSegueKind::Modal };
        std::string destination;
    };
    std::map<std::string, Segue> segues;
};

class UIStoryboard final : public Object {
public:
    static void registerStoryboard(const std::string& name, UIStoryboardDefinition definition);
    // nullptr for a name nobody registered.
    static std::shared_ptr<UIStoryboard> storyboardWithName(const std::string& name, const std::shared_ptr<NSBundle>& bundle = nullptr);

    std::shared_ptr<UIViewController> instantiateInitialViewController();
    // Throws NSException (NSInvalidArgumentException) for an unknown identifier, as the platform does.
    std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
    const std::string& name() const { return _name; }
    const UIStoryboardDefinition::Segue* segue(const std::string& identifier) const;

private:
    UIStoryboard(std::string name, const UIStoryboardDefinition* definition) : _name(std::move(name)), _definition(definition) { }
    std::string _name;
    const UIStoryboardDefinition* _definition;
};

class UIStoryboardSegue final : public Object {
public:
    static std::shared_ptr<UIStoryboardSegue> make(std::string identifier, std::shared_ptr<UIViewController> source,
        std::shared_ptr<UIViewController> destination, UIStoryboardSegueKind kind = UIStoryboardSegueKind::Modal);
    const std::string& identifier() const { return _identifier; }
    std::shared_ptr<UIViewController> sourceViewController() const { return _source; }
    std::shared_ptr<UIViewController> destinationViewController() const { return _destination; }
    UIStoryboardSegueKind kind() const { return _kind; }
    // Presents, pushes or embeds the destination from the source.
    void perform();

private:
    UIStoryboardSegue() = default;
    std::string _identifier;
    std::shared_ptr<UIViewController> _source;
    std::shared_ptr<UIViewController> _destination;
    UIStoryboardSegueKind _kind { UIStoryboardSegueKind::Modal };
};
