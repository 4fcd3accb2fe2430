/*
 * Reads and writes one object's attributes and relationships by key. An accessor turns its key
 * into an index through the entity, throwing if there is none; with a context it then takes the
 * context's lock, has the context load what is needed and leaves most changes to the context's own
 * methods. Without a context, attribute values live in the object alone, while relationships read
 * as empty and setting them does nothing. The lock is recursive, so a thread that already holds it
 * can call these methods.
 */
#include "Platform/CoreData/NSManagedObject.h"

#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSException.h"

#include <algorithm>


NSManagedObject::~NSManagedObject() = default;

// The object refers to its context by a raw pointer and does not keep it alive; the shared pointer
// returned here does, for as long as the caller holds it.
std::shared_ptr<NSManagedObjectContext> NSManagedObject::managedObjectContext() const
{
    if (!_contextRaw)
        return nullptr;
    // Empty while the context is being destroyed (it clears _contextRaw then).
    return std::static_pointer_cast<NSManagedObjectContext>(_contextRaw->weak_from_this().lock());
}

size_t NSManagedObject::attributeIndexOrThrow(std::string_view key) const
{
    // The raw pointer spares a call to entity() on the path of each attribute access; entity()
    // serves while that pointer is null.
    auto& described = _entityRaw ? *_entityRaw : *entity();
    auto index = described.attributeIndex(key);
    if (!index)
        throw NSException(NSInvalidArgumentException,
            "the entity " + described.name() + " is not key value coding-compliant for the key \"" + std::string(key) + "\"");
    return *index;
}

size_t NSManagedObject::relationshipIndexOrThrow(std::string_view key, bool toMany) const
{
    auto index = entity()->relationshipIndex(key);
    // A relationship of the wrong kind is refused like an unknown one, so to-one code never works
    // on a to-many list, nor the reverse.
    if (!index || entity()->relationships()[*index].toMany != toMany)
        throw NSException(NSInvalidArgumentException,
            "the entity " + entity()->name() + " has no " + (toMany ? "to-many" : "to-one") + " relationship \"" + std::string(key) + "\"");
    return *index;
}

bool NSManagedObject::isInserted() const
{
    // The guard starts out empty and takes the lock only if there is a context; a detached object
    // has no lock to take.
    std::unique_lock<std::recursive_mutex> guard;
    if (_contextRaw)
        guard = std::unique_lock(_contextRaw->_lock);
    // Deletion wins over insertion: at a given moment, at most one of isInserted, isUpdated and
    // isDeleted is true.
    return _inserted && !_deleted;
}

bool NSManagedObject::isUpdated() const
{
    std::unique_lock<std::recursive_mutex> guard;
    if (_contextRaw)
        guard = std::unique_lock(_contextRaw->_lock);
    // An inserted object with pending changes counts as inserted, not as updated.
    return _pending && !_inserted && !_deleted;
}

bool NSManagedObject::isDeleted() const
{
    std::unique_lock<std::recursive_mutex> guard;
    if (_contextRaw)
        guard = std::unique_lock(_contextRaw->_lock);
    return _deleted;
}

bool NSManagedObject::hasChanges() const
{
    std::unique_lock<std::recursive_mutex> guard;
    if (_contextRaw)
        guard = std::unique_lock(_contextRaw->_lock);
    return _pending;
}

Value NSManagedObject::valueForKey(const std::string& key) const
{
    return valueForAttribute(key);
}

Value NSManagedObject::valueForAttribute(std::string_view key) const
{
    // Resolved before the lock is taken, since a finished entity does not change; a wrong key
    // throws before the context is touched.
    size_t index = attributeIndexOrThrow(key);
    std::unique_lock<std::recursive_mutex> guard;
    if (_contextRaw) {
        guard = std::unique_lock(_contextRaw->_lock);
        // Filling the fault must come before _values is read, and under the lock. It alters the
        // object's storage, hence the const_cast in a const method.
        if (_fault)
            _contextRaw->fireFault(const_cast<NSManagedObject&>(*this));
    }
    // The list can be shorter than the entity's attributes, as in a detached object on which
    // nothing was set. Such an attribute reads as null, not as its default value.
    return index < _values.size() ? _values[index] : Value::null();
}

void NSManagedObject::setValue(std::string_view key, Value value)
{
    size_t index = attributeIndexOrThrow(key);
    if (!_contextRaw) {
        // Grows the list to its full length on the first write, which puts the index in range;
        // values set earlier are kept.
        _values.resize(entity()->attributes().size(), Value::null());
        _values[index] = value.isMissing() ? Value::null() : std::move(value);
        return;
    }
    std::unique_lock guard(_contextRaw->_lock);
    _contextRaw->setAttribute(*this, index, std::move(value));
}

