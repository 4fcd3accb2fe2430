// Match: the stored result of matching two members.
#pragma once

#include "DataModel/TRManagedObject.h"

class Match final : public NSManagedObject {
    TR_ENTITY(Match)
    TR_ATTRIBUTE(infos, Infos)
    TR_ATTRIBUTE(name1, Name1)
    TR_ATTRIBUTE(name2, Name2)
    TR_ATTRIBUTE(score, Score)
    TR_ATTRIBUTE(userFace1, UserFace1)
    TR_ATTRIBUTE(userFace2, UserFace2)
    TR_ATTRIBUTE(userId1, UserId1)
    TR_ATTRIBUTE(userId2, UserId2)
};
