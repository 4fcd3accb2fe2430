// ClassRegistry: the run-time classes by name, for archives, interface files and class aliasing.
// A class is registered with its superclass's name and a factory (the TARVO_REGISTER_CLASS macro
// does it at start-up from the class's .cpp). A registered alias class can later be re-parented
// onto another superclass, and new subclasses can be made under a name at run time; both only
// change the hierarchy that look-ups see, not the C++ type an instance has. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Object;

using ObjectFactory = std::function<std::shared_ptr<Object>()>;

class ClassRegistry final {
public:
    // False when the name is taken. The superclass may be registered later; an empty name is a root.
    static bool registerClass(const std::string& name, const std::string& superclassName, ObjectFactory factory,
        size_t instanceSize = 0);
    // A new class `name` under `superclassName` that makes its instances as its superclass does.
    // False when the name exists already or the superclass is unknown.
    static bool allocateClassPair(const std::string& superclassName, const std::string& name);
    static bool classExists(std::string_view name);
    // An instance of the class, through the nearest factory up the hierarchy; nullptr when the
    // class is unknown or nothing in its hierarchy can be made by name.
    static std::shared_ptr<Object> make(std::string_view name);
    // nullopt for an unknown class; "" for a root class.
    static std::optional<std::string> superclassName(std::string_view name);
    // True when `name` is `ancestor` or derives from it.
    static bool isSubclassOf(std::string_view name, std::string_view ancestor);
    // Re-parents a registered class; refused (false) for unknown names or when it would make a cycle.
    static bool setSuperclass(std::string_view name, const std::string& superclassName);
    // The size given at registration (sizeof the C++ class), inherited by made subclasses; 0 if unknown.
    static size_t instanceSize(std::string_view name);
};

namespace tarvo_detail {
template <typename T>
ObjectFactory registryFactory()
{
    if constexpr (requires { T::make(); })
        return [] { return std::shared_ptr<Object>(T::make()); };
    else
        return nullptr;
}
} // namespace tarvo_detail

// Registers Type (derived from Object) under its own name with its superclass's name; classes
// with a static make() taking no arguments can then be made by name.
#define TARVO_REGISTER_CLASS(Type, Superclass)                                                                \
    [[maybe_unused]] static const bool tarvoClassRegistered_##Type                                           \
        = ClassRegistry::registerClass(#Type, #Superclass, tarvo_detail::registryFactory<Type>(), sizeof(Type))
