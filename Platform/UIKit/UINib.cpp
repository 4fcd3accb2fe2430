/*
 * Keeps a table from names to builder functions and runs a builder to make its objects.
 * Instantiating publishes the external objects while the builder runs, then wakes the resulting
 * view trees and controllers, and last the owner's loaded view. The table and the external-objects
 * pointer are plain statics without a lock, so callers must stay on one thread.
 */
#include "Platform/UIKit/UINib.h"

#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"

#include <map>

static std::map<std::string, UINibBuilder>& registry()
{
    // Built on the first call, so static initialisers in other source files can register before
    // main.
    static std::map<std::string, UINibBuilder> builders;
    return builders;
}

// Registering a name again replaces its builder for later lookups; a UINib already handed out
// keeps its own copy.
void UINib::registerNib(const std::string& name, UINibBuilder builder) { registry()[name] = std::move(builder); }

bool UINib::nibExists(const std::string& name) { return registry().count(name) > 0; }

std::shared_ptr<UINib> UINib::nibWithNibName(const std::string& name, const std::shared_ptr<NSBundle>&)
{
    auto it = registry().find(name);
    if (it == registry().end())
        return nullptr;
    return std::shared_ptr<UINib>(new UINib(name, it->second));
}

UINibObjects UINib::loadNibNamed(const std::string& name, const std::shared_ptr<Object>& owner)
{
    auto nib = nibWithNibName(name);
    return nib ? nib->instantiateWithOwner(owner) : UINibObjects {};
}

static void awakeTree(UIView& view)
{
    // Holds the view alive in case its awakeFromNib drops the last other reference.
    auto keep = view.sharedView();
    for (auto& subview : view.subviews())
        awakeTree(*subview);
    if (!view.awokeFromNib) {
        // Set before the call, so a nested load inside awakeFromNib cannot wake this view twice.
        // Subviews have already been woken above.
        view.awokeFromNib = true;
        view.awakeFromNib();
    }
}

static const Object* s_externalObjects = nullptr;

const Object* UINib::currentExternalObjects() { return s_externalObjects; }

UINibObjects UINib::instantiateWithOwner(const std::shared_ptr<Object>& owner, const Object* options) const
{
    // Builders nest: each sees its own loader's objects.
    struct Scope {
        const Object* saved;
        explicit Scope(const Object* options) : saved(s_externalObjects) { s_externalObjects = options; }
        ~Scope() { s_externalObjects = saved; }
    };
    UINibObjects objects;
    {
        // Ends with this block, even if the builder throws, so awakeFromNib below sees the outer
        // loader's objects again.
        Scope scope(options);
        objects = _builder(owner);
    }
    for (auto& object : objects) {
        if (auto view = std::dynamic_pointer_cast<UIView>(object))
            awakeTree(*view);
        else if (auto controller = std::dynamic_pointer_cast<UIViewController>(object))
            controller->awakeFromNib();
    }
    // The owner's own view, when the builder set it, was made by this file too.
    if (auto controller = std::dynamic_pointer_cast<UIViewController>(owner); controller && controller->isViewLoaded())
        awakeTree(*controller->view());
    return objects;
}
