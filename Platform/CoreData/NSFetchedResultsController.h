// NSFetchedResultsController: the result of one fetch request on one context, grouped in
// sections by a key path, kept for a table. No cache. After performFetch, whenever the
// context's objects change by a save, a child's save or a merge, it fetches again on the
// context's queue (unless nothing a fetch sees changed since its last one) and tells its
// delegate before and after.
#pragma once

#include "Platform/CoreData/NSManagedObjectContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSFetchedResultsController;

class NSFetchedResultsControllerDelegate {
public:
    virtual ~NSFetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(NSFetchedResultsController&) { }
    virtual void controllerDidChangeContent(NSFetchedResultsController&) { }
};

struct NSFetchedResultsSectionInfo {
    std::string name;
    std::vector<std::shared_ptr<NSManagedObject>> objects;
    size_t numberOfObjects() const { return objects.size(); }
};

class NSFetchedResultsController final : public Object {
public:
    // An empty section key path gives one section; the cache name is accepted and unused.
    static std::shared_ptr<NSFetchedResultsController> make(std::shared_ptr<NSFetchRequest> fetchRequest,
        std::shared_ptr<NSManagedObjectContext> context, std::string sectionNameKeyPath = {}, std::string cacheName = {});
    ~NSFetchedResultsController() override;

    Result<void> performFetch();
    const std::vector<std::shared_ptr<NSManagedObject>>& fetchedObjects() const { return _fetchedObjects; }
    const std::vector<NSFetchedResultsSectionInfo>& sections() const { return _sections; }
    std::shared_ptr<NSManagedObject> objectAtIndexPath(size_t section, size_t row) const;
    // Every successful fetch of any controller takes the next number of one process-wide count,
    // so a table can tell whether it counted its rows after a controller's last fetch:
    // fetchNumber() is this controller's last (0 before its first), latestFetchNumber() the
    // count's latest.
    uint64_t fetchNumber() const { return _fetchNumber; }
    static uint64_t latestFetchNumber();

    const std::shared_ptr<NSFetchRequest>& fetchRequest() const { return _fetchRequest; }
    const std::shared_ptr<NSManagedObjectContext>& managedObjectContext() const { return _context; }
    const std::string& sectionNameKeyPath() const { return _sectionNameKeyPath; }
    const std::string& cacheName() const { return _cacheName; }
    std::shared_ptr<NSFetchedResultsControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<NSFetchedResultsControllerDelegate> delegate) { _delegate = std::move(delegate); }

private:
    NSFetchedResultsController() = default;
    void contextChanged();

    std::shared_ptr<NSFetchRequest> _fetchRequest;
    std::shared_ptr<NSManagedObjectContext> _context;
    std::string _sectionNameKeyPath;
    std::string _cacheName;
    std::weak_ptr<NSFetchedResultsControllerDelegate> _delegate;
    std::vector<std::shared_ptr<NSManagedObject>> _fetchedObjects;
    std::vector<NSFetchedResultsSectionInfo> _sections;
    // The context's change stamp when the objects above were fetched.
    std::optional<uint64_t> _fetchedStamp;
    uint64_t _fetchNumber { 0 };
    bool _listening { false };
};
