/*
 * Names a news item's type and reads its archived lists back as arrays, one of which
 * hasUserAppreciated searches for a user id.
 */
#include "DataModel/Information.h"

std::string Information::typeStringForInfoType(unsigned type)
{
    static const char* names[] = { "association", "enterprise", "news", "history", "benefit" };
    return type < 5 ? names[type] : "";
}

bool Information::hasUserAppreciated(const std::string& userID) const
{
    // Each call unpacks the archive again, so code testing many ids does better to take the array
    // once.
    auto ids = appreciateUserIDsArray();
    for (size_t i = 0; i < ids.count(); ++i)
        if (ids[i] == Value(userID))
            return true;
    return false;
}

Value Information::appreciateUserIDsArray() const { return TRUnarchivedArray(appreciateUserIDs()); }
Value Information::imagesArray() const { return TRUnarchivedArray(images()); }
Value Information::interestTagsArray() const { return TRUnarchivedArray(interestTags()); }
