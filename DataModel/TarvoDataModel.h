// The object model "TarvoDataModel": the 13 entities of the local store, built in code once
// per process. Shared and immutable.
#pragma once

#include "Platform/CoreData/NSManagedObjectModel.h"

std::shared_ptr<NSManagedObjectModel> TarvoDataModel();
