// Error codes of the object store, in the platform's Cocoa error domain.
#pragma once

#include "Platform/Foundation/Error.h"

// Names the numbers and userInfo keys that store errors carry, so that the code raising an error
// and the code testing for it can share them.
inline constexpr long NSManagedObjectValidationError = 1550;
inline constexpr long NSManagedObjectContextLockingError = 132000;
inline constexpr long NSPersistentStoreCoordinatorLockingError = 132010;
inline constexpr long NSManagedObjectMergeError = 133020;
inline constexpr long NSPersistentStoreInvalidTypeError = 134000;
inline constexpr long NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr long NSPersistentStoreOpenError = 134080;
inline constexpr long NSPersistentStoreSaveError = 134030;
// NSFetchedResultsController reports this same number, written out there, when it has no request
// or no context.
inline constexpr long NSCoreDataError = 134060;
inline constexpr long NSSQLiteError = 134180;

// userInfo keys.
inline constexpr const char* NSSQLiteErrorDomain = "NSSQLiteErrorDomain";
// The key's text differs from the constant's name, so look the entry up through the constant.
inline constexpr const char* NSPersistentStoreMovedAsidePathKey = "TRMovedAsidePath";
