// The context's saving road: a save's validation, the conflict checks, the push of a child's
// changes into its parent and the root's write to the file, with its merge of what another
// connection committed since the root read it.
#include "Platform/CoreData/NSManagedObjectContext.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/NSManagedObjectContextInternal.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_set>
#include <utility>

using namespace coredata_detail;

namespace {
// Set while saveUnlessHeld saves: its push does not wait for a query of the file under way.
thread_local bool savingWithoutWaiting = false;
} // namespace

Result<void> NSManagedObjectContext::validate(NSManagedObject& object) const
{
    auto& attributes = object._entityRaw->attributes();
    for (size_t i = 0; i < attributes.size(); ++i) {
        auto& v = object._values[i];
        if (v.isNil())
            continue;
        bool ok = false;
        switch (attributes[i].attributeType) {
        case NSAttributeType::String:
            ok = v.isString();
            break;
        case NSAttributeType::Date:
            ok = v.isDate();
            break;
        case NSAttributeType::Binary:
            ok = v.isData();
            break;
        default:
            ok = v.isNumber();
            break;
        }
        if (!ok)
            return Error(NSCocoaErrorDomain, NSManagedObjectValidationError,
                Value::makeDictionary({ { NSLocalizedDescriptionKey,
                                            "The operation couldn't be completed. (Cocoa error 1550.)" },
                    { "NSValidationErrorKey", attributes[i].name }, { "NSValidationErrorValue", v },
                    { "NSValidationErrorObject", object.description() } }));
    }
    return {};
}

bool NSManagedObjectContext::movedAbove(
    const NSManagedObject& object, const std::vector<std::shared_ptr<NSManagedObjectID>>& above)
{
    auto& relationships = object._entityRaw->relationships();
    for (size_t i = 0; i < object._originalToOne.size(); ++i) {
        if (relationships[i].toMany)
            continue;
        auto* now = i < above.size() ? above[i].get() : nullptr;
        if (now != object._originalToOne[i].get())
            return true;
    }
    return false;
}

void NSManagedObjectContext::readAgainIfUnchanged(NSManagedObject& object)
{
    if (object._pending || object._fault || object._inserted || !_parent)
        return;
    // Unchanged here, it shows what it read earlier: changes go on what the contexts above
    // hold now, as they would on an object read now.
    if (int64_t version = versionHeldAbove(object)) {
        object._rowVersion = version;
        for (size_t i = 0; i < object._relationships.size(); ++i)
            if (object._entityRaw->relationships()[i].toMany && !listHeldAt(object, i, version))
                object._relationships[i] = {};
    } else {
        object._fault = true;
        fireFault(object);
    }
}

NSManagedObject& NSManagedObjectContext::presentObject(const std::shared_ptr<NSManagedObjectID>& id)
{
    auto& object = registeredOrFault(id);
    readAgainIfUnchanged(object);
    if (object._fault)
        fireFault(object);
    return object;
}

bool NSManagedObjectContext::deletedHereOrAbove(const NSManagedObjectID* id)
{
    auto* top = this;
    for (auto context = this; context; context = context->_parent.get()) {
        std::lock_guard guard(context->_lock);
        if (auto object = context->registered(id)) {
            if (object->_deleted)
                return true;
            if (object->_pending)
                return false;
        }
        top = context;
    }
    // Once its delete is saved all the way down no context holds the object any more: only the
    // file tells.
    if (!id->rowID() || !top->_coordinator)
        return false;
    auto [known, fresh] = _rowsLookedUp.try_emplace(id, false);
    if (fresh) {
        auto held = top->_coordinator->hasRow(*id);
        known->second = held && !*held;
    }
    return known->second;
}

namespace {
Error mergeConflict(const std::vector<NSManagedObject*>& objects)
{
    Value list = Value::makeArray();
    for (auto* o : objects)
        list.append(Value(o->objectID()->URIRepresentation()));
    return Error(NSCocoaErrorDomain, NSManagedObjectMergeError,
        Value::makeDictionary({ { NSLocalizedDescriptionKey, "Could not merge changes." },
            { "conflictList", std::move(list) } }));
}
} // namespace

Result<void> NSManagedObjectContext::checkConflicts(const std::vector<NSManagedObject*>& pending)
{
    auto& parent = *_parent;
    for (auto* o : pending) {
        if (o->_inserted || o->_deleted)
            continue;
        bool ownList = false;
        for (auto& list : o->_originalLists)
            ownList = ownList || (list.own && o->_changedRelationships[list.index]);
        if (o->_originalValues.empty() && !ownList)
            continue;
        auto state = parent.stateForObjectID(o->_objectID, true);
        if (!state)
            return state.error();
        if (!*state || (*state)->deleted)
            continue; // deleted above: nothing of it is kept to conflict with
        if (!o->_originalValues.empty()
            && ((*state)->values != o->_originalValues || movedAbove(*o, (*state)->toOne)))
            return mergeConflict({ o });
        // A list this context changed itself that is no longer the list it read, compared as a
        // fetch here would read it now.
        for (auto& list : o->_originalLists) {
            if (!list.own || !o->_changedRelationships[list.index])
                continue;
            auto now = toManyTargetsAbove(o->_objectID, list.index);
            if (!now)
                return now.error();
            if (*now != list.targets)
                return mergeConflict({ o });
        }
    }
    return {};
}

