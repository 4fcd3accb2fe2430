/*
 * Holds one lock for the whole of each operation. Readers get a sorted copy, so they can walk it
 * while other threads change the set.
 */
#include "Libraries/Logging/LKLoggingContextSet.h"

void LKLoggingContextSet::addToSet(int context)
{
    std::lock_guard lock(_lock);
    _set.insert(context);
}

void LKLoggingContextSet::removeFromSet(int context)
{
    std::lock_guard lock(_lock);
    _set.erase(context);
}

std::vector<int> LKLoggingContextSet::currentSet() const
{
    std::lock_guard lock(_lock);
    return { _set.begin(), _set.end() };
}

bool LKLoggingContextSet::isInSet(int context) const
{
    std::lock_guard lock(_lock);
    return _set.count(context) > 0;
}
