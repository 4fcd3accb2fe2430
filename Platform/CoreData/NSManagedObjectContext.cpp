#include "Platform/CoreData/NSManagedObjectContext.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/NSManagedObjectContextInternal.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <span>

std::shared_ptr<NSManagedObjectContext> NSManagedObjectContext::make(
    NSManagedObjectContextConcurrencyType type)
{
    return std::shared_ptr<NSManagedObjectContext>(new NSManagedObjectContext(type));
}

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type)
    : _concurrencyType(type)
{
    if (type == NSMainQueueConcurrencyType) {
        _queue = DispatchQueue::main();
    } else {
        static std::atomic<int> counter { 0 };
        _queue = DispatchQueue::make("NSManagedObjectContext." + std::to_string(++counter));
    }
}

NSManagedObjectContext::~NSManagedObjectContext()
{
    for (auto& [id, object] : _registered)
        object->_contextRaw = nullptr;
}

void NSManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator)
{
    std::lock_guard guard(_lock);
    _coordinator = std::move(coordinator);
    if (_coordinator) {
        _parent.reset();
        _commitsByOthers = _coordinator->commitsByOthers().valueOr(0);
    }
}

bool NSManagedObjectContext::catchUpWithOtherConnections(bool waits)
{
    std::lock_guard guard(_lock);
    if (!_coordinator)
        return false;
    // A push that must not wait for a query under way leaves the catching up to the root's write,
    // which looks again (and merges a row another connection wrote since its change went on).
    auto asked = waits ? std::optional(_coordinator->commitsByOthers()) : _coordinator->commitsByOthersUnlessBusy();
    if (!asked)
        return false;
    auto& commits = *asked;
    if (!commits || *commits == _commitsByOthers)
        return false;
    _commitsByOthers = *commits;
    _othersCommittedSinceWrite = true;
    for (auto& [id, object] : _registered)
        if (!object->_pending && !object->_fault) {
            object->_fault = true;
            object->_rowVersion = 0;
        }
    ++_changeCount;
    return true;
}

std::shared_ptr<NSPersistentStoreCoordinator> NSManagedObjectContext::persistentStoreCoordinator() const
{
    auto context = this;
    while (context->_parent)
        context = context->_parent.get();
    return context->_coordinator;
}

void NSManagedObjectContext::setParentContext(std::shared_ptr<NSManagedObjectContext> parent)
{
    std::lock_guard guard(_lock);
    _parent = std::move(parent);
    if (_parent)
        _coordinator.reset();
}

NSManagedObjectContext* NSManagedObjectContext::root()
{
    auto context = this;
    while (context->_parent)
        context = context->_parent.get();
    return context;
}

std::shared_ptr<NSManagedObjectModel> NSManagedObjectContext::model() const
{
    auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectModel() : nullptr;
}

using namespace coredata_detail;

// MARK: Queues

namespace {
// The contexts whose blocks the calling thread is running, innermost last: a
// performBlockAndWait from inside one of them runs inline instead of waiting on itself.
thread_local std::vector<const NSManagedObjectContext*> runningContexts;

struct RunningContext {
    explicit RunningContext(const NSManagedObjectContext* context) { runningContexts.push_back(context); }
    ~RunningContext() { runningContexts.pop_back(); }
};

// Blocks handed to performBlock that have not yet ended, over all contexts.
std::atomic<size_t> blocksUnderWayCount { 0 };

// The test hook between a fetch's early read of the file and its lock of the branch.
std::atomic<bool> afterFileReadSet { false };
std::mutex afterFileReadLock;
std::function<void()> afterFileRead;

struct BlockUnderWay {
    ~BlockUnderWay() { --blocksUnderWayCount; }
};
} // namespace

void NSManagedObjectContext::performBlock(std::function<void()> block)
{
    auto self = std::static_pointer_cast<NSManagedObjectContext>(shared_from_this());
    ++blocksUnderWayCount;
    _queue->async([self, block = std::move(block)] {
        BlockUnderWay underWay;
        RunningContext running(self.get());
        block();
    });
}

size_t NSManagedObjectContext::blocksUnderWay()
{
    return blocksUnderWayCount.load();
}

void NSManagedObjectContext::setAfterFileReadForTesting(std::function<void()> hook)
{
    std::lock_guard guard(afterFileReadLock);
    afterFileReadSet = bool(hook);
    afterFileRead = std::move(hook);
}

bool NSManagedObjectContext::isRunningOnCallingThread() const
{
    return std::find(runningContexts.begin(), runningContexts.end(), this) != runningContexts.end();
}

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block)
{
    bool inline_ = std::find(runningContexts.begin(), runningContexts.end(), this) != runningContexts.end()
        || (_concurrencyType == NSMainQueueConcurrencyType && NSThread::isMainThread());
    if (inline_) {
        RunningContext running(this);
        block();
        return;
    }
    _queue->sync([&] {
        RunningContext running(this);
        block();
    });
}

// MARK: Registry

