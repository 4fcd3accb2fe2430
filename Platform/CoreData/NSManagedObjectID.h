// NSManagedObjectID: the identity of one stored object, shared by every context that holds a
// copy of it. Temporary until the root context's save gives it its row number; the same
// (entity, row) pair always maps to the same ID object while any context uses it.
#pragma once

#include "Platform/CoreData/NSEntityDescription.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>

class NSManagedObjectID final : public Object {
    struct Made {
        explicit Made() = default;
    };

public:
    static std::shared_ptr<NSManagedObjectID> make(std::shared_ptr<NSEntityDescription> entity, int64_t rowID = 0)
    {
        // One block for the ID and its counts (one made per inserted object).
        return std::make_shared<NSManagedObjectID>(Made(), std::move(entity), rowID);
    }
    // Only through make().
    NSManagedObjectID(Made, std::shared_ptr<NSEntityDescription> entity, int64_t rowID)
        : _entity(std::move(entity)), _rowID(rowID), _temporaryNumber(nextTemporaryNumber()) { }

    const std::shared_ptr<NSEntityDescription>& entity() const { return _entity; }
    bool isTemporaryID() const { return rowID() == 0; }
    int64_t rowID() const { return _rowID.load(std::memory_order_acquire); }
    std::string URIRepresentation() const
    {
        std::string uri;
        appendURIRepresentation(uri);
        return uri;
    }
    // The same appended to `out`, for callers that make many (one buffer, no temporaries).
    void appendURIRepresentation(std::string& out) const
    {
        auto row = rowID();
        char number[24];
        auto end = row ? std::to_chars(number, number + sizeof number, row).ptr
                       : std::to_chars(number, number + sizeof number, _temporaryNumber).ptr;
        auto& name = _entity->name();
        out.reserve(out.size() + 15 + name.size() + size_t(end - number));
        out += "x-coredata://";
        out += name;
        out += row ? "/p" : "/t";
        out.append(number, end);
    }
    std::string description() const override { return URIRepresentation(); }

private:
    friend class NSPersistentStoreCoordinator;
    friend class NSManagedObjectContext; // orders new objects as the store will number them
    static uint64_t nextTemporaryNumber()
    {
        static std::atomic<uint64_t> counter { 0 };
        return ++counter;
    }
    void setRowID(int64_t row) { _rowID.store(row, std::memory_order_release); }

    std::shared_ptr<NSEntityDescription> _entity;
    std::atomic<int64_t> _rowID;
    uint64_t _temporaryNumber;
};