Result<void> NSManagedObjectContext::pushToParent(
    std::vector<NSManagedObject*>& pending, std::vector<std::shared_ptr<NSManagedObjectID>>& gone)
{
    root()->catchUpWithOtherConnections(!savingWithoutWaiting);
    auto& parent = *_parent;
    std::lock_guard guard(parent._lock);
    // Told to a thread that would rather not wait for this push (see saveUnlessHeld).
    WriteHold::Scope pushing(parent._saveHold);
    if (_mergePolicy == NSMergePolicyType::NSErrorMergePolicyType)
        if (auto checked = checkConflicts(pending); !checked)
            return checked;
    // What the parent does with the child's changes is no change of its own (see rememberList),
    // and what it leaves out as deleted is told back to the child.
    struct Applying {
        NSManagedObjectContext& parent;
        std::vector<std::shared_ptr<NSManagedObjectID>>& gone;
        ~Applying()
        {
            parent._applyingChildChange = false;
            parent._rowsLookedUp.clear();
            gone = std::move(parent._goneAbove);
            parent._goneAbove.clear();
        }
    } applying { parent, gone };
    parent._applyingChildChange = true;
    parent._goneAbove.clear();
    parent._rowsLookedUp.clear();
    // The parent's objects first, each object's memory asked for ahead of its turn: a save moves
    // thousands of objects whose lines the cache has lost (the child's since its changes were
    // made, the parent's since its last save, on its own thread), and one by one every field,
    // value array and value's block would be a miss of its own. The registry holds the parent's
    // objects: looking at them takes no reference.
    constexpr size_t kAhead = 4; // objects between the stages: fields, value arrays, blocks
    bool storeTrumps = _mergePolicy == NSMergePolicyType::NSMergeByPropertyStoreTrumpMergePolicyType;
    std::vector<NSManagedObject*> above(pending.size());
    std::vector<std::pair<const NSManagedObject*, NSManagedObject*>> relationships; // changed ones, set after
    // On store trumps, the to-ones (object, relationship) the child changed that the parent moved
    // since the child read them: the parent's stand, and so does every list's membership of them.
    StoreTrumped trumped;
    std::vector<NSManagedObject*> insertedHere; // the parent's objects of new ones, on store trumps
    std::vector<NSManagedObject*> deletions; // the parent's objects of the deletes, let go of after
    for (size_t k = 0; k < pending.size(); ++k) {
        if (k + kAhead < pending.size())
            __builtin_prefetch(&pending[k + kAhead]->_objectID);
        above[k] = parent.registered(pending[k]->_objectID.get());
    }
    for (size_t k = 0; k < pending.size(); ++k) {
        if (size_t ahead = k + 3 * kAhead; ahead < pending.size()) {
            prefetchObject(pending[ahead]);
            if (above[ahead])
                prefetchObject(above[ahead]);
        }
        if (size_t ahead = k + 2 * kAhead; ahead < pending.size()) {
            prefetchValues(pending[ahead]->_values);
            if (above[ahead])
                prefetchValues(above[ahead]->_values);
        }
        if (size_t ahead = k + kAhead; ahead < pending.size() && !pending[ahead]->_deleted) {
            prefetchBlocks(pending[ahead]->_values);
            if (above[ahead])
                prefetchBlocks(above[ahead]->_values);
        }
        auto* o = pending[k];
        auto* existing = above[k];
        if (o->_deleted) {
            if (existing && existing->_inserted) {
                parent.unregister(*existing);
                continue;
            }
            // One the parent holds may have been related to others there since the child read
            // it; one it does not hold needs no look (a list naming it hides it once deleted).
            if (existing) {
                parent.readAgainIfUnchanged(*existing);
                deletions.push_back(existing);
            } else {
                existing = parent.makeObject(o->_objectID).get();
                existing->_fault = true;
            }
            existing->_deleted = true;
            parent.markPending(*existing);
            continue;
        }
        if (!existing) {
            existing = parent.makeObject(o->_objectID).get();
            if (!o->_inserted) {
                existing->_fault = true;
                parent.fireFault(*existing);
                if (existing->_deleted) {
                    parent.unregister(*existing); // gone meanwhile: nothing to update
                    continue;
                }
            }
        } else if (existing->_fault) {
            parent.fireFault(*existing);
        } else if (!o->_inserted) {
            parent.readAgainIfUnchanged(*existing);
        }
        if (existing->_deleted)
            continue;
        auto& target = *existing;
        bool indexed = target._pending;
        if (indexed) {
            parent.indexErase(target);
        } else {
            // What the parent kept of an earlier look that changed nothing is no read of its
            // own: its save hands on the child's change, which the child checked already.
            target._originalValues.clear();
            target._originalToOne.clear();
        }
        if (o->_inserted) {
            target._inserted = true;
            target._values = o->_values;
            for (size_t i = 0; i < o->_relationships.size(); ++i) {
                target._relationships[i] = o->_relationships[i];
                target._relationships[i].loaded = true;
                // A new object relates to none of what was deleted above since the child read it,
                // nor to a new object the child deleted again (which never comes here).
                std::erase_if(
                    target._relationships[i].targets, [&](const std::shared_ptr<NSManagedObjectID>& id) {
                        if (id && id->isTemporaryID() && !registered(id.get())
                            && !parent.registered(id.get()))
                            return true;
                        if (!id || !parent.deletedHereOrAbove(id.get()))
                            return false;
                        parent._goneAbove.push_back(id);
                        return true;
                    });
            }
            std::fill(target._changedAttributes.begin(), target._changedAttributes.end(), true);
            std::fill(target._changedRelationships.begin(), target._changedRelationships.end(), true);
            if (storeTrumps)
                insertedHere.push_back(&target);
        } else {
            for (size_t i = 0; i < o->_values.size(); ++i)
                if (o->_changedAttributes[i]) {
                    // Changed above since this context read it: that change stands.
                    if (storeTrumps && i < o->_originalValues.size()
                        && target._values[i] != o->_originalValues[i])
                        continue;
                    target._values[i] = o->_values[i];
                    target._changedAttributes[i] = true;
                }
            if (std::find(o->_changedRelationships.begin(), o->_changedRelationships.end(), true)
                != o->_changedRelationships.end()) {
                relationships.emplace_back(o, &target);
                if (storeTrumps && !o->_originalToOne.empty()) {
                    auto& described = o->_entityRaw->relationships();
                    for (size_t i = 0; i < o->_relationships.size(); ++i) {
                        if (described[i].toMany || !o->_changedRelationships[i] || i >= o->_originalToOne.size())
                            continue;
                        auto& now = target._relationships[i].targets;
                        auto* held = now.empty() ? nullptr : now[0].get();
                        if (held != o->_originalToOne[i].get())
                            trumped.insert({ o->_objectID.get(), i });
                    }
                }
            }
        }
        if (indexed)
            parent.indexInsert(target);
        parent.markPending(target);
    }
    // A new object relates to an item whose move the parent trumped as the parent has it: not
    // (the item's to-one, the side that decides, stays the parent's).
    for (auto* target : insertedHere) {
        auto& described = target->_entityRaw->relationships();
        for (size_t i = 0; i < described.size(); ++i) {
            if (described[i].inverseIndex < 0)
                continue;
            size_t inverse = size_t(described[i].inverseIndex);
            if (model()->entities()[described[i].destinationEntityIndex]->relationships()[inverse].toMany)
                continue;
            std::erase_if(target->_relationships[i].targets,
                [&](const std::shared_ptr<NSManagedObjectID>& id) { return id && trumped.count({ id.get(), inverse }); });
        }
    }
    // Relationships once every object of the save is in the parent (a list read from above
    // must not meet an object of this save there). Lists first, so that a list keeps the
    // child's order; a to-one's upkeep of its owners' lists then changes only what the child
    // could not know (an owner the parent took it into meanwhile).
    for (bool toMany : { true, false })
        for (auto [o, target] : relationships) {
            if (target->_deleted)
                continue;
            auto& described = o->_entityRaw->relationships();
            for (size_t i = 0; i < o->_relationships.size(); ++i)
                if (described[i].toMany == toMany && o->_changedRelationships[i]
                    && o->_relationships[i].loaded && !trumped.count({ o->_objectID.get(), i }))
                    parent.pushRelationship(*target, *o, i, storeTrumps ? &trumped : nullptr);
        }
    for (auto* gone : deletions)
        parent.letGoOf(*gone);
    return {};
}

