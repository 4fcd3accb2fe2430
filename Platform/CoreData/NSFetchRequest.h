// NSFetchRequest: entity, predicate, sort and limit of a fetch. A fetch limit of 0 means none.
#pragma once

#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"

#include <memory>
#include <string>
#include <vector>

// Holds the terms of a fetch and does no fetching itself. The entity name is fixed at creation,
// while the predicate, sort and limit can be changed through their setters. A fetched-results
// controller keeps the request by shared pointer and runs it again on later changes, so a term
// changed here takes effect at that controller's next fetch.
class NSFetchRequest final : public Object {
public:
    static std::shared_ptr<NSFetchRequest> make(std::string entityName)
    {
        return std::shared_ptr<NSFetchRequest>(new NSFetchRequest(std::move(entityName)));
    }
    static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string entityName) { return make(std::move(entityName)); }

    const std::string& entityName() const { return _entityName; }
    // Null until a predicate is set.
    const std::shared_ptr<NSPredicate>& predicate() const { return _predicate; }
    void setPredicate(std::shared_ptr<NSPredicate> predicate) { _predicate = std::move(predicate); }
    const std::vector<NSSortDescriptor>& sortDescriptors() const { return _sortDescriptors; }
    void setSortDescriptors(std::vector<NSSortDescriptor> sorts) { _sortDescriptors = std::move(sorts); }
    size_t fetchLimit() const { return _fetchLimit; }
    void setFetchLimit(size_t limit) { _fetchLimit = limit; }

private:
    // Private, so that requests are made through make and owned by a shared_ptr.
    explicit NSFetchRequest(std::string entityName) : _entityName(std::move(entityName)) { }

    std::string _entityName;
    std::shared_ptr<NSPredicate> _predicate;
    std::vector<NSSortDescriptor> _sortDescriptors;
    size_t _fetchLimit { 0 };
};