std::shared_ptr<NSManagedObject> NSManagedObjectContext::makeObject(
    const std::shared_ptr<NSManagedObjectID>& id, bool inserted)
{
    auto& entity = *id->entity();
    auto object = entity.makeInstance();
    object->_objectID = id;
    object->_entityRaw = &entity;
    object->_contextRaw = this;
    size_t attributes = entity.attributes().size(), relationships = entity.relationships().size();
    if (inserted) {
        // A new object: its defaults, everything changed, its lists known (empty).
        object->_values.reserve(attributes);
        for (auto& d : entity.attributes())
            object->_values.push_back(d.defaultValue.isMissing() ? Value::null() : d.defaultValue);
        object->_relationships.resize(relationships);
        for (auto& r : object->_relationships)
            r.loaded = true;
    } else {
        object->_values.assign(attributes, Value::null());
        object->_relationships.resize(relationships);
    }
    object->_changedAttributes.assign(attributes, inserted);
    object->_changedRelationships.assign(relationships, inserted);
    object->_inserted = inserted;
    _registered.emplace(id.get(), object);
    return object;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::registeredObject(const NSManagedObjectID* id) const
{
    auto it = _registered.find(id);
    return it == _registered.end() ? nullptr : it->second;
}

NSManagedObject* NSManagedObjectContext::registered(const NSManagedObjectID* id) const
{
    auto it = _registered.find(id);
    return it == _registered.end() ? nullptr : it->second.get();
}

NSManagedObject& NSManagedObjectContext::registeredOrFault(const std::shared_ptr<NSManagedObjectID>& id)
{
    if (auto object = registered(id.get()))
        return *object;
    auto object = makeObject(id);
    object->_fault = true;
    return *object;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::objectWithID(
    const std::shared_ptr<NSManagedObjectID>& objectID)
{
    std::lock_guard guard(_lock);
    if (auto object = registeredObject(objectID.get()))
        return object;
    auto object = makeObject(objectID);
    object->_fault = true;
    return object;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::unregister(NSManagedObject& object)
{
    ++_changeCount;
    unmarkPending(object);
    return forget(object);
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::forget(NSManagedObject& object)
{
    object._contextRaw = nullptr;
    return _registered.take(object._objectID.get());
}

// MARK: Reading state through the tree

Result<std::optional<NSManagedObjectContext::State>> NSManagedObjectContext::stateForObjectID(
    const std::shared_ptr<NSManagedObjectID>& id, bool includeSelf)
{
    auto readRow = [&](NSManagedObjectContext* rootContext) -> Result<std::optional<State>> {
        if (!rootContext->_coordinator)
            return Error::make(
                NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The context has no store");
        auto row = rootContext->_coordinator->rowForObjectID(*id);
        if (!row)
            return row.error();
        if (!*row)
            return std::optional<State>();
        return std::optional<State>(
            State { id, false, std::move((*row)->values), std::move((*row)->toOne), (*row)->version });
    };
    if (!includeSelf && !_parent)
        return readRow(this);
    for (auto context = includeSelf ? this : _parent.get(); context; context = context->_parent.get()) {
        std::lock_guard guard(context->_lock);
        auto object = context->registered(id.get());
        if (object && object->_pending) {
            State state { id, object->_deleted, object->_values, {} };
            for (auto& r : object->_relationships)
                state.toOne.push_back(r.targets.empty() ? nullptr : r.targets[0]);
            return std::optional<State>(std::move(state));
        }
        if (!context->_parent)
            return readRow(context);
    }
    return std::optional<State>();
}

Result<std::vector<std::shared_ptr<NSManagedObjectID>>> NSManagedObjectContext::toManyTargetsAbove(
    const std::shared_ptr<NSManagedObjectID>& id, size_t relationshipIndex)
{
    auto targets = listAbove(id, relationshipIndex);
    if (!targets || !_parent)
        return targets;
    // A delete waiting above hides its object from every list read through it. A list with an
    // inverse lost it there already (the delete took it off); one without still names it.
    size_t destination = id->entity()->relationships()[relationshipIndex].destinationEntityIndex;
    for (auto context = _parent.get(); context; context = context->_parent.get()) {
        std::lock_guard guard(context->_lock);
        if (context->_pending.size() <= destination || context->_pending[destination].empty())
            continue;
        std::erase_if(*targets, [&](const std::shared_ptr<NSManagedObjectID>& target) {
            auto object = context->registered(target.get());
            return object && object->_pending && object->_deleted;
        });
    }
    return targets;
}

Result<std::vector<std::shared_ptr<NSManagedObjectID>>> NSManagedObjectContext::listAbove(
    const std::shared_ptr<NSManagedObjectID>& id, size_t relationshipIndex)
{
    if (!_parent) {
        if (!_coordinator)
            return Error::make(
                NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The context has no store");
        return _coordinator->toManyTargets(*id, relationshipIndex);
    }
    for (auto context = _parent.get(); context; context = context->_parent.get()) {
        std::lock_guard guard(context->_lock);
        auto object = context->registered(id.get());
        if (object && object->_pending && !object->_fault && object->_relationships[relationshipIndex].loaded)
            return object->_relationships[relationshipIndex].targets;
        if (!context->_parent) {
            if (!context->_coordinator)
                return Error::make(
                    NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The context has no store");
            return context->_coordinator->toManyTargets(*id, relationshipIndex);
        }
    }
    return std::vector<std::shared_ptr<NSManagedObjectID>>();
}

void NSManagedObjectContext::fireFault(NSManagedObject& object)
{
    if (!object._fault)
        return;
    object._fault = false;
    auto state = stateForObjectID(object._objectID, false);
    if (!state || !*state || (*state)->deleted) {
        // Gone from the store (or unreadable): the object reads as deleted, with no values.
        object._deleted = true;
        object._rowVersion = 0;
        return;
    }
    object._values = std::move((*state)->values);
    object._rowVersion = (*state)->rowVersion;
    auto& relationships = object._entityRaw->relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
        object._relationships[i] = {};
        if (!relationships[i].toMany && i < (*state)->toOne.size() && (*state)->toOne[i])
            object._relationships[i].targets.push_back((*state)->toOne[i]);
        object._relationships[i].loaded = !relationships[i].toMany;
    }
}

void NSManagedObjectContext::loadToMany(NSManagedObject& object, size_t relationshipIndex)
{
    if (object._fault)
        fireFault(object);
    auto& r = object._relationships[relationshipIndex];
    if (r.loaded)
        return;
    r.loaded = true;
    if (object._inserted)
        return;
    auto targets = toManyTargetsAbove(object._objectID, relationshipIndex);
    if (targets)
        r.targets = std::move(*targets);
}

// MARK: Changes

std::string NSManagedObjectContext::indexKey(const Value& v) const
{
    if (v.isNil())
        return {};
    if (auto s = v.string())
        return "s" + *s;
    if (v.isNumber() || v.isDate()) {
        double d = v.date() ? v.date()->timeIntervalSince1970 : v.doubleValue();
        if (v.isInteger() || v.isBoolean())
            return "n" + std::to_string(v.intValue());
        if (d == double(int64_t(d)))
            return "n" + std::to_string(int64_t(d));
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "n%.17g", d);
        return buffer;
    }
    if (auto data = v.data())
        return "b" + data->toString();
    return {};
}

void NSManagedObjectContext::indexInsert(NSManagedObject& object)
{
    size_t entity = object._entityRaw->index();
    if (entity >= _indexes.size())
        return;
    for (auto& [attribute, index] : _indexes[entity])
        if (auto key = indexKey(object._values[attribute]); !key.empty())
            index.emplace(std::move(key), &object);
}

void NSManagedObjectContext::indexErase(NSManagedObject& object)
{
    size_t entity = object._entityRaw->index();
    if (entity >= _indexes.size())
        return;
    for (auto& [attribute, index] : _indexes[entity]) {
        auto range = index.equal_range(indexKey(object._values[attribute]));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == &object) {
                index.erase(it);
                break;
            }
    }
}

void NSManagedObjectContext::markPending(NSManagedObject& object)
{
    // Every change of an object ends here, pending already or not. Counted under the context's
    // lock, as every count is, so a plain load and store do (no locked add per value set);
    // readers without the lock still read it whole.
    _changeCount.store(_changeCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    for (auto& r : object._relationships)
        r.version = 0;
    if (object._pending)
        return;
    object._pending = true;
    object._readVersion = object._rowVersion;
    object._rowVersion = 0; // its values are this context's own from now on
    size_t entity = object._entityRaw->index();
    if (_pending.size() <= entity)
        _pending.resize(object._entityRaw->model()->entities().size());
    _pending[entity].insert(&object);
    indexInsert(object);
}

void NSManagedObjectContext::unmarkPending(NSManagedObject& object)
{
    if (!object._pending)
        return;
    ++_changeCount;
    indexErase(object);
    object._pending = false;
    _pending[object._entityRaw->index()].erase(&object);
}

void NSManagedObjectContext::beforeChange(NSManagedObject& object)
{
    if (object._fault)
        fireFault(object);
    if (!object._pending && !object._inserted
        && _mergePolicy != NSMergePolicyType::NSOverwriteMergePolicyType) {
        object._originalValues = object._values;
        auto& relationships = object._entityRaw->relationships();
        object._originalToOne.assign(relationships.size(), nullptr);
        for (size_t i = 0; i < relationships.size(); ++i)
            if (!relationships[i].toMany && !object._relationships[i].targets.empty())
                object._originalToOne[i] = object._relationships[i].targets[0];
    }
}

void NSManagedObjectContext::setAttribute(NSManagedObject& object, size_t index, Value value)
{
    if (object._deleted)
        return;
    beforeChange(object);
    if (!object._pending)
        prefetchBlocks(object._values);
    auto type = object._entityRaw->attributes()[index].attributeType;
    if (value.isMissing())
        value = Value::null();
    // Numbers take the attribute's kind; anything else is kept for the save's validation.
    if (value.isNumber()) {
        if (type == NSAttributeType::Boolean)
            value = Value(value.boolValue());
        else if (type == NSAttributeType::Integer16 || type == NSAttributeType::Integer32
            || type == NSAttributeType::Integer64)
            value = Value(value.intValue());
        else if (type == NSAttributeType::Double)
            value = Value(value.doubleValue());
    }
    bool indexed = object._pending && object._entityRaw->index() < _indexes.size()
        && _indexes[object._entityRaw->index()].count(index);
    if (indexed)
        indexErase(object);
    object._values[index] = std::move(value);
    object._changedAttributes[index] = true;
    if (indexed)
        indexInsert(object);
    markPending(object);
}

void NSManagedObjectContext::setToOne(
    NSManagedObject& object, size_t relationshipIndex, NSManagedObject* target, bool maintainInverse)
{
    beforeChange(object);
    auto& description = object._entityRaw->relationships()[relationshipIndex];
    auto& targets = object._relationships[relationshipIndex].targets;
    auto old = targets.empty() ? nullptr : targets[0];
    if ((!old && !target) || (target && old == target->_objectID))
        return;
    if (maintainInverse && description.inverseIndex >= 0) {
        size_t inverse = size_t(description.inverseIndex);
        if (old) {
            auto previous = objectWithID(old);
            if (description.toMany == false && previous->_entityRaw->relationships()[inverse].toMany)
                removeToMany(*previous, inverse, object, false);
            else
                setToOne(*previous, inverse, nullptr, false);
        }
        if (target) {
            if (target->_entityRaw->relationships()[inverse].toMany) {
                addToMany(*target, inverse, object, false);
            } else {
                beforeChange(*target);
                auto& back = target->_relationships[inverse].targets;
                if (!back.empty() && back[0] && back[0] != object._objectID)
                    setToOne(registeredOrFault(back[0]), relationshipIndex, nullptr, false);
                setToOne(*target, inverse, &object, false);
            }
        }
    }
    targets.clear();
    if (target)
        targets.push_back(target->_objectID);
    object._changedRelationships[relationshipIndex] = true;
    markPending(object);
}

NSManagedObject::ListAsRead* NSManagedObjectContext::rememberList(
    NSManagedObject& object, size_t relationshipIndex)
{
    if (object._inserted)
        return nullptr;
    NSManagedObject::ListAsRead* list = nullptr;
    for (auto& l : object._originalLists)
        if (l.index == relationshipIndex)
            list = &l;
    if (!list) {
        list = &object._originalLists.emplace_back();
        list->index = relationshipIndex;
        list->targets = object._relationships[relationshipIndex].targets;
    }
    list->own = list->own || !_applyingChildChange;
    return list;
}

void NSManagedObjectContext::rememberListStep(
    NSManagedObject& object, size_t relationshipIndex, const std::shared_ptr<NSManagedObjectID>& item)
{
    // Every step is kept, repeats too: a list built item by item must not be searched each time.
    if (auto* list = rememberList(object, relationshipIndex))
        list->touched.push_back(item);
}

void NSManagedObjectContext::addToMany(
    NSManagedObject& object, size_t relationshipIndex, NSManagedObject& target, bool maintainInverse)
{
    loadToMany(object, relationshipIndex);
    beforeChange(object);
    auto& targets = object._relationships[relationshipIndex].targets;
    if (std::find(targets.begin(), targets.end(), target._objectID) != targets.end())
        return;
    rememberListStep(object, relationshipIndex, target._objectID);
    auto& description = object._entityRaw->relationships()[relationshipIndex];
    if (maintainInverse && description.inverseIndex >= 0) {
        size_t inverse = size_t(description.inverseIndex);
        if (target._entityRaw->relationships()[inverse].toMany) {
            addToMany(target, inverse, object, false);
        } else {
            beforeChange(target);
            auto& back = target._relationships[inverse].targets;
            if (!back.empty() && back[0] && back[0] != object._objectID)
                removeToMany(registeredOrFault(back[0]), relationshipIndex, target, false);
            setToOne(target, inverse, &object, false);
        }
    }
    targets.push_back(target._objectID);
    object._changedRelationships[relationshipIndex] = true;
    markPending(object);
}

void NSManagedObjectContext::removeToMany(
    NSManagedObject& object, size_t relationshipIndex, NSManagedObject& target, bool maintainInverse)
{
    loadToMany(object, relationshipIndex);
    auto& targets = object._relationships[relationshipIndex].targets;
    auto it = std::find(targets.begin(), targets.end(), target._objectID);
    if (it == targets.end())
        return;
    beforeChange(object);
    rememberListStep(object, relationshipIndex, target._objectID);
    targets.erase(it);
    auto& description = object._entityRaw->relationships()[relationshipIndex];
    if (maintainInverse && description.inverseIndex >= 0) {
        size_t inverse = size_t(description.inverseIndex);
        if (target._entityRaw->relationships()[inverse].toMany)
            removeToMany(target, inverse, object, false);
        else
            setToOne(target, inverse, nullptr, false);
    }
    object._changedRelationships[relationshipIndex] = true;
    markPending(object);
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::insertNewObjectForEntityForName(
    std::string_view entityName)
{
    // The root's coordinator, which the tree keeps alive; no reference taken.
    auto* coordinator = root()->_coordinator.get();
    auto* m = coordinator ? coordinator->managedObjectModel().get() : nullptr;
    auto entity = m ? m->entityNamed(entityName) : nullptr;
    if (!entity)
        throw NSException(NSInvalidArgumentException,
            "+entityForName: could not locate an entity named '" + std::string(entityName) + "'");
    std::lock_guard guard(_lock);
    auto object = makeObject(NSManagedObjectID::make(std::move(entity)), true);
    markPending(*object);
    coordinator->registerTemporaryID(object->_objectID);
    return object;
}

void NSManagedObjectContext::deleteLocked(NSManagedObject& object)
{
    if (object._deleted)
        return;
    if (object._fault)
        fireFault(object);
    if (object._deleted)
        return;
    auto& relationships = object._entityRaw->relationships();
    std::vector<std::shared_ptr<NSManagedObject>> cascade;
    std::vector<std::shared_ptr<NSManagedObjectID>> list;
    for (size_t i = 0; i < relationships.size(); ++i) {
        auto& r = relationships[i];
        if (r.toMany)
            loadToMany(object, i);
        // The targets are walked over a copy, since the inverses' upkeep may change this very
        // object's lists (a relationship to itself); a to-one's one target needs no list.
        auto& held = object._relationships[i].targets;
        if (held.empty())
            continue;
        std::shared_ptr<NSManagedObjectID> single;
        std::span<const std::shared_ptr<NSManagedObjectID>> targets;
        if (held.size() == 1) {
            single = held[0];
            targets = { &single, 1 };
        } else {
            list = held;
            targets = list;
        }
        for (auto& id : targets) {
            if (!id)
                continue;
            auto& target = registeredOrFault(id);
            if (r.inverseIndex >= 0) {
                if (target._entityRaw->relationships()[size_t(r.inverseIndex)].toMany)
                    removeToMany(target, size_t(r.inverseIndex), object, false);
                else
                    setToOne(target, size_t(r.inverseIndex), nullptr, false);
            }
            if (r.deleteRule == NSDeleteRule::Cascade)
                cascade.push_back(registeredObject(id.get()));
        }
    }
    if (object._inserted) {
        auto keep = unregister(object); // the registry may hold the last reference
    } else {
        object._deleted = true;
        markPending(object);
    }
    for (auto& target : cascade)
        deleteLocked(*target);
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object)
{
    if (!object)
        return;
    std::lock_guard guard(_lock);
    if (object->_contextRaw != this)
        return;
    deleteLocked(*object);
}

bool NSManagedObjectContext::hasChanges() const
{
    std::lock_guard guard(_lock);
    for (auto& set : _pending)
        if (!set.empty())
            return true;
    return false;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::insertedObjects() const
{
    std::lock_guard guard(_lock);
    std::vector<std::shared_ptr<NSManagedObject>> result;
    for (auto& set : _pending)
        for (auto* o : set)
            if (o->_inserted && !o->_deleted)
                result.push_back(registeredObject(o->_objectID.get()));
    return result;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::updatedObjects() const
{
    std::lock_guard guard(_lock);
    std::vector<std::shared_ptr<NSManagedObject>> result;
    for (auto& set : _pending)
        for (auto* o : set)
            if (!o->_inserted && !o->_deleted)
                result.push_back(registeredObject(o->_objectID.get()));
    return result;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::deletedObjects() const
{
    std::lock_guard guard(_lock);
    std::vector<std::shared_ptr<NSManagedObject>> result;
    for (auto& set : _pending)
        for (auto* o : set)
            if (o->_deleted)
                result.push_back(registeredObject(o->_objectID.get()));
    return result;
}

bool NSManagedObjectContext::isSavedIntoByAnotherThread() const
{
    return _saveHold.heldByAnotherThread();
}

bool NSManagedObjectContext::wakeWhenSavedInto(std::function<void()> wake)
{
    return _saveHold.wakeWhenLetGo(std::move(wake));
}

void NSManagedObjectContext::refreshUnchangedObjects()
{
    std::lock_guard guard(_lock);
    for (auto& [id, object] : _registered)
        if (!object->_pending && !object->_deleted)
            object->_fault = true;
    ++_changeCount;
}

void NSManagedObjectContext::refreshUnchangedObject(NSManagedObject& object)
{
    std::lock_guard guard(_lock);
    if (object._contextRaw != this || object._pending || object._deleted || object._fault)
        return;
    object._fault = true;
    ++_changeCount;
}

void NSManagedObjectContext::reset()
{
    std::lock_guard guard(_lock);
    for (auto& [id, object] : _registered) {
        object->_contextRaw = nullptr;
        object->_pending = false;
    }
    _registered.clear();
    _pending.clear();
    _indexes.clear();
    ++_changeCount;
}

// MARK: Fetching

Result<std::vector<std::shared_ptr<NSManagedObject>>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest& request)
{
    auto m = model();
    auto entityPointer = m ? m->entityNamed(request.entityName()) : nullptr;
    if (!entityPointer)
        return Error::make(NSCocoaErrorDomain, NSCoreDataError, "No entity named " + request.entityName());
    auto& entity = *entityPointer;
    for (auto& s : request.sortDescriptors())
        if (!entity.attributeIndex(s.key))
            return Error::make(NSCocoaErrorDomain, NSCoreDataError,
                "keypath " + s.key + " not found in entity " + entity.name());
    auto predicate = request.predicate().get();

    // Below more than one context (a background context under the main one), the file is read
    // before the contexts above are taken: the query is most of a fetch, and the main thread would
    // wait for it, for a whole time slice of this thread when the machine is busy. Only this
    // context is held meanwhile; its objects already holding a row's version skip its columns as
    // below (the contexts above are only tried). The rows stand when no save reached the file
    // before the branch is taken (this context unchanged too); the rows pending above are then
    // left out with the branch held, as below. Else they are read again with the branch held. A
    // fetch with a limit needs the number pending above first: it reads with the branch held.
    using Rows = std::vector<NSPersistentStoreCoordinator::Row>;
    std::optional<Result<Rows>> readEarly;
    Lock own(_lock, std::defer_lock);
    uint64_t savesBefore = 0, changesBefore = 0;
    NSPersistentStoreCoordinator* file = nullptr;
    if (_parent && _parent->_parent && !request.fetchLimit()) {
        auto rootContext = root();
        file = rootContext->_coordinator.get();
    }
    if (file) {
        own.lock();
        savesBefore = file->saveCount();
        changesBefore = _changeCount.load();
        readEarly = file->fetchRows(entity, predicate, request.sortDescriptors(), 0,
            [&](const std::shared_ptr<NSManagedObjectID>& id, int64_t version) -> NSManagedObject* {
                auto it = _registered.find(id.get());
                if (it == _registered.end())
                    return nullptr;
                auto* o = it->second.get();
                if (version && !o->_rowVersion && versionHeldAbove(*o, false) == version)
                    o->_rowVersion = version;
                bool current
                    = version && o->_rowVersion == version && !o->_pending && !o->_fault && !o->_deleted;
                return current ? o : nullptr;
            });
        if (afterFileReadSet.load(std::memory_order_relaxed)) {
            std::function<void()> hook;
            {
                std::lock_guard guard(afterFileReadLock);
                hook = afterFileRead;
            }
            if (hook)
                hook();
        }
    }

    // Lock the whole branch, child before parent, so the pending states read are consistent. A
    // context above that another thread holds (the writer while it writes to the file) is waited
    // for holding none of the branch below it, which the main thread may need meanwhile (a
    // background fetch would hold the main context through the writer's whole write); then the
    // branch is taken in order.
    std::vector<NSManagedObjectContext*> chain;
    std::vector<Lock> locks;
    auto lockBranch = [&](bool waitAbove) -> NSManagedObjectContext* {
        for (auto context = this; context; context = context->_parent.get()) {
            Lock lock(context->_lock, std::defer_lock);
            if (waitAbove || locks.empty())
                lock.lock();
            else if (!lock.try_lock())
                return context;
            locks.push_back(std::move(lock));
            chain.push_back(context);
        }
        return nullptr;
    };
    if (auto busy = lockBranch(false)) {
        locks.clear();
        chain.clear();
        if (own.owns_lock())
            own.unlock();
        Lock(busy->_lock).unlock(); // once the other thread lets it go
        lockBranch(true);
    }
    if (readEarly && (file->saveCount() != savesBefore || _changeCount.load() != changesBefore))
        readEarly.reset();
    NSManagedObjectContext* top = chain.back();
    if (!top->_coordinator)
        return Error::make(
            NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The context has no store");

    // A pending state is read in place from its object (the branch stays locked until the answer
    // is chosen); only the states that reach the answer are copied, and only when this context's
    // object does not hold them already.
    struct Candidate {
        std::shared_ptr<NSManagedObjectID> id; // of a stored row
        std::vector<Value> values;
        std::vector<std::shared_ptr<NSManagedObjectID>> toOne;
        NSManagedObject* local { nullptr }; // this context's own pending object
        NSManagedObject* current { nullptr }; // this context's object, already holding the stored row
        int64_t rowVersion { 0 }; // of a stored row
        uint64_t tie { 0 }; // place among equal sort keys: see below
        const NSManagedObject* pending { nullptr }; // the pending object (here or above) whose state this is
        // This context's object, unchanged here, holding exactly that pending state already.
        // The object itself, not its slot in the registry: delivering other candidates makes
        // objects, and the registry moves its slots as it grows.
        NSManagedObject* holder { nullptr };
        const std::shared_ptr<NSManagedObjectID>& objectID() const
        {
            return pending ? pending->_objectID : id;
        }
        const std::vector<Value>& sortValues() const
        {
            return current ? current->_values : pending ? pending->_values : values;
        }
    };
    std::vector<Candidate> candidates;
    auto pendingNearer = [&](size_t level, const NSManagedObjectID* id) {
        for (size_t i = 0; i < level; ++i) {
            auto o = chain[i]->registered(id);
            if (o && o->_pending)
                return true;
        }
        return false;
    };
    size_t pendingCount = 0;
    auto equality = predicate ? predicate->equalityConjunct() : nullptr;
    auto equalityAttribute = equality ? entity.attributeIndex(equality->key()) : std::nullopt;
    for (size_t level = 0; level < chain.size(); ++level) {
        auto context = chain[level];
        if (context->_pending.size() <= entity.index() || context->_pending[entity.index()].empty())
            continue;
        auto& pending = context->_pending[entity.index()];
        pendingCount += pending.size();
        std::vector<NSManagedObject*> objects;
        if (equalityAttribute) {
            if (context->_indexes.size() < m->entities().size())
                context->_indexes.resize(m->entities().size());
            auto& indexes = context->_indexes[entity.index()];
            auto found = indexes.find(*equalityAttribute);
            if (found == indexes.end()) {
                found = indexes
                            .emplace(
                                *equalityAttribute, std::unordered_multimap<std::string, NSManagedObject*>())
                            .first;
                for (auto* o : pending)
                    if (auto key = context->indexKey(o->_values[*equalityAttribute]); !key.empty())
                        found->second.emplace(std::move(key), o);
            }
            Value constant = CoreDataValues::normalizeForAttribute(
                equality->constant(), int(entity.attributes()[*equalityAttribute].attributeType));
            auto range = found->second.equal_range(context->indexKey(constant));
            for (auto it = range.first; it != range.second; ++it)
                objects.push_back(it->second);
        } else {
            objects.assign(pending.begin(), pending.end());
        }
        for (auto* o : objects) {
            if (o->_deleted || pendingNearer(level, o->_objectID.get()))
                continue;
            if (predicate) {
                auto match
                    = predicate->evaluate(entity, [&](size_t i) -> const Value& { return o->_values[i]; });
                if (!match)
                    return match.error();
                if (!*match)
                    continue;
            }
            auto& c = candidates.emplace_back();
            c.local = level == 0 ? o : nullptr;
            c.pending = o;
        }
    }
    // Every pending object can push at most one stored row out of the limit.
    size_t limit = request.fetchLimit();
    // A row this context already holds, unchanged here and read at the row's present version,
    // needs none of its columns read: the object keeps its values.
    auto currentObject
        = [&](const std::shared_ptr<NSManagedObjectID>& id, int64_t version) -> NSManagedObject* {
        // A row pending above (or here) is answered from that state: its columns are not needed.
        if (pendingCount && pendingNearer(chain.size(), id.get()))
            return NSPersistentStoreCoordinator::unusedRow;
        auto it = _registered.find(id.get());
        if (it == _registered.end())
            return nullptr;
        auto* o = it->second.get();
        // Unchanged since its own save, which the root has written since: it holds that version.
        if (version && !o->_rowVersion && _parent && versionHeldAbove(*o) == version)
            o->_rowVersion = version;
        bool current = version && o->_rowVersion == version && !o->_pending && !o->_fault && !o->_deleted;
        return current ? o : nullptr;
    };
    auto rows = readEarly ? std::move(*readEarly)
                          : top->_coordinator->fetchRows(entity, predicate, request.sortDescriptors(),
                              limit ? limit + pendingCount : 0, currentObject);
    if (!rows)
        return rows.error();
    if (readEarly && pendingCount)
        for (auto& row : *rows)
            if (pendingNearer(chain.size(), row.objectID ? row.objectID.get() : row.current->_objectID.get()))
                row.current = NSPersistentStoreCoordinator::unusedRow;
    std::vector<std::shared_ptr<NSManagedObject>> result;
    auto& relationships = entity.relationships();
    std::vector<size_t> toManyIndexes;
    for (size_t i = 0; i < relationships.size(); ++i)
        if (relationships[i].toMany)
            toManyIndexes.push_back(i);
    // One row or pending state of the answer, as the context's object.
    auto deliver = [&](const std::shared_ptr<NSManagedObjectID>& id, NSManagedObject* current,
                       std::vector<Value>&& values, std::vector<std::shared_ptr<NSManagedObjectID>>&& toOne,
                       int64_t rowVersion) {
        if (current) {
            // Its values and to-ones stand, and so do to-many lists known at this version; other
            // lists are read again on use, as for any fetched object.
            for (size_t i : toManyIndexes) {
                auto& r = current->_relationships[i];
                if ((r.loaded || r.version || !r.targets.empty())
                    && !listHeldAt(*current, i, current->_rowVersion))
                    r = {};
            }
            result.push_back(std::static_pointer_cast<NSManagedObject>(current->shared_from_this()));
            return;
        }
        auto object = registeredObject(id.get());
        if (!object)
            object = makeObject(id);
        else if (object->_pending)
            return; // changed here in a way that no longer matches: its own state decided above
        object->_fault = false;
        object->_deleted = false;
        object->_values = std::move(values);
        object->_rowVersion = rowVersion;
        for (size_t i = 0; i < relationships.size(); ++i) {
            if (relationships[i].toMany) {
                object->_relationships[i] = {};
                continue;
            }
            object->_relationships[i].loaded = true;
            object->_relationships[i].targets.clear();
            if (i < toOne.size() && toOne[i])
                object->_relationships[i].targets.push_back(std::move(toOne[i]));
        }
        result.push_back(std::move(object));
    };
    if (candidates.empty()) {
        // Only stored rows: they come in the store's order, and the limit counts them as given.
        locks.erase(locks.begin() + 1, locks.end());
        result.reserve(limit ? std::min(limit, rows->size()) : rows->size());
        size_t taken = 0;
        for (auto& row : *rows) {
            if (row.current == NSPersistentStoreCoordinator::unusedRow)
                continue;
            if (limit && taken++ == limit)
                break;
            deliver(row.objectID, row.current, std::move(row.values), std::move(row.toOne), row.version);
        }
        return result;
    }
    std::vector<Candidate> stored;
    stored.reserve(rows->size() + candidates.size());
    for (auto& row : *rows) {
        if (row.current == NSPersistentStoreCoordinator::unusedRow)
            continue;
        auto id = row.objectID ? std::move(row.objectID) : row.current->_objectID;
        uint64_t tie = uint64_t(id->rowID());
        stored.push_back({ std::move(id), std::move(row.values), std::move(row.toOne), nullptr, row.current,
            row.version, tie, nullptr, nullptr });
    }
    // Equal sort keys come in row order, as the store gives them: a pending object of a stored
    // row takes its row's place, new objects come after every row, in the order the root's save
    // will number them (the order they were made), so a fetch answers the same before and after
    // the write.
    constexpr uint64_t kNewRows = uint64_t(1) << 62;
    for (auto& c : candidates) {
        auto& id = *c.objectID();
        c.tie = id.rowID() ? uint64_t(id.rowID()) : kNewRows + id._temporaryNumber;
    }
    std::move(candidates.begin(), candidates.end(), std::back_inserter(stored));
    std::vector<size_t> sortIndexes;
    for (auto& s : request.sortDescriptors())
        sortIndexes.push_back(*entity.attributeIndex(s.key));
    auto& sorts = request.sortDescriptors();
    // Sorted by pointer: a candidate is large to move.
    std::vector<Candidate*> sorted;
    sorted.reserve(stored.size());
    for (auto& c : stored)
        sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Candidate* a, const Candidate* b) {
        for (size_t i = 0; i < sorts.size(); ++i) {
            int c = CoreDataValues::compare(a->sortValues()[sortIndexes[i]], b->sortValues()[sortIndexes[i]]);
            if (c)
                return sorts[i].ascending ? c < 0 : c > 0;
        }
        return a->tie < b->tie;
    });
    if (limit && sorted.size() > limit)
        sorted.resize(limit);
    // The pending states above that reach the answer, copied before the branch is unlocked
    // unless this context's object already holds the very same state (typically its own
    // changes, just saved into the parent): delivering that state again would change nothing.
    for (auto* candidate : sorted) {
        auto& c = *candidate;
        if (!c.pending || c.local)
            continue;
        auto& source = *c.pending;
        auto it = _registered.find(source._objectID.get());
        if (it != _registered.end() && holdsState(*it->second, source)) {
            c.holder = it->second.get();
            continue;
        }
        c.id = source._objectID;
        c.values = source._values;
        c.toOne.reserve(source._relationships.size());
        for (auto& r : source._relationships)
            c.toOne.push_back(r.targets.empty() ? nullptr : r.targets[0]);
    }
    locks.erase(locks.begin() + 1, locks.end());

    result.reserve(sorted.size());
    for (auto* candidate : sorted) {
        auto& c = *candidate;
        if (c.local) {
            result.push_back(registeredObject(c.local->_objectID.get()));
        } else if (c.holder) {
            // As delivering the state would leave it: read from a pending state, lists read again.
            auto& object = *c.holder;
            object._rowVersion = 0;
            for (size_t i : toManyIndexes)
                object._relationships[i] = {};
            result.push_back(std::static_pointer_cast<NSManagedObject>(object.shared_from_this()));
        } else {
            deliver(c.id, c.current, std::move(c.values), std::move(c.toOne), c.rowVersion);
        }
    }
    return result;
}

// MARK: What an object holds

bool NSManagedObjectContext::listHeldAt(
    const NSManagedObject& object, size_t relationshipIndex, int64_t version)
{
    auto& r = object._relationships[relationshipIndex];
    return version && r.loaded && r.version == version
        && object.entity()->relationships()[relationshipIndex].inverseIndex >= 0;
}

bool NSManagedObjectContext::holdsState(const NSManagedObject& object, const NSManagedObject& state)
{
    if (object._pending || object._fault || object._deleted || object._values.size() != state._values.size())
        return false;
    for (size_t i = 0; i < object._values.size(); ++i)
        if (!object._values[i].isIdenticalTo(state._values[i]))
            return false;
    auto& relationships = object._entityRaw->relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].toMany)
            continue;
        // As a fetch delivers a to-one: loaded, its target alone, or empty.
        auto& mine = object._relationships[i];
        auto* theirs
            = state._relationships[i].targets.empty() ? nullptr : state._relationships[i].targets[0].get();
        bool same
            = theirs ? mine.targets.size() == 1 && mine.targets[0].get() == theirs : mine.targets.empty();
        if (!mine.loaded || !same)
            return false;
    }
    return true;
}

// MARK: Merging and listeners

std::vector<std::shared_ptr<NSManagedObjectID>> NSManagedObjectContext::objectIDsInDidSaveNotification(
    const NSNotification& notification, const std::string& key) const
{
    std::vector<std::shared_ptr<NSManagedObjectID>> ids;
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return ids;
    auto& uris = notification.userInfo[key];
    for (size_t i = 0; i < uris.count(); ++i)
        if (auto s = uris[i].string())
            if (auto id = coordinator->managedObjectIDForURIRepresentation(*s))
                ids.push_back(std::move(id));
    return ids;
}

int64_t NSManagedObjectContext::versionHeldAbove(const NSManagedObject& object, bool waits)
{
    if (object._pending || object._fault || object._deleted || !_parent)
        return 0;
    auto id = object._objectID.get();
    for (auto context = _parent.get(); context; context = context->_parent.get()) {
        Lock guard(context->_lock, std::defer_lock);
        if (!waits && !guard.try_lock())
            return 0;
        if (!guard.owns_lock())
            guard.lock();
        auto above = context->registered(id);
        if (context->_parent) {
            if (above && above->_pending)
                return 0; // changed on the way up: not what the file holds
            continue;
        }
        if (!above || above->_pending || above->_fault || above->_deleted || !above->_rowVersion)
            return 0;
        if (object._rowVersion == above->_rowVersion)
            return above->_rowVersion; // both hold the same stored row
        if (above->_values != object._values)
            return 0;
        auto& relationships = object.entity()->relationships();
        for (size_t i = 0; i < relationships.size(); ++i)
            if (!relationships[i].toMany
                && above->_relationships[i].targets != object._relationships[i].targets)
                return 0;
        return above->_rowVersion;
    }
    return 0;
}

void NSManagedObjectContext::mergeChangesFromContextDidSaveNotification(const NSNotification& notification)
{
    auto updated = objectIDsInDidSaveNotification(notification, NSUpdatedObjectsKey);
    auto inserted = objectIDsInDidSaveNotification(notification, NSInsertedObjectsKey);
    auto deleted = objectIDsInDidSaveNotification(notification, NSDeletedObjectsKey);
    bool changed = false;
    {
        std::lock_guard guard(_lock);
        for (auto* list : { &updated, &inserted })
            for (auto& id : *list) {
                auto object = registered(id.get());
                if (!object || object->_pending)
                    continue; // unknown here, or this context's own changes win
                changed = true;
                // Already holding what was saved (typically this context's own changes, saved on
                // by its parent): keep the values instead of reading the row again; to-many
                // lists are taken from the root's object when it wrote them at that version,
                // else read again on use, as after a fetch. A merge looks above only where no
                // other thread holds a context (the writer while it writes to the file): the main
                // thread merges, and an object it cannot tell about now is read again on use.
                if (int64_t version = versionHeldAbove(*object, false)) {
                    object->_rowVersion = version;
                    auto* rootContext = root();
                    Lock rootGuard(rootContext->_lock, std::try_to_lock);
                    auto* written = rootGuard.owns_lock() ? rootContext->registered(id.get()) : nullptr;
                    auto& relationships = object->entity()->relationships();
                    for (size_t i = 0; i < relationships.size(); ++i) {
                        if (!relationships[i].toMany)
                            continue;
                        if (written && written->_rowVersion == version && listHeldAt(*written, i, version))
                            object->_relationships[i] = written->_relationships[i];
                        else
                            object->_relationships[i] = {};
                    }
                    continue;
                }
                object->_fault = true;
                object->_deleted = false;
            }
        for (auto& id : deleted) {
            auto object = registered(id.get());
            if (!object)
                continue;
            if (object->_inserted)
                continue;
            // A child's save hands its deletes up as this context's own pending deletes; its
            // notification may be merged before they are saved on, and must not drop them.
            if (object->_pending && object->_deleted)
                continue;
            unmarkPending(*object);
            object->_deleted = true;
            object->_fault = false;
            changed = true;
        }
        changed = changed || !inserted.empty();
        if (changed)
            ++_changeCount;
    }
    if (changed)
        notifyListeners();
}

void NSManagedObjectContext::addChangeListener(
    const std::shared_ptr<Object>& owner, std::function<void()> listener)
{
    std::lock_guard guard(_listenersLock);
    _listeners.emplace_back(owner, std::move(listener));
}

void NSManagedObjectContext::removeChangeListener(const Object* owner)
{
    std::lock_guard guard(_listenersLock);
    std::erase_if(_listeners, [&](auto& entry) {
        auto o = entry.first.lock();
        return !o || o.get() == owner;
    });
}

uint64_t NSManagedObjectContext::changeStamp() const
{
    uint64_t stamp = 0;
    auto context = this;
    for (; context->_parent; context = context->_parent.get())
        stamp += context->_changeCount.load();
    stamp += context->_changeCount.load();
    if (context->_coordinator)
        stamp += context->_coordinator->saveCount();
    return stamp;
}

void NSManagedObjectContext::notifyListeners()
{
    {
        std::lock_guard guard(_listenersLock);
        std::erase_if(_listeners, [](auto& entry) { return entry.first.expired(); });
        if (_listeners.empty())
            return;
    }
    auto weakSelf = std::weak_ptr<NSManagedObjectContext>(
        std::static_pointer_cast<NSManagedObjectContext>(shared_from_this()));
    performBlock([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(self->_listenersLock);
            for (auto& [owner, listener] : self->_listeners)
                if (!owner.expired())
                    calls.push_back(listener);
        }
        for (auto& call : calls)
            call();
    });
}
