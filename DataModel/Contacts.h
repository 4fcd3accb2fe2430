// Contacts: a stored identifier.
#pragma once

#include "DataModel/TRManagedObject.h"

class Contacts final : public NSManagedObject {
    TR_ENTITY(Contacts)
    TR_ATTRIBUTE(identifier, Identifier)
};
