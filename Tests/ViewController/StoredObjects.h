// Emptying one kind of object in the main store. The member's store outlives a test when a whole
// test program runs in one process; tests that count what a screen shows start from none.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <atomic>
#include <memory>
#include <string>

inline bool removeStoredObjects(const std::string& entity)
{
    auto center = TRDataCenter::mainCenter();
    auto stored = center->managedObjectContext()->executeFetchRequest(*NSFetchRequest::make(entity));
    if (!stored.ok())
        return false;
    for (auto& object : *stored)
        center->managedObjectContext()->deleteObject(object);
    center->saveContext();
    return true;
}

// Counts the saves of background store objects (private contexts under the main one) while it
// lives, for tests that wait until the replies handed to a screen are stored.
class BackgroundSaves {
public:
    BackgroundSaves()
    {
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextDidSaveNotification, nullptr, nullptr,
            [count = _count](const NSNotification& notification) {
                auto context = std::dynamic_pointer_cast<NSManagedObjectContext>(notification.object);
                if (context && context->concurrencyType() == NSPrivateQueueConcurrencyType
                    && context->parentContext() && context->parentContext()->parentContext())
                    ++*count;
            });
    }
    ~BackgroundSaves() { NSNotificationCenter::defaultCenter()->removeObserver(_token.get()); }
    BackgroundSaves(const BackgroundSaves&) = delete;
    BackgroundSaves& operator=(const BackgroundSaves&) = delete;
    size_t count() const { return _count->load(); }

private:
    std::shared_ptr<std::atomic<size_t>> _count = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<Object> _token;
};

// How many objects of the entity the main store holds for the identifier.
inline size_t storedCount(const std::string& entity, const std::string& identifier)
{
    auto request = NSFetchRequest::make(entity);
    request->setPredicate(NSPredicate::equal("identifier", identifier));
    return TRDataCenter::mainCenter()
        ->managedObjectContext()
        ->executeFetchRequest(*request)
        .valueOr({})
        .size();
}