void NSManagedObjectContext::letGoOf(NSManagedObject& gone)
{
    auto& relationships = gone._entityRaw->relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].inverseIndex < 0)
            continue;
        if (relationships[i].toMany)
            loadToMany(gone, i);
        else if (gone._fault)
            fireFault(gone);
        size_t inverse = size_t(relationships[i].inverseIndex);
        auto targets = gone._relationships[i].targets;
        for (auto& id : targets) {
            if (!id)
                continue;
            auto& target = presentObject(id);
            if (target._deleted)
                continue;
            if (target._entityRaw->relationships()[inverse].toMany) {
                removeToMany(target, inverse, gone, false);
            } else {
                auto& back = target._relationships[inverse].targets;
                if (!back.empty() && back[0] == gone._objectID)
                    setToOne(target, inverse, nullptr, false);
            }
        }
    }
}

void NSManagedObjectContext::pushRelationship(NSManagedObject& target, const NSManagedObject& changed,
    size_t relationshipIndex, const StoreTrumped* trumped)
{
    bool wasChanged = target._changedRelationships[relationshipIndex];
    auto& mine = changed._relationships[relationshipIndex].targets;
    auto& list = target._relationships[relationshipIndex];
    auto& description = target._entityRaw->relationships()[relationshipIndex];
    if (!description.toMany) {
        auto from = list.targets.empty() ? nullptr : list.targets[0];
        auto to = mine.empty() ? nullptr : mine[0];
        // One to one: the other side's move the parent's trumped is this one too.
        if (trumped && description.inverseIndex >= 0) {
            size_t inverse = size_t(description.inverseIndex);
            for (auto* side : { from.get(), to.get() })
                if (side && !side->entity()->relationships()[inverse].toMany && trumped->count({ side, inverse }))
                    return;
        }
        target._changedRelationships[relationshipIndex] = true;
        // An object deleted here or above (by this context or another child's save) is no owner.
        if (to && deletedHereOrAbove(to.get())) {
            _goneAbove.push_back(std::move(to));
            to = nullptr;
        }
        if (from != to && description.inverseIndex >= 0) {
            // Another child's save may have moved the object since this child read it: the
            // owner this context holds lets go of it, whichever that is.
            size_t inverse = size_t(description.inverseIndex);
            if (from) {
                auto& previous = presentObject(from);
                if (!previous._deleted) {
                    if (previous._entityRaw->relationships()[inverse].toMany)
                        removeToMany(previous, inverse, target, false);
                    else
                        setToOne(previous, inverse, nullptr, false);
                }
            }
            if (to) {
                auto& next = presentObject(to);
                if (!next._deleted) {
                    if (next._entityRaw->relationships()[inverse].toMany)
                        addToMany(next, inverse, target, false);
                    else
                        setToOne(next, inverse, &target, false);
                } else {
                    _goneAbove.push_back(std::move(to));
                    to = nullptr;
                }
            }
        }
        list.targets.clear();
        if (to)
            list.targets.push_back(std::move(to));
        list.loaded = true;
        return;
    }
    // A list not changed here is what the contexts above hold now, not a copy read earlier
    // (unless it is known to be the stored list at the row's version; the root's lists are the
    // file's as far as it knows).
    if (!wasChanged && _parent && !listHeldAt(target, relationshipIndex, target._rowVersion))
        list = {};
    loadToMany(target, relationshipIndex);
    auto& theirs = list.targets;
    const NSManagedObject::ListAsRead* read = nullptr;
    for (auto& l : changed._originalLists)
        if (l.index == relationshipIndex)
            read = &l;
    using Ids = std::unordered_set<const NSManagedObjectID*>;
    Ids touched;
    bool refusedStep = false;
    if (read) {
        // On store trumps, a list without an inverse is one property: changed here since the child
        // read it, this context's stands whole (what either side deleted is left out of the look:
        // a delete is no change of the list). With an inverse, the child's step on an item stands
        // as the item's move does (the item's to-one decides, above).
        auto visible = [&](const std::vector<std::shared_ptr<NSManagedObjectID>>& ids) {
            std::vector<const NSManagedObjectID*> shown;
            for (auto& id : ids)
                if (id && !deletedHereOrAbove(id.get()))
                    shown.push_back(id.get());
            return shown;
        };
        if (trumped && description.inverseIndex < 0 && visible(theirs) != visible(read->targets))
            return;
        std::optional<size_t> inverse;
        if (trumped && description.inverseIndex >= 0) {
            auto& destination = *model()->entities()[description.destinationEntityIndex];
            if (!destination.relationships()[size_t(description.inverseIndex)].toMany)
                inverse = size_t(description.inverseIndex);
        }
        for (auto& id : read->touched) {
            if (inverse && id && trumped->count({ id.get(), *inverse })) {
                refusedStep = true;
                continue;
            }
            touched.insert(id.get());
        }
    }
    target._changedRelationships[relationshipIndex] = true;
    beforeChange(target);
    auto* kept = rememberList(target, relationshipIndex);
    if (kept && read)
        for (auto& id : read->touched)
            if (touched.count(id.get()))
                kept->touched.push_back(id);
    if (!read || (theirs == read->targets && !refusedStep)) {
        // Nobody changed it here since the child read it: the child's list, in its order.
        theirs = mine;
    } else {
        // Another save came between: the child's last step on each item it touched (pinned and
        // unpinned is not pinned, whatever the list held when the child read it), the rest as
        // this context holds it.
        Ids members, present;
        for (auto& id : mine)
            members.insert(id.get());
        std::erase_if(theirs, [&](auto& id) { return touched.count(id.get()) && !members.count(id.get()); });
        for (auto& id : theirs)
            present.insert(id.get());
        for (auto& id : mine)
            if (touched.count(id.get()) && present.insert(id.get()).second)
                theirs.push_back(id);
    }
    // A new object the child deleted again never came here: its place in the list does not
    // either (a list without an inverse keeps a deleted object's ID).
    std::erase_if(theirs, [&](const std::shared_ptr<NSManagedObjectID>& id) {
        return id && id->isTemporaryID() && !registered(id.get());
    });
    // What the child added that was deleted here or above since is left out.
    if (!touched.empty())
        std::erase_if(theirs, [&](const std::shared_ptr<NSManagedObjectID>& id) {
            if (!touched.count(id.get()) || !deletedHereOrAbove(id.get()))
                return false;
            _goneAbove.push_back(id);
            return true;
        });
    markPending(target);
}

