/*
 * Gives the root class its runtime services: class names, key-value observation and associated
 * objects. Observations, associations and the list of observed objects sit in a side state that an
 * object gets only when one of these is first used, so methods that find no state return early. A
 * change is announced as a pair on one thread: willChangeValueForKey captures the old value into a
 * thread-local stack, and didChangeValueForKey takes it back and runs the matching blocks. The
 * state's mutex guards its containers and is released before observer blocks or valueForKey run,
 * since these may call back into the object.
 */
#include "Platform/Foundation/Object.h"

#include "Platform/Foundation/ClassRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <openssl/crypto.h>
#include <typeinfo>

std::string demangledClassName(const std::type_info& type)
{
    // A failed demangling leaves the raw type name in use. The buffer comes from malloc, so it is
    // freed here once copied; freeing null does nothing.
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && raw) ? raw : type.name();
    std::free(raw);
    // Keep the last component: "tarvo::UIView" is "UIView".
    auto templ = name.find('<');
    // The search stops at the first template bracket, so a scope inside the arguments does not
    // count: "a::B<c::D>" gives "B<c::D>", not "D>".
    auto colon = name.rfind("::", templ == std::string::npos ? name.size() : templ);
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// typeid sees the dynamic type, so a subclass instance gives its own name; during construction or
// destruction it gives the class whose constructor or destructor is running.
std::string Object::className() const { return demangledClassName(typeid(*this)); }

std::string Object::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

struct Object::Observation {
    std::weak_ptr<Object> observer;
    // Kept beside the weak pointer because an observer being destroyed can no longer be locked,
    // yet its observations must still be found.
    const Object* observerAddress { nullptr };
    std::string keyPath;
    unsigned options { 0 };
    KeyValueObserverBlock block;
    // Cleared on removal so that a notification already under way skips it.
    std::atomic<bool> active { true };
};

namespace {

// The crypto library frees its global state from an exit handler of its own, while detached
// threads that live until exit (the URL loading thread, the network log client) may still be in
// a TLS read: a use after free at exit. Every program links the root class, and this runs before
// any library can initialise the crypto library, so its exit clean-up is never registered.
__attribute__((constructor(101))) void keepCryptoStateUntilExit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// The policy decides which of the two pointers is filled. The type is kept because a void pointer
// has lost it, and a look-up must name the same one.
struct Association {
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
    const std::type_info* type { nullptr };
};

// Old values captured by willChangeValueForKey, waiting for the matching didChangeValueForKey
// on the same thread.
struct PendingChange {
    const Object* object;
    std::string key;
    Value oldValue;
};
// One stack per thread, shared by all objects, so entries are matched by object and key.
thread_local std::vector<PendingChange> pendingChanges;

} // namespace

struct Object::RuntimeState {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observation>> observations;
    std::map<const void*, Association> associations;
    // The objects this one observes, so that its destruction removes its observations there.
    std::vector<std::pair<const Object*, std::weak_ptr<Object>>> observed;
};

Object::RuntimeState& Object::runtimeState() const
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (state)
        return *state;
    auto fresh = new RuntimeState;
    // Two threads may both get here on first use. One installs its state; for the other the
    // exchange fails and loads the winner's pointer into state, so it deletes its own and returns
    // the winner's.
    if (_runtime.compare_exchange_strong(state, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh;
    return *state;
}

Object::~Object()
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    // Moved out first so that this object's mutex is not held while each target takes its own.
    std::vector<std::pair<const Object*, std::weak_ptr<Object>>> observed;
    {
        std::lock_guard lock(state->mutex);
        observed.swap(state->observed);
    }
    for (auto& [address, weak] : observed)
        if (auto target = weak.lock())
            target->forgetObserved(this);
    delete state;
}

void Object::forgetObserved(const Object* observer) { removeObserver(observer); }

Value Object::valueForKey(const std::string&) const { return Value(); }

void Object::addObserver(const std::shared_ptr<Object>& observer, const std::string& keyPath, unsigned options,
    KeyValueObserverBlock block)
{
    if (!observer || !block)
        return;
    auto observation = std::make_shared<Observation>();
    observation->observer = observer;
    observation->observerAddress = observer.get();
    observation->keyPath = keyPath;
    observation->options = options;
    observation->block = std::move(block);
    {
        auto& state = runtimeState();
        std::lock_guard lock(state.mutex);
        state.observations.push_back(observation);
    }
    // An object observing itself needs no entry: its observations go with its own state. The first
    // lock is already released here, so two objects that observe each other cannot deadlock by
    // adding at the same time.
    if (observer.get() != this) {
        auto& observerState = observer->runtimeState();
        std::lock_guard lock(observerState.mutex);
        auto& list = observerState.observed;
        // Expired entries go before the address test. A new object may reuse a dead one's address,
        // and the stale entry would then pass for it and leave the new one unrecorded.
        std::erase_if(list, [](const auto& entry) { return entry.second.expired(); });
        bool known = std::any_of(list.begin(), list.end(), [this](const auto& entry) { return entry.first == this; });
        if (!known)
            list.emplace_back(this, weak_from_this());
    }
    // The initial call runs before addObserver returns, on the caller's thread, and carries no old
    // value.
    if (options & NSKeyValueObservingOptionInitial) {
        KeyValueChange change;
        if (options & NSKeyValueObservingOptionNew)
            change.newValue = valueForKey(keyPath);
        observation->block(keyPath, *this, change);
    }
}

