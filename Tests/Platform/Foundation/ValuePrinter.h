// Lets GoogleTest print a Value in failure messages.
#pragma once

#include "Platform/Foundation/Value.h"

#include <ostream>

inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