void NSManagedObjectContext::afterPush(
    const std::vector<NSManagedObject*>& pending, const std::vector<std::shared_ptr<NSManagedObjectID>>& gone)
{
    if (gone.empty())
        return;
    std::unordered_set<const NSManagedObjectID*> ids;
    for (auto& id : gone)
        ids.insert(id.get());
    for (auto* o : pending) {
        if (o->_deleted)
            continue;
        for (auto& r : o->_relationships)
            std::erase_if(r.targets, [&](auto& id) { return id && ids.count(id.get()); });
    }
    for (auto& id : gone)
        if (auto* object = registered(id.get()); object && !object->_pending) {
            object->_deleted = true;
            object->_fault = false;
            object->_rowVersion = 0;
        }
    ++_changeCount;
}

Result<void> NSManagedObjectContext::writeToStore(std::vector<NSManagedObject*>& pending,
    std::vector<int64_t>& versions, std::vector<std::shared_ptr<NSManagedObjectID>>& gone)
{
    if (!_coordinator)
        return Error::make(
            NSCocoaErrorDomain, NSPersistentStoreCoordinatorLockingError, "The context has no store");
    // From the first look at the file to the commit, under its write lock: what the merges
    // below read is what the write meets, so another connection's commits never wear the
    // tries out.
    return _coordinator->performWrite([&]() -> Result<void> {
        // What it holds unchanged is read again on use after another connection's commit, so a
        // merge below meets the file's present rows.
        catchUpWithOtherConnections();
        if (_othersCommittedSinceWrite) {
            if (auto kept = keepUpOwnersAsStored(); !kept)
                return kept;
            pending.clear();
            for (auto& set : _pending)
                for (auto* o : set)
                    pending.push_back(o);
        }
        // Under the write lock one merge round meets every row as it stays; the bound only guards
        // against a merge that would not settle.
        constexpr int kTries = 8;
        bool overwrite = _mergePolicy != NSMergePolicyType::NSErrorMergePolicyType;
        for (int attempt = 1;; ++attempt) {
            std::vector<NSPersistentStoreCoordinator::Change> changes;
            changes.reserve(pending.size());
            // A list is written as the object holds it unless it names deleted objects; only then is
            // the list without them made (kept here through the save).
            std::deque<std::vector<std::shared_ptr<NSManagedObjectID>>> liveLists;
            auto isDeleted = [&](const std::shared_ptr<NSManagedObjectID>& id) {
                auto t = registered(id.get());
                return t && t->_deleted;
            };
            for (size_t k = 0; k < pending.size(); ++k) {
                if (k + 8 < pending.size())
                    prefetchObject(pending[k + 8]);
                if (k + 4 < pending.size())
                    __builtin_prefetch(pending[k + 4]->_relationships.data());
                auto* o = pending[k];
                NSPersistentStoreCoordinator::Change change;
                change.objectID = &o->_objectID;
                // The row as this context read it: written only while the file still holds it so.
                change.expectedVersion = o->_inserted ? 0 : o->_readVersion;
                if (o->_deleted) {
                    change.kind = NSPersistentStoreCoordinator::Change::Kind::Delete;
                    changes.push_back(std::move(change));
                    continue;
                }
                if (o->_fault)
                    fireFault(*o);
                change.kind = o->_inserted ? NSPersistentStoreCoordinator::Change::Kind::Insert
                                           : NSPersistentStoreCoordinator::Change::Kind::Update;
                change.values = &o->_values;
                auto& relationships = o->_entityRaw->relationships();
                for (size_t i = 0; i < relationships.size(); ++i) {
                    auto& r = o->_relationships[i];
                    if (!relationships[i].toMany) {
                        if (r.targets.empty() || isDeleted(r.targets[0]))
                            continue;
                        if (change.toOne.empty())
                            change.toOne.resize(relationships.size());
                        change.toOne[i] = r.targets[0];
                    } else if ((o->_inserted || o->_changedRelationships[i]) && r.loaded) {
                        if (std::none_of(r.targets.begin(), r.targets.end(), isDeleted)) {
                            change.toMany.emplace_back(i, &r.targets);
                            continue;
                        }
                        auto& live = liveLists.emplace_back();
                        for (auto& id : r.targets)
                            if (!isDeleted(id))
                                live.push_back(id);
                        change.toMany.emplace_back(i, &live);
                    }
                }
                changes.push_back(std::move(change));
            }
            std::vector<size_t> conflicts;
            auto saved = _coordinator->save(changes, &versions, &conflicts, overwrite ? &gone : nullptr);
            if (saved) {
                _othersCommittedSinceWrite = false;
                // The lists just written are the stored lists at their owners' new versions.
                for (size_t k = 0; k < pending.size(); ++k) {
                    auto* o = pending[k];
                    if (o->_deleted)
                        continue;
                    for (auto& r : o->_relationships)
                        r.version = 0;
                    for (auto& [index, targets] : changes[k].toMany)
                        if (targets == &o->_relationships[index].targets)
                            o->_relationships[index].version = versions[k];
                }
                return saved;
            }
            if (conflicts.empty())
                return saved;
            std::vector<NSManagedObject*> conflicted;
            for (size_t k : conflicts)
                conflicted.push_back(pending[k]);
            if (_mergePolicy == NSMergePolicyType::NSErrorMergePolicyType || attempt == kTries)
                return mergeConflict(conflicted);
            // Overwrite: each row another connection changed is taken as it is now, this context's
            // changes on it; the merge may change more objects here (the other sides of
            // relationships), which the next try writes too.
            // Every row first, then the other sides: an owner that lets go of an object must hold the
            // file's list by then, or its own merge would take the object back from the file.
            catchUpWithOtherConnections();
            std::vector<std::function<void()>> upkeep;
            for (auto* o : conflicted)
                if (auto merged = mergeStoredRow(*o, upkeep); !merged)
                    return merged;
            for (auto& step : upkeep)
                step();
            pending.clear();
            for (auto& set : _pending)
                for (auto* o : set)
                    pending.push_back(o);
        }
    });
}

