// JSON text <-> Value. Parsing is backed by simdjson; writing is our own compact writer.
#pragma once

#include "Platform/Foundation/Error.h"

#include <string>
#include <string_view>

enum NSJSONReadingOptions : unsigned {
    NSJSONReadingAllowFragments = 1 << 2,
};
enum NSJSONWritingOptions : unsigned {
    NSJSONWritingPrettyPrinted = 1,
};

class NSJSONSerialization final {
public:
    // Objects and arrays at the top, or any value with NSJSONReadingAllowFragments.
    static Result<Value> JSONObjectWithData(const Data& data, unsigned options = 0);
    static Result<Value> JSONObjectWithString(std::string_view text, unsigned options = 0);
    // Dates, data and missing values cannot be written: that is a reported failure.
    static Result<Data> dataWithJSONObject(const Value& object, unsigned options = 0);
    static Result<std::string> stringWithJSONObject(const Value& object, unsigned options = 0);
    static bool isValidJSONObject(const Value& object);
};
