// GoodPoint: a stored identifier.
#pragma once

#include "DataModel/TRManagedObject.h"

class GoodPoint final : public NSManagedObject {
    TR_ENTITY(GoodPoint)
    TR_ATTRIBUTE(identifier, Identifier)
};
