// NSKeyedArchiver: a Value graph as a keyed archive in the platform's layout (a binary property
// list with "$archiver", "$version", "$top" and "$objects", "$null" first, class records for
// arrays, dictionaries, dates and null; strings, numbers, booleans and data stored as plain
// property-list values), so that the platform's own unarchiver reads it.
#pragma once

#include "Platform/Foundation/Error.h"

class NSKeyedArchiver final {
public:
    // Fails only for values an archive cannot hold (a missing value inside a container).
    static Result<Data> archivedDataWithRootObject(const Value& rootObject);
};
