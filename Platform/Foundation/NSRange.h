// NSRange: a run of positions (UTF-16 units in strings, indexes in lists), as a plain value.
#pragma once

#include <cstddef>
#include <cstdint>

// "No such position", as the platform spells it (the largest signed value).
inline constexpr size_t NSNotFound = static_cast<size_t>(PTRDIFF_MAX);

struct NSRange {
    size_t location { 0 };
    size_t length { 0 };

    bool operator==(const NSRange&) const = default;
};

inline constexpr NSRange NSMakeRange(size_t location, size_t length) { return NSRange { location, length }; }
