// NSKeyedArchiver: a Value graph as a keyed archive in the platform's layout (a binary property
// list with "$archiver", "$version", "$top" and "$objects", "$null" first, class records for
// arrays, dictionaries, dates and null; strings, numbers, booleans and data stored as plain
// property-list values), so that the platform's own unarchiver reads it. Objects adopting
// NSCoding are records of their class (NSCoder.h).
#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>

class Object;

class NSKeyedArchiver final {
public:
    // Fails only for values an archive cannot hold (a missing value inside a container).
    static Result<Data> archivedDataWithRootObject(const Value& rootObject);
    // An object adopting NSCoding (NSCoder.h) with everything it encodes; nullptr archives nil.
    // Fails for an object, at any depth, that does not adopt NSCoding or encodes what cannot be held.
    static Result<Data> archivedDataWithRootObject(const std::shared_ptr<Object>& rootObject);
};
