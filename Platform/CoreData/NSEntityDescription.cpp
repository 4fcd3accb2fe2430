/*
 * Collects an entity's attributes and relationships and finds their indexes by name. Attribute
 * names go through a hash table once indexAttributeNames has run and through the list before that;
 * relationship names always walk their list. An index is the position in order of adding, so later
 * additions do not move it.
 */
#include "Platform/CoreData/NSEntityDescription.h"

#include "Platform/CoreData/NSManagedObject.h"

std::shared_ptr<NSEntityDescription> NSEntityDescription::make(std::string name, Factory factory)
{
    return std::shared_ptr<NSEntityDescription>(new NSEntityDescription(std::move(name), std::move(factory)));
}

NSEntityDescription& NSEntityDescription::addAttribute(std::string name, NSAttributeType type, Value defaultValue)
{
    _attributes.push_back({ std::move(name), type, std::move(defaultValue), false });
    _attributeSlots.clear(); // made again when the model is finished
    return *this;
}

NSEntityDescription& NSEntityDescription::addRelationship(NSRelationshipDescription relationship)
{
    _relationships.push_back(std::move(relationship));
    return *this;
}

// The attribute must have been added before; a name that matches none is ignored without an error.
NSEntityDescription& NSEntityDescription::setIndexed(const std::string& attribute)
{
    for (auto& a : _attributes)
        if (a.name == attribute)
            a.indexed = true;
    return *this;
}

void NSEntityDescription::indexAttributeNames()
{
    // The size is a power of two so that size - 1 can serve as a mask. With 5 attributes it grows
    // from 4 to 8 to 16, the first size not below 10. The slots left free are what ends a search
    // for an unknown name.
    size_t size = 4;
    while (size < 2 * _attributes.size())
        size *= 2;
    _attributeSlots.assign(size, 0);
    for (size_t i = 0; i < _attributes.size(); ++i) {
        size_t slot = nameHash(_attributes[i].name) & (size - 1);
        while (_attributeSlots[slot])
            slot = (slot + 1) & (size - 1);
        _attributeSlots[slot] = uint32_t(i + 1);
    }
}

std::optional<size_t> NSEntityDescription::attributeIndex(std::string_view name) const
{
    if (!_attributeSlots.empty()) {
        size_t mask = _attributeSlots.size() - 1;
        // Follows the same steps as the filling, so the first free slot proves that the name is
        // absent. Of two attributes with one name, the first added is found, as in the walk below.
        for (size_t slot = nameHash(name) & mask;; slot = (slot + 1) & mask) {
            uint32_t entry = _attributeSlots[slot];
            if (!entry)
                return std::nullopt;
            if (_attributes[entry - 1].name == name)
                return entry - 1;
        }
    }
    for (size_t i = 0; i < _attributes.size(); ++i)
        if (_attributes[i].name == name)
            return i;
    return std::nullopt;
}

std::optional<size_t> NSEntityDescription::relationshipIndex(std::string_view name) const
{
    for (size_t i = 0; i < _relationships.size(); ++i)
        if (_relationships[i].name == name)
            return i;
    return std::nullopt;
}

std::shared_ptr<NSManagedObject> NSEntityDescription::makeInstance() const
{
    if (_factory)
        return _factory();
    return NSManagedObject::make();
}
