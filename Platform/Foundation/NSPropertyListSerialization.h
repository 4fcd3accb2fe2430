// Property lists (XML and binary) <-> Value, backed by libplist.
#pragma once

#include "Platform/Foundation/Error.h"

enum class NSPropertyListFormat { XML, Binary };

class NSPropertyListSerialization final {
public:
    static Result<Data> dataWithPropertyList(const Value& plist, NSPropertyListFormat format);
    // Reads either format; reports which one it found through `format` when given.
    static Result<Value> propertyListWithData(const Data& data, NSPropertyListFormat* format = nullptr);
};
