// NSManagedObject: one stored object as a context sees it. Attributes are `Value`s (null when
// unset); relationships are other managed objects of the same context. An object belongs to
// one context and is used only on that context's queue; its state is guarded by the context's
// lock so that child contexts may read it while they fetch or save.
#pragma once

#include "Platform/CoreData/NSManagedObjectID.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NSManagedObjectContext;

class NSManagedObject : public Object {
public:
    static std::shared_ptr<NSManagedObject> make()
    {
        return std::shared_ptr<NSManagedObject>(new NSManagedObject());
    }
    ~NSManagedObject() override;

    const std::shared_ptr<NSManagedObjectID>& objectID() const { return _objectID; }
    const std::shared_ptr<NSEntityDescription>& entity() const { return _objectID->entity(); }
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const;

    // Attributes. An unknown key is a programming fault (NSException).
    Value valueForKey(const std::string& key) const override;
    Value valueForKey(const char* key) const { return valueForAttribute(key); } // no string made
    void setValue(std::string_view key, Value value); // no string made for a literal key

    // Relationships. Objects must belong to the same context.
    std::shared_ptr<NSManagedObject> relatedObject(std::string_view key) const;
    void setRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object);
    std::vector<std::shared_ptr<NSManagedObject>> relatedObjects(std::string_view key) const;
    void setRelatedObjects(
        std::string_view key, const std::vector<std::shared_ptr<NSManagedObject>>& objects);
    void addRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object);
    void removeRelatedObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object);

    std::string className() const override;
    std::string description() const override;

protected:
    NSManagedObject() = default;

    // Typed access for entity classes.
    template <typename T> std::shared_ptr<T> relatedObjectAs(std::string_view key) const
    {
        return std::dynamic_pointer_cast<T>(relatedObject(key));
    }
    template <typename T> std::vector<std::shared_ptr<T>> relatedObjectsAs(std::string_view key) const
    {
        auto objects = relatedObjects(key);
        std::vector<std::shared_ptr<T>> result;
        result.reserve(objects.size());
        for (auto& o : objects)
            if (auto t = std::dynamic_pointer_cast<T>(std::move(o)))
                result.push_back(std::move(t));
        return result;
    }

private:
    friend class NSManagedObjectContext;

    struct Relationship {
        bool loaded { false }; // to-many targets are read lazily
        std::vector<std::shared_ptr<NSManagedObjectID>> targets; // to-one: at most one
        // To-many: the owner's row version at which `targets` is the stored list, 0 when not
        // known so. Every change of a list with an inverse writes its owner's row again (the
        // inverse's upkeep makes the owner pending), so the list stands while the version does.
        int64_t version { 0 };
    };

    // Which attributes or relationships changed: a few flags, held in the object itself (made
    // for every object, so no allocation of their own) unless there are more than `Inline`.
    template <size_t Inline> class ChangeFlags {
    public:
        void assign(size_t count, bool value)
        {
            _heap.reset(count > Inline ? new bool[count] : nullptr);
            _size = count;
            std::fill(begin(), end(), value);
        }
        size_t size() const { return _size; }
        bool* begin() { return _heap ? _heap.get() : _inline; }
        bool* end() { return begin() + _size; }
        bool& operator[](size_t i) { return begin()[i]; }
        bool operator[](size_t i) const { return (_heap ? _heap.get() : _inline)[i]; }

    private:
        bool _inline [Inline] {};
        size_t _size { 0 };
        std::unique_ptr<bool[]> _heap;
    };

    size_t attributeIndexOrThrow(std::string_view key) const;
    Value valueForAttribute(std::string_view key) const;
    size_t relationshipIndexOrThrow(std::string_view key, bool toMany) const;

    // Set while the context holds the object: a context clears it for every object it lets go
    // of (unregistered, reset, or the context destroyed), so a set one points at a live context.
    NSManagedObjectContext* _contextRaw { nullptr };
    std::shared_ptr<NSManagedObjectID> _objectID;
    // The ID's entity, read on every attribute access and by the context's changes without
    // touching the ID (another cache line, cold for an object not used for a while).
    const NSEntityDescription* _entityRaw { nullptr };
    bool _fault { false }; // values not read yet
    bool _inserted { false };
    bool _deleted { false };
    bool _pending { false }; // in the context's change set
    // The stored row's version that _values were read from; 0 when they came from anywhere
    // else (a pending state above, this context's own changes). A fetch that meets the row at
    // this same version keeps the object as it is instead of reading its columns again.
    int64_t _rowVersion { 0 };
    std::vector<Value> _values;
    std::vector<Relationship> _relationships;
    ChangeFlags<32> _changedAttributes;
    ChangeFlags<8> _changedRelationships;
    std::vector<Value> _originalValues; // as read, kept from the first change for conflict checks
    // The to-ones as read (null for lists), kept with _originalValues: a move made above since
    // is a conflict too.
    std::vector<std::shared_ptr<NSManagedObjectID>> _originalToOne;
    // A to-many list as it was before its first change here, and the items added to it or taken
    // off it since (here or by a child's save), whatever their net change: a save hands up its
    // last step on each of those items, and a list this context changed itself that changed
    // above since is a conflict on the default policy. None for a new object.
    struct ListAsRead {
        size_t index { 0 };
        std::vector<std::shared_ptr<NSManagedObjectID>> targets;
        std::vector<std::shared_ptr<NSManagedObjectID>> touched;
        bool own { false }; // changed by this context itself, not only by a child's save
    };
    std::vector<ListAsRead> _originalLists;
    // The stored row's version this context's changes went on (its _rowVersion when it became
    // pending): the root's save writes the row only while the file still holds that version.
    int64_t _readVersion { 0 };
};