void Object::removeObserver(const Object* observer, const std::string& keyPath)
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    std::shared_ptr<Observation> removed;
    {
        std::lock_guard lock(state->mutex);
        auto& list = state->observations;
        // The most recent matching observation goes first, as the platform removes them.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if ((*it)->observerAddress == observer && (*it)->keyPath == keyPath) {
                (*it)->active = false;
                removed = std::move(*it);
                // A reverse iterator's base is one element further on, so next(it).base() points
                // at the element itself: for the last of three, index 2.
                list.erase(std::next(it).base());
                break;
            }
        }
    }
    // `removed` (and the block it owns) is released outside the lock.
}

void Object::removeObserver(const Object* observer)
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    // Outlives the lock below, so the blocks, and whatever they captured, are destroyed after it
    // is released.
    std::vector<std::shared_ptr<Observation>> removed;
    {
        std::lock_guard lock(state->mutex);
        auto& list = state->observations;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->observerAddress == observer) {
                (*it)->active = false;
                removed.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void Object::willChangeValueForKey(const std::string& key)
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    bool wantsOld = false;
    bool observed = false;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& observation : state->observations) {
            if (observation->keyPath == key) {
                observed = true;
                wantsOld = wantsOld || (observation->options & NSKeyValueObservingOptionOld);
            }
        }
    }
    // An entry is pushed even when nobody wants the old value, so that nested changes of one key
    // still pair up. Call this before the value changes.
    if (observed)
        pendingChanges.push_back({ this, key, wantsOld ? valueForKey(key) : Value() });
}

void Object::didChangeValueForKey(const std::string& key)
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    Value oldValue;
    // Searched from the back, so an inner change takes the inner entry. Without a match the old
    // value stays empty and observers are still told. This comes before the check for targets, so
    // an entry is not left behind when the observers have gone meanwhile.
    for (auto it = pendingChanges.rbegin(); it != pendingChanges.rend(); ++it) {
        if (it->object == this && it->key == key) {
            oldValue = std::move(it->oldValue);
            pendingChanges.erase(std::next(it).base());
            break;
        }
    }
    // Blocks run from this copy, so they may add or remove observers freely; one added meanwhile
    // waits for the next change.
    std::vector<std::shared_ptr<Observation>> targets;
    bool wantsNew = false;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& observation : state->observations) {
            if (observation->keyPath == key) {
                targets.push_back(observation);
                wantsNew = wantsNew || (observation->options & NSKeyValueObservingOptionNew);
            }
        }
    }
    if (targets.empty())
        return;
    // Keeps this object alive while its observers run, in case one drops the last reference.
    auto self = weak_from_this().lock();
    Value newValue = wantsNew ? valueForKey(key) : Value();
    bool pruned = false;
    for (const auto& observation : targets) {
        if (!observation->active)
            continue;
        // Holds the observer alive while its block runs.
        auto observer = observation->observer.lock();
        if (!observer) {
            pruned = true;
            continue;
        }
        // Built afresh for each observer: if one asked for old and another for new, both values
        // were fetched but each sees only its own.
        KeyValueChange change;
        if (observation->options & NSKeyValueObservingOptionOld)
            change.oldValue = oldValue;
        if (observation->options & NSKeyValueObservingOptionNew)
            change.newValue = newValue;
        observation->block(key, *this, change);
    }
    if (pruned) {
        std::vector<std::shared_ptr<Observation>> removed;
        {
            std::lock_guard lock(state->mutex);
            auto& list = state->observations;
            for (auto it = list.begin(); it != list.end();) {
                // Removes dead observers of any key, not just the one that changed.
                if ((*it)->observer.expired()) {
                    (*it)->active = false;
                    removed.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
}

bool Object::isKindOfClass(std::string_view name) const
{
    auto own = className();
    // The object's own name matches without the registry. Names are compared without their
    // namespace, so ask for "UIView", not "tarvo::UIView".
    return own == name || ClassRegistry::isSubclassOf(own, name);
}

void Object::setAssociation(const void* key, std::shared_ptr<void> value, const std::type_info& type,
    AssociationPolicy policy)
{
    auto& state = runtimeState();
    // Declared before the lock so that the previous value is released after it, in case its
    // destructor reaches this object.
    Association previous;
    std::lock_guard lock(state.mutex);
    auto it = state.associations.find(key);
    if (it != state.associations.end()) {
        previous = std::move(it->second);
        state.associations.erase(it);
    }
    // A null value only removes the old entry.
    if (value) {
        Association association;
        association.type = &type;
        if (policy == AssociationPolicy::Retain)
            association.strong = std::move(value);
        else
            association.weak = value;
        state.associations.emplace(key, std::move(association));
    }
}

std::shared_ptr<void> Object::association(const void* key, const std::type_info& type) const
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return nullptr;
    std::lock_guard lock(state->mutex);
    auto it = state->associations.find(key);
    // The type must be exactly the one stored; a base class of it gives null too.
    if (it == state->associations.end() || *it->second.type != type)
        return nullptr;
    // A weak association whose value has died also gives null.
    return it->second.strong ? it->second.strong : it->second.weak.lock();
}

void Object::removeAssociatedObjects()
{
    auto state = _runtime.load(std::memory_order_acquire);
    if (!state)
        return;
    // Declared before the lock, so the values are destroyed after it is released and their
    // destructors may use this object's associations.
    std::map<const void*, Association> removed;
    std::lock_guard lock(state->mutex);
    removed.swap(state->associations);
}
