// NSIndexPath as tables and collection views use it: a section and a row (item), as a value.
#pragma once

#include <compare>
#include <string>

struct NSIndexPath {
    long section { 0 };
    long row { 0 };

    static NSIndexPath indexPathForRow(long row, long section) { return { section, row }; }
    static NSIndexPath indexPathForItem(long item, long section) { return { section, item }; }
    long item() const { return row; }
    auto operator<=>(const NSIndexPath&) const = default;
    std::string description() const { return "{" + std::to_string(section) + ", " + std::to_string(row) + "}"; }
};
