// NSKeyedUnarchiver: reads keyed archives of strings, numbers, data, dates, null, arrays and
// dictionaries (mutable or not) back into a Value. Corrupt, foreign (another archiver or
// classes it does not know), cyclic or explosively shared input gives an Error.
#pragma once

#include "Platform/Foundation/Error.h"

class NSKeyedUnarchiver final {
public:
    // A root archived as nil reads back as a missing Value.
    static Result<Value> unarchiveObjectWithData(const Data& data);
};
