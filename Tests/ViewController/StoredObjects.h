// Emptying one kind of object in the main store. The member's store outlives a test when a whole
// test program runs in one process; tests that count what a screen shows start from none.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"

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
