// NSNumber(Vote): the vote screen's option equality: two numbers are the same option when
// their integer values are equal. A helper of its own, so that number equality elsewhere
// (sets, dictionaries, predicates) keeps its ordinary meaning.
#pragma once

#include "Platform/Foundation/Value.h"

// True exactly when both are numbers with equal integer values (1.5 and 1 are one option).
bool integerEquals(const Value& number, const Value& other);
