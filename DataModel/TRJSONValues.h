// Reading service records: typed look-ups that treat a value of the wrong kind as missing,
// and service dates (JSON numbers of whole milliseconds since 1970, kept to the millisecond).
#pragma once

#include "Platform/Foundation/Value.h"

#include <optional>
#include <string>

// Milliseconds to a date, in seconds (a real cut to whole milliseconds); none for a number beyond
// 8.64e15 ms either side of 1970, as for a value of another kind.
std::optional<Date> TRDateFromMilliseconds(const Value& milliseconds);
std::optional<std::string> TRStringValue(const Value& value);
// A string that is not empty, as record ids must be.
std::optional<std::string> TRNonEmptyString(const Value& value);
