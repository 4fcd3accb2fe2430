// Information: a news item.
#pragma once

#include "DataModel/TRManagedObject.h"

#include <string>

// Stores a news item's attributes, with appreciateUserIDs, images and interestTags held as
// archives. The three array methods unpack them on each call, and hasUserAppreciated works on the
// unpacked ids, so none of these calls is a plain attribute read.
class Information final : public NSManagedObject {
    TR_ENTITY(Information)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(appreciateCount, AppreciateCount)
    TR_ATTRIBUTE(appreciateUserIDs, AppreciateUserIDs)
    TR_ATTRIBUTE(associationID, AssociationID)
    TR_ATTRIBUTE(commentCount, CommentCount)
    TR_ATTRIBUTE(content, Content)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(overview, Overview)
    TR_ATTRIBUTE(title, Title)
    TR_ATTRIBUTE(type, Type)
    TR_ATTRIBUTE(images, Images)
    TR_ATTRIBUTE(imagesCount, ImagesCount)
    TR_ATTRIBUTE(interestTags, InterestTags)
    TR_ATTRIBUTE(professionTag, ProfessionTag)

    // 0 "association", 1 "enterprise", 2 "news", 3 "history", 4 "benefit", otherwise "".
    static std::string typeStringForInfoType(unsigned type);
    // Compares whole ids and stops at the first match, so a duplicate id in the list makes no
    // difference.
    bool hasUserAppreciated(const std::string& userID) const;
    Value appreciateUserIDsArray() const; // array or null
    Value imagesArray() const; // array or null
    Value interestTagsArray() const; // array or null
};