void NSManagedObjectContext::keepUpOwner(
    const std::shared_ptr<NSManagedObjectID>& owner, size_t inverse, NSManagedObject& object, bool takes)
{
    auto& other = presentObject(owner);
    if (other._deleted)
        return;
    if (other._entityRaw->relationships()[inverse].toMany) {
        if (takes)
            addToMany(other, inverse, object, false);
        else
            removeToMany(other, inverse, object, false);
        return;
    }
    auto& back = other._relationships[inverse].targets;
    bool holds = !back.empty() && back[0] == object._objectID;
    if (takes && !holds)
        setToOne(other, inverse, &object, false);
    else if (!takes && holds)
        setToOne(other, inverse, nullptr, false);
}

Result<void> NSManagedObjectContext::keepUpOwnersAsStored()
{
    std::vector<std::function<void()>> upkeep;
    for (auto& set : _pending)
        for (auto* o : set) {
            if (o->_inserted || !o->_readVersion)
                continue;
            auto& relationships = o->_entityRaw->relationships();
            bool kept = false;
            for (size_t i = 0; i < relationships.size(); ++i)
                kept = kept
                    || (!relationships[i].toMany && relationships[i].inverseIndex >= 0
                        && (o->_deleted || o->_changedRelationships[i]));
            if (!kept)
                continue;
            auto row = _coordinator->rowForObjectID(*o->_objectID);
            if (!row)
                return row.error();
            if (!*row || (*row)->version != o->_readVersion)
                continue; // changed since it was read: the write meets it and merges it
            for (size_t i = 0; i < relationships.size(); ++i) {
                if (relationships[i].toMany || relationships[i].inverseIndex < 0
                    || !(o->_deleted || o->_changedRelationships[i]))
                    continue;
                auto stored = i < (*row)->toOne.size() ? (*row)->toOne[i] : nullptr;
                auto mine = o->_deleted || o->_relationships[i].targets.empty()
                    ? nullptr
                    : o->_relationships[i].targets[0];
                if (stored == mine)
                    continue;
                size_t inverse = size_t(relationships[i].inverseIndex);
                if (stored)
                    upkeep.push_back([this, o, stored, inverse] { keepUpOwner(stored, inverse, *o, false); });
                if (mine)
                    upkeep.push_back([this, o, mine, inverse] { keepUpOwner(mine, inverse, *o, true); });
            }
        }
    for (auto& step : upkeep)
        step();
    return {};
}

