// NSRelationshipDescription: a to-one, to-many or ordered to-many link to another entity,
// optionally with an inverse that the context keeps in step.
#pragma once

#include <string>

enum class NSDeleteRule { Nullify, Cascade };

struct NSRelationshipDescription {
    std::string name;
    std::string destinationEntityName;
    std::string inverseName; // empty: no inverse
    bool toMany { false };
    bool ordered { false };
    NSDeleteRule deleteRule { NSDeleteRule::Nullify };

    // Filled in when the model is finished.
    size_t destinationEntityIndex { 0 };
    long inverseIndex { -1 };
};
