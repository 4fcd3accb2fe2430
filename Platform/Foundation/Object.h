// Object: the root class of every reference type. Instances are held by std::shared_ptr;
// a class's run-time name comes from its C++ type unless it overrides className().
// Key-value observing: a class announces changes of its named properties with
// willChangeValueForKey/didChangeValueForKey around the change and answers valueForKey;
// observers are called synchronously on the thread of the change. An object that announces
// changes must be held by a std::shared_ptr while it does (the notification keeps it alive
// for its own duration only); observers that remove themselves from inside their block are safe.
// Associated objects: values attached to an object under an address key, released with it.
#pragma once

#include "Platform/Foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

class Object;

struct KeyValueChange {
    Value oldValue;
    Value newValue;
};

enum KeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 1,
    NSKeyValueObservingOptionOld = 2,
    NSKeyValueObservingOptionInitial = 4,
};

// Called with the key path, the observed object and the change.
using KeyValueObserverBlock = std::function<void(const std::string& keyPath, Object& object, const KeyValueChange& change)>;

// Retain keeps the value alive with the object; Assign holds it weakly (it reads back empty once
// the value is gone, rather than dangling).
enum class AssociationPolicy { Retain, Assign };

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object();

    // The class name as the system spells it ("TRDataCenter"), without namespaces.
    virtual std::string className() const;
    // What "%@" prints for this object.
    virtual std::string description() const;

    // Key-value observing. The observer is held weakly: once it is destroyed its
    // observations go away on their own. Adding the same observer and key path twice
    // adds a second observation, as the platform does.
    void addObserver(const std::shared_ptr<Object>& observer, const std::string& keyPath, unsigned options,
        KeyValueObserverBlock block);
    void removeObserver(const Object* observer, const std::string& keyPath);
    void removeObserver(const Object* observer);
    // The current value of a named property, for observers; missing by default.
    virtual Value valueForKey(const std::string& key) const;

    // True when this object's class is `name` or derives from it in the class registry
    // (ClassRegistry.h); an unregistered class only matches its own name.
    bool isKindOfClass(std::string_view name) const;

    // Associated objects, keyed by the address of a private static. Setting an empty pointer
    // removes the association. Reading with another type than was stored gives nullptr
    // (objects derived from Object may be read as any class they are).
    template <typename T>
    void setAssociatedObject(const void* key, std::shared_ptr<T> value, AssociationPolicy policy = AssociationPolicy::Retain)
    {
        if constexpr (std::is_base_of_v<Object, T>)
            setAssociation(key, std::static_pointer_cast<Object>(value), typeid(Object), policy);
        else
            setAssociation(key, std::static_pointer_cast<void>(value), typeid(T), policy);
    }
    template <typename T>
    std::shared_ptr<T> associatedObject(const void* key) const
    {
        if constexpr (std::is_base_of_v<Object, T>)
            return std::dynamic_pointer_cast<T>(std::static_pointer_cast<Object>(association(key, typeid(Object))));
        else
            return std::static_pointer_cast<T>(association(key, typeid(T)));
    }
    void removeAssociatedObjects();

protected:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

private:
    struct Observation;
    struct RuntimeState;
    RuntimeState& runtimeState() const;
    void setAssociation(const void* key, std::shared_ptr<void> value, const std::type_info& type, AssociationPolicy policy);
    std::shared_ptr<void> association(const void* key, const std::type_info& type) const;
    void forgetObserved(const Object* observed);

    // Observations, associations and the objects this one observes; made on first use.
    mutable std::atomic<RuntimeState*> _runtime { nullptr };
};

// The unqualified, demangled name of a C++ type.
std::string demangledClassName(const std::type_info& type);