Result<void> NSManagedObjectContext::mergeStoredRow(
    NSManagedObject& object, std::vector<std::function<void()>>& upkeep)
{
    auto row = _coordinator->rowForObjectID(*object._objectID);
    if (!row)
        return row.error();
    auto& relationships = object._entityRaw->relationships();
    if (!*row) {
        // Deleted by the other connection: deleted here too, and what this context related to
        // it lets go of it.
        object._readVersion = 0;
        if (!object._deleted) {
            object._deleted = true;
            upkeep.push_back([this, &object] { letGoOf(object); });
        }
        return {};
    }
    object._readVersion = (*row)->version;
    if (object._deleted) {
        // The delete stands; what the other connection related to the object since lets go of
        // it as well (its lists read again from the file).
        for (size_t i = 0; i < relationships.size(); ++i) {
            auto& r = object._relationships[i];
            r = {};
            if (!relationships[i].toMany && i < (*row)->toOne.size() && (*row)->toOne[i])
                r.targets.push_back((*row)->toOne[i]);
            r.loaded = !relationships[i].toMany;
        }
        upkeep.push_back([this, &object] { letGoOf(object); });
        return {};
    }
    bool indexed = object._pending;
    if (indexed)
        indexErase(object);
    for (size_t i = 0; i < object._values.size(); ++i)
        if (!object._changedAttributes[i] && i < (*row)->values.size())
            object._values[i] = std::move((*row)->values[i]);
    if (indexed)
        indexInsert(object);
    for (size_t i = 0; i < relationships.size(); ++i) {
        auto& r = object._relationships[i];
        auto& description = relationships[i];
        if (!description.toMany) {
            auto stored = i < (*row)->toOne.size() ? (*row)->toOne[i] : nullptr;
            if (!object._changedRelationships[i]) {
                r.targets.clear();
                if (stored)
                    r.targets.push_back(std::move(stored));
                r.loaded = true;
                continue;
            }
            // This context's target stands; the one the file holds now lets go of the object.
            auto mine = r.targets.empty() ? nullptr : r.targets[0];
            if (stored && stored != mine && description.inverseIndex >= 0)
                upkeep.push_back([this, &object, stored, inverse = size_t(description.inverseIndex)] {
                    keepUpOwner(stored, inverse, object, false);
                });
            continue;
        }
        if (!object._changedRelationships[i]) {
            r = {}; // read again on use
            continue;
        }
        // The file's list, with this context's last step on each item it touched.
        auto stored = _coordinator->toManyTargets(*object._objectID, i);
        if (!stored)
            return stored.error();
        std::unordered_set<const NSManagedObjectID*> touched, members, present;
        for (auto& list : object._originalLists)
            if (list.index == i) {
                for (auto& id : list.touched)
                    touched.insert(id.get());
                list.targets = *stored;
            }
        for (auto& id : r.targets)
            members.insert(id.get());
        auto merged = std::move(*stored);
        std::erase_if(merged, [&](auto& id) { return touched.count(id.get()) && !members.count(id.get()); });
        for (auto& id : merged)
            present.insert(id.get());
        for (auto& id : r.targets)
            if (touched.count(id.get()) && present.insert(id.get()).second)
                merged.push_back(id);
        r.targets = std::move(merged);
        r.loaded = true;
    }
    return {};
}

