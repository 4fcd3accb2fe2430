/*
 * Keeps one process-wide table from class name to superclass name, factory and size, and answers
 * hierarchy questions by following superclass names from record to record. Names are the only
 * links, so a record may point at a superclass that is registered later or not at all, and a walk
 * ends there. Look-ups share the lock and changes take it exclusively; a factory is copied out and
 * called once the lock is released.
 */
#include "Platform/Foundation/ClassRegistry.h"

#include "Platform/Foundation/Object.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

struct ClassRecord {
    std::string superclassName;
    ObjectFactory factory;
    size_t instanceSize { 0 };
};

struct Registry {
    std::shared_mutex mutex;
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, ClassRecord, std::less<>> classes;
};

Registry& registry()
{
    // Built on first use, so registrations made by static initializers work in whatever order
    // start-up runs them.
    static Registry shared;
    return shared;
}

// A hierarchy is never deeper than this; it bounds every walk even if a cycle slipped in.
constexpr int kMaxDepth = 256;

} // namespace

bool ClassRegistry::registerClass(const std::string& name, const std::string& superclassName, ObjectFactory factory,
    size_t instanceSize)
{
    if (name.empty() || name == superclassName)
        return false;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // emplace leaves an existing record untouched: the first registration of a name wins and a
    // second returns false.
    return r.classes.emplace(name, ClassRecord { superclassName, std::move(factory), instanceSize }).second;
}

bool ClassRegistry::allocateClassPair(const std::string& superclassName, const std::string& name)
{
    if (name.empty())
        return false;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto super = r.classes.find(superclassName);
    if (super == r.classes.end() || r.classes.count(name))
        return false;
    // The null factory below sends make() on to the superclass. The size is copied now, so
    // re-parenting later does not change it.
    size_t size = super->second.instanceSize;
    r.classes.emplace(name, ClassRecord { superclassName, nullptr, size });
    return true;
}

bool ClassRegistry::classExists(std::string_view name)
{
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.classes.find(name) != r.classes.end();
}

std::shared_ptr<Object> ClassRegistry::make(std::string_view name)
{
    ObjectFactory factory;
    {
        auto& r = registry();
        std::shared_lock lock(r.mutex);
        std::string current(name);
        // With C allocated under B and B registered with a factory, make("C") finds none on C,
        // moves to B and takes B's.
        for (int depth = 0; depth < kMaxDepth && !current.empty(); ++depth) {
            auto it = r.classes.find(current);
            if (it == r.classes.end())
                break;
            if (it->second.factory) {
                factory = it->second.factory;
                break;
            }
            current = it->second.superclassName;
        }
    }
    // The factory runs outside the lock: a constructor may register or look up classes.
    return factory ? factory() : nullptr;
}

std::optional<std::string> ClassRegistry::superclassName(std::string_view name)
{
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end())
        return std::nullopt;
    return it->second.superclassName;
}

// Equal names give true before the table is read, even for a name that is not registered.
bool ClassRegistry::isSubclassOf(std::string_view name, std::string_view ancestor)
{
    if (name == ancestor)
        return true;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    std::string current(name);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        auto it = r.classes.find(current);
        if (it == r.classes.end() || it->second.superclassName.empty())
            return false;
        current = it->second.superclassName;
        if (current == ancestor)
            return true;
    }
    return false;
}

bool ClassRegistry::setSuperclass(std::string_view name, const std::string& superclassName)
{
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end() || (!superclassName.empty() && !r.classes.count(superclassName)))
        return false;
    // Refuse a cycle: the new superclass must not be the class itself or one of its subclasses.
    std::string current = superclassName;
    // Walks up from the new superclass: with B under A, setSuperclass("A", "B") visits B, then A,
    // and is refused.
    for (int depth = 0; depth < kMaxDepth && !current.empty(); ++depth) {
        if (current == name)
            return false;
        auto up = r.classes.find(current);
        if (up == r.classes.end())
            break;
        current = up->second.superclassName;
    }
    it->second.superclassName = superclassName;
    return true;
}

size_t ClassRegistry::instanceSize(std::string_view name)
{
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? 0 : it->second.instanceSize;
}
