/*
 * Stores Information records and reads them back by identifier or by type. The upsert takes its
 * claim, looks for the object, inserts it if missing and copies the fields into the centre's
 * context, where they wait for the caller's saveContext().
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"

// Returns null, without a log line, for a record that is no dictionary or has no usable _id.
std::shared_ptr<Information> TRDataCenter::newInformationWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier)
        return nullptr;
    // Claimed before the lookup: otherwise two stores could both find nothing and each insert the
    // same identifier.
    TurnScope turn(*this, "Information", *identifier);
    auto information = informationWithIdentifier(*identifier);
    if (!information)
        information = TRInsert<Information>(*managedObjectContext(), "Information");
    TRSetIfChanged(*information, "identifier", *identifier);
    // Some attributes are spelled differently from their keys: "associationId" is stored as
    // associationID and "appreciateUserIds" as appreciateUserIDs.
    TRCopyFields(*information, json,
        { { "addTime", TRField::Date, "addTime" }, { "appreciateCount", TRField::Number, "appreciateCount" },
            { "appreciateUserIds", TRField::ArchivedArray, "appreciateUserIDs" },
            { "associationId", TRField::String, "associationID" }, { "commentCount", TRField::Number, "commentCount" },
            { "content", TRField::String, "content" }, { "overview", TRField::String, "overview" },
            { "title", TRField::String, "title" }, { "type", TRField::String, "type" },
            { "images", TRField::ArchivedArray, "images" }, { "imagesCount", TRField::Number, "imagesCount" },
            { "professionTag", TRField::String, "professionTag" } });
    // The readers know the list as "interestTags"; "interestTag" is taken when only it is sent.
    if (json["interestTags"].isArray())
        TRCopyFields(*information, json, { { "interestTags", TRField::ArchivedArray, "interestTags" } });
    else
        TRCopyFields(*information, json, { { "interestTag", TRField::ArchivedArray, "interestTags" } });
    return information;
}

// Null covers both no match and a failed fetch; of several matches the first is returned and the
// count logged.
std::shared_ptr<Information> TRDataCenter::informationWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<Information>(objectWithIdentifier("Information",
        NSPredicate::equal("identifier", identifier), "There %@ information for identifier: %@", identifier));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allInformationsControllerWithType(unsigned type, const Value& limit)
{
    // The type is stored as a string, so the number is translated before it is compared.
    return controller("Information", NSPredicate::equal("type", Information::typeStringForInfoType(type)), "addTime",
        TRFetchLimit(limit));
}