std::optional<Result<void>> NSManagedObjectContext::saveUnlessHeld(const std::function<void()>& wake)
{
    // A root takes the file's write lock before its own: it saves as ever.
    if (!_parent)
        return save();
    // Put off only by another thread's change: a child's push into this context, the parent's own
    // save, a write of the file (a writer takes the file before its context, and the save would
    // meet it there, waiting for the whole write). A reader holds a lock a moment: the save waits
    // for it, as a plain one does. Another thread may begin a change in the moment between the
    // look and the save: the save then waits for it too.
    NSPersistentStoreCoordinator* file = _parent->_parent ? nullptr : _parent->_coordinator.get();
    for (;;) {
        bool putOff = false, again = false;
        auto look = [&](bool held, const std::function<bool(std::function<void()>)>& keepWake) {
            if (putOff || again || !held)
                return;
            if (!wake || keepWake(wake))
                putOff = true;
            else
                again = true; // let go in between: look once more
        };
        look(isSavedIntoByAnotherThread(), [&](auto w) { return wakeWhenSavedInto(std::move(w)); });
        look(_parent->isSavedIntoByAnotherThread(), [&](auto w) { return _parent->wakeWhenSavedInto(std::move(w)); });
        if (file)
            look(file->isWrittenByAnotherThread(), [&](auto w) { return file->wakeWhenWriteEnds(std::move(w)); });
        if (putOff)
            return std::nullopt;
        if (!again) {
            struct Scope {
                bool was = std::exchange(savingWithoutWaiting, true);
                ~Scope() { savingWithoutWaiting = was; }
            } scope;
            return save();
        }
    }
}

