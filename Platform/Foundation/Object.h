// Object: the root class of every reference type. Instances are held by std::shared_ptr;
// a class's run-time name comes from its C++ type unless it overrides className().
// Key-value observing: a class announces changes of its named properties with
// willChangeValueForKey/didChangeValueForKey around the change and answers valueForKey;
// observers are called synchronously on the thread of the change.
#pragma once

#include "Platform/Foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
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

protected:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

private:
    struct Observation;
    struct ObservationState;
    std::unique_ptr<ObservationState> _observation;
};

// The unqualified, demangled name of a C++ type.
std::string demangledClassName(const std::type_info& type);
