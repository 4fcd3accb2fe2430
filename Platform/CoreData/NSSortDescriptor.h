// NSSortDescriptor: one sort key of a fetch. Nulls sort lowest: first when ascending, last
// when descending, in SQL and in memory alike.
#pragma once

#include <string>

struct NSSortDescriptor {
    std::string key;
    bool ascending { true };

    static NSSortDescriptor sortDescriptorWithKey(std::string key, bool ascending) { return { std::move(key), ascending }; }
};