std::shared_ptr<NSManagedObject> NSManagedObject::relatedObject(std::string_view key) const
{
    size_t index = relationshipIndexOrThrow(key, false);
    if (!_contextRaw)
        return nullptr;
    std::unique_lock guard(_contextRaw->_lock);
    auto& self = const_cast<NSManagedObject&>(*this);
    if (_fault)
        _contextRaw->fireFault(self);
    auto& targets = _relationships[index].targets;
    // An empty list and a null id both mean that nothing is related.
    if (targets.empty() || !targets[0])
        return nullptr;
    auto target = _contextRaw->objectWithID(targets[0]);
    if (target->_fault)
        _contextRaw->fireFault(*target);
    // A deleted target reads as no relation, although its id is still in the list.
    return target->_deleted ? nullptr : target;
}

void NSManagedObject::setRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object)
{
    size_t index = relationshipIndexOrThrow(key, false);
    if (!_contextRaw)
        return;
    // A null object passes this test and reaches setToOne as a null pointer.
    if (object && object->_contextRaw != _contextRaw)
        throw NSException(NSInvalidArgumentException, "Illegal attempt to relate objects of different contexts");
    std::unique_lock guard(_contextRaw->_lock);
    _contextRaw->setToOne(*this, index, object.get(), true);
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObject::relatedObjects(std::string_view key) const
{
    size_t index = relationshipIndexOrThrow(key, true);
    std::vector<std::shared_ptr<NSManagedObject>> result;
    if (!_contextRaw)
        return result;
    std::unique_lock guard(_contextRaw->_lock);
    auto& self = const_cast<NSManagedObject&>(*this);
    // The list must be loaded before its targets are read below.
    _contextRaw->loadToMany(self, index);
    for (auto& id : _relationships[index].targets) {
        auto target = _contextRaw->objectWithID(id);
        if (target->_fault)
            _contextRaw->fireFault(*target);
        // Deleted targets are left out, so the result can be shorter than the stored list; the
        // order is kept.
        if (!target->_deleted)
            result.push_back(std::move(target));
    }
    return result;
}

void NSManagedObject::setRelatedObjects(std::string_view key, const std::vector<std::shared_ptr<NSManagedObject>>& objects)
{
    size_t index = relationshipIndexOrThrow(key, true);
    if (!_contextRaw)
        return;
    std::unique_lock guard(_contextRaw->_lock);
    // The whole input is checked before the first change, so a throw leaves the relationship as it
    // was. A null entry throws too.
    for (auto& o : objects)
        if (!o || o->_contextRaw != _contextRaw)
            throw NSException(NSInvalidArgumentException, "Illegal attempt to relate objects of different contexts");
    _contextRaw->loadToMany(*this, index);
    // Walks a copy, because removeToMany works on the list itself.
    auto current = _relationships[index].targets;
    for (auto& id : current) {
        bool kept = std::any_of(objects.begin(), objects.end(), [&](auto& o) { return o->_objectID == id; });
        if (!kept)
            _contextRaw->removeToMany(*this, index, *_contextRaw->objectWithID(id), true);
    }
    for (auto& o : objects)
        _contextRaw->addToMany(*this, index, *o, true);
    // The order of the list is the order given.
    std::vector<std::shared_ptr<NSManagedObjectID>> ordered;
    // A repeated object counts at its first place. With A, B, C stored and C, A, D, C given, B is
    // removed above and the final order is C, A, D.
    for (auto& o : objects)
        if (std::find(ordered.begin(), ordered.end(), o->_objectID) == ordered.end())
            ordered.push_back(o->_objectID);
    // If the removals and additions already left this order, nothing more is recorded. Otherwise
    // beforeChange and rememberList run while the old list is still in place, so they must stay
    // ahead of the assignment.
    if (_relationships[index].targets != ordered) {
        _contextRaw->beforeChange(*this);
        _contextRaw->rememberList(*this, index);
        _relationships[index].targets = std::move(ordered);
        _changedRelationships[index] = true;
        _contextRaw->markPending(*this);
    }
}

void NSManagedObject::addRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object)
{
    size_t index = relationshipIndexOrThrow(key, true);
    // A null object is ignored here, whereas setRelatedObjects throws for one.
    if (!_contextRaw || !object)
        return;
    if (object->_contextRaw != _contextRaw)
        throw NSException(NSInvalidArgumentException, "Illegal attempt to relate objects of different contexts");
    std::unique_lock guard(_contextRaw->_lock);
    _contextRaw->addToMany(*this, index, *object, true);
}

void NSManagedObject::removeRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object)
{
    size_t index = relationshipIndexOrThrow(key, true);
    if (!_contextRaw || !object)
        return;
    std::unique_lock guard(_contextRaw->_lock);
    _contextRaw->removeToMany(*this, index, *object, true);
}

std::string NSManagedObject::className() const
{
    // An object without an id has no entity to name through it, so the base class answers.
    return _objectID ? _objectID->entity()->name() : Object::className();
}

std::string NSManagedObject::description() const
{
    // The question mark takes the place of the URI when there is no id, so that an object can be
    // described at any stage.
    return "<" + className() + ": " + (_objectID ? _objectID->URIRepresentation() : std::string("?")) + ">";
}
