/*
 * Compares integer values only; a value that is not a number equals nothing, not even itself.
 */
#include "Shell/NSNumber+Vote.h"

bool integerEquals(const Value& number, const Value& other)
{
    return number.isNumber() && other.isNumber() && number.intValue() == other.intValue();
}