Result<void> NSManagedObjectContext::save()
{
    // The notification's lists of URIs, made while each object is at hand; the deleted objects
    // are held until it is posted, as their IDs are.
    Value inserted = Value::makeArray(), updated = Value::makeArray(), deleted = Value::makeArray();
    std::vector<std::shared_ptr<NSManagedObject>> gone;
    // At the root, the file's write lock is taken before this context's: while another connection
    // writes, the wait holds nothing that a fetch through this context needs.
    struct Write {
        NSPersistentStoreCoordinator* coordinator { nullptr };
        void end()
        {
            if (coordinator)
                coordinator->endWrite();
            coordinator = nullptr;
        }
        ~Write() { end(); }
    } write;
    if (!_parent && _coordinator && hasChanges()) {
        if (auto begun = _coordinator->beginWrite(); !begun)
            return begun;
        write.coordinator = _coordinator.get();
    }
    {
        std::lock_guard guard(_lock);
        WriteHold::Scope saving(_saveHold);
        // Sized first: inserting a set's range would walk its nodes twice (to count, to copy).
        std::vector<NSManagedObject*> pending;
        size_t count = 0;
        for (auto& set : _pending)
            count += set.size();
        if (!count)
            return {};
        pending.reserve(count);
        for (auto& set : _pending)
            for (auto* o : set)
                pending.push_back(o);
        // The first look at each object in this save: its fields and values asked for ahead.
        for (size_t k = 0; k < pending.size(); ++k) {
            if (k + 8 < pending.size())
                prefetchObject(pending[k + 8]);
            if (k + 4 < pending.size() && !pending[k + 4]->_deleted)
                prefetchValues(pending[k + 4]->_values);
            if (!pending[k]->_deleted)
                if (auto r = validate(*pending[k]); !r)
                    return r;
        }
        std::vector<int64_t> versions;
        std::vector<std::shared_ptr<NSManagedObjectID>> goneAbove;
        auto result = _parent ? pushToParent(pending, goneAbove) : writeToStore(pending, versions, goneAbove);
        if (!result)
            return result;
        // Every pending object leaves the indexes and the pending sets: they are emptied at
        // once instead of taking each object out.
        _indexes.clear();
        for (auto& set : _pending)
            set.clear();
        ++_changeCount;
        std::string uri;
        for (size_t i = 0; i < pending.size(); ++i) {
            // The objects lie scattered: each one's lines are asked for a few objects ahead and
            // its ID's when its own have come.
            if (i + 4 < pending.size())
                prefetchObject(pending[i + 4]);
            if (i + 2 < pending.size()) {
                auto* ahead = pending[i + 2];
                __builtin_prefetch(ahead->_objectID.get());
                if (ahead->_deleted)
                    _registered.prefetch(ahead->_objectID.get());
            }
            auto* o = pending[i];
            o->_pending = false;
            // Written to the file: the object now holds its row at the version written.
            if (i < versions.size())
                o->_rowVersion = versions[i];
            uri.clear();
            o->_objectID->appendURIRepresentation(uri);
            if (o->_deleted) {
                deleted.append(Value(std::string_view(uri)));
                gone.push_back(forget(*o)); // out of the pending sets already, the change counted
                continue;
            }
            (o->_inserted ? inserted : updated).append(Value(std::string_view(uri)));
            o->_inserted = false;
            o->_originalValues.clear();
            o->_originalToOne.clear();
            o->_originalLists.clear();
            std::fill(o->_changedAttributes.begin(), o->_changedAttributes.end(), false);
            std::fill(o->_changedRelationships.begin(), o->_changedRelationships.end(), false);
        }
        afterPush(pending, goneAbove);
    }
    write.end();
    Value userInfo = Value::makeDictionary();
    userInfo.set(NSInsertedObjectsKey, std::move(inserted));
    userInfo.set(NSUpdatedObjectsKey, std::move(updated));
    userInfo.set(NSDeletedObjectsKey, std::move(deleted));
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSManagedObjectContextDidSaveNotification, shared_from_this(), userInfo);
    if (_parent)
        _parent->notifyListeners();
    notifyListeners();
    release(gone);
    return {};
}

void NSManagedObjectContext::release(std::vector<std::shared_ptr<NSManagedObject>>& objects)
{
    // Mostly the last references, to objects whose memory was last touched long ago in cache
    // terms (made a save or more before): destroying them one by one waits for miss after miss.
    // Each object's lines are asked for a few objects ahead, its arrays two ahead, and what its
    // values and lists hold one ahead, so the misses overlap. Hints only: what is destroyed,
    // and in what order, stays the same.
    size_t count = objects.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 4 < count && objects[i + 4])
            prefetchObject(objects[i + 4].get());
        if (i + 2 < count && objects[i + 2]) {
            auto& o = *objects[i + 2];
            if (!o._values.empty()) {
                __builtin_prefetch(o._values.data(), 1);
                __builtin_prefetch(&o._values.back(), 1);
            }
            if (!o._relationships.empty())
                __builtin_prefetch(o._relationships.data(), 1);
            prefetchCount(o._objectID.get());
        }
        if (i + 1 < count && objects[i + 1]) {
            auto& o = *objects[i + 1];
            prefetchBlocks(o._values);
            for (auto& r : o._relationships)
                for (auto& id : r.targets)
                    prefetchCount(id.get());
        }
        objects[i].reset();
    }
    objects.clear();
}
