// Tag: a stored identifier.
#pragma once

#include "DataModel/TRManagedObject.h"

class Tag final : public NSManagedObject {
    TR_ENTITY(Tag)
    TR_ATTRIBUTE(identifier, Identifier)
};
