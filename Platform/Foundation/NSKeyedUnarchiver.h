// NSKeyedUnarchiver: reads keyed archives of strings, numbers, data, dates, null, arrays and
// dictionaries (mutable or not) back into a Value. Corrupt, foreign (another archiver or
// classes it does not know), cyclic or explosively shared input gives an Error.
#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>
#include <string_view>

class Object;

class NSKeyedUnarchiver final {
public:
    // A root archived as nil reads back as a missing Value. An object of a coding class inside
    // is an error here: read such archives with unarchivedObjectOfClass.
    static Result<Value> unarchiveObjectWithData(const Data& data);
    // The root object of a coding class (NSCoder.h), made by its recorded class name through the
    // class registry; it must be `className` or derive from it. nullptr when the root is nil.
    static Result<std::shared_ptr<Object>> unarchivedObjectOfClass(std::string_view className, const Data& data);
};
