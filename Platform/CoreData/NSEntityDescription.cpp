#include "Platform/CoreData/NSEntityDescription.h"

#include "Platform/CoreData/NSManagedObject.h"

std::shared_ptr<NSEntityDescription> NSEntityDescription::make(std::string name, Factory factory)
{
    return std::shared_ptr<NSEntityDescription>(new NSEntityDescription(std::move(name), std::move(factory)));
}

NSEntityDescription& NSEntityDescription::addAttribute(std::string name, NSAttributeType type, Value defaultValue)
{
    _attributes.push_back({ std::move(name), type, std::move(defaultValue), false });
    _attributeIndexes.clear(); // the names may have moved
    return *this;
}

NSEntityDescription& NSEntityDescription::addRelationship(NSRelationshipDescription relationship)
{
    _relationships.push_back(std::move(relationship));
    return *this;
}

NSEntityDescription& NSEntityDescription::setIndexed(const std::string& attribute)
{
    for (auto& a : _attributes)
        if (a.name == attribute)
            a.indexed = true;
    return *this;
}

void NSEntityDescription::indexAttributeNames()
{
    _attributeIndexes.clear();
    for (size_t i = 0; i < _attributes.size(); ++i)
        _attributeIndexes.emplace(_attributes[i].name, i);
}

std::optional<size_t> NSEntityDescription::attributeIndex(std::string_view name) const
{
    if (!_attributeIndexes.empty()) {
        auto it = _attributeIndexes.find(name);
        return it == _attributeIndexes.end() ? std::nullopt : std::optional<size_t>(it->second);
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
