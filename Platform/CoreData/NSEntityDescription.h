// NSEntityDescription: an entity of the object model: its attributes, its relationships and
// the factory of its managed-object class. Immutable once its model is finished; shared
// freely between threads.
#pragma once

#include "Platform/CoreData/NSAttributeDescription.h"
#include "Platform/CoreData/NSRelationshipDescription.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NSManagedObject;
class NSManagedObjectModel;

class NSEntityDescription final : public Object {
public:
    using Factory = std::function<std::shared_ptr<NSManagedObject>()>;

    static std::shared_ptr<NSEntityDescription> make(std::string name, Factory factory = nullptr);

    NSEntityDescription& addAttribute(std::string name, NSAttributeType type, Value defaultValue = Value());
    NSEntityDescription& addRelationship(NSRelationshipDescription relationship);
    // Marks an attribute for an index in the store (lookups by that key stay fast).
    NSEntityDescription& setIndexed(const std::string& attribute);

    const std::string& name() const { return _name; }
    const std::vector<NSAttributeDescription>& attributes() const { return _attributes; }
    const std::vector<NSRelationshipDescription>& relationships() const { return _relationships; }
    std::optional<size_t> attributeIndex(std::string_view name) const;
    std::optional<size_t> relationshipIndex(std::string_view name) const;
    size_t index() const { return _index; }
    NSManagedObjectModel* model() const { return _model; }

    std::shared_ptr<NSManagedObject> makeInstance() const;

private:
    friend class NSManagedObjectModel;
    NSEntityDescription(std::string name, Factory factory) : _name(std::move(name)), _factory(std::move(factory)) { }

    // Attribute names to indexes, made when the model is finished (accessors look up a name on
    // every read): an open table, at most half full, of attribute index + 1 (0: free) by the
    // name's hash; until it is made the lookup walks the list.
    static size_t nameHash(std::string_view s) noexcept
    {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : s)
            h = (h ^ c) * 1099511628211ull;
        return size_t(h ^ (h >> 29));
    }
    void indexAttributeNames();

    std::string _name;
    Factory _factory;
    std::vector<NSAttributeDescription> _attributes;
    std::vector<uint32_t> _attributeSlots;
    std::vector<NSRelationshipDescription> _relationships;
    size_t _index { 0 };
    NSManagedObjectModel* _model { nullptr };
};
