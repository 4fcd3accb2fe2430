#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"
#include "Shell/TRUtility.h"

namespace {

std::optional<std::string> activityIdentifier(const Value& json)
{
    auto identifier = TRNonEmptyString(json["_id"]);
    return identifier ? identifier : TRNonEmptyString(json["activityId"]);
}

} // namespace

std::shared_ptr<Activity> TRDataCenter::newActivityWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto identifier = activityIdentifier(json);
    if (!identifier)
        return nullptr;
    TurnScope turn(*this, "Activity", *identifier);
    auto context = managedObjectContext();
    auto activity = activityWithIdentifier(*identifier);
    if (!activity) {
        activity = TRInsert<Activity>(*context, "Activity");
        batchInserted("Activity", *identifier, activity);
    }
    activity->setIdentifier(*identifier);
    TRCopyFields(*activity, json,
        { { "arrangement", TRField::String, "arrangement" }, { "associationId", TRField::String, "associationID" },
            // Only a number moves the start date: a missing or null one must not date it 1970.
            { "beginDate", TRField::Date, "beginDate" }, { "description", TRField::String, "activityDescription" },
            { "actDate", TRField::Date, "actDate" }, { "addTime", TRField::Date, "addTime" } });
    // "fee" and "maxMembers": a number is stored, a missing key or null clears, anything else
    // would fail the save and is left alone.
    for (auto [key, attribute] : { std::pair { "fee", "fee" }, { "maxMembers", "maxMembers" } }) {
        const Value& value = json[key];
        if (value.isNumber())
            activity->setValue(attribute, value);
        else if (value.isNil())
            activity->setValue(attribute, Value::null());
    }
    TRCopyFields(*activity, json,
        { { "followMembers", TRField::JSONArray, "followMembers" }, { "invitees", TRField::JSONArray, "invitees" },
            { "joinMembers", TRField::ArchivedDictionary, "joinMembers" }, { "location", TRField::String, "location" },
            { "serviceInfo", TRField::ArchivedDictionary, "serviceInfo" },
            { "sponsorInfo2", TRField::ArchivedDictionary, "sponsorInfo2" },
            { "diamondInfo", TRField::ArchivedDictionary, "diamondInfo" }, { "sponsorInfo", TRField::String, "sponsorInfo" },
            { "sponsorUserId", TRField::String, "sponsorUserID" }, { "tag", TRField::String, "tag" },
            { "title", TRField::String, "title" }, { "type", TRField::String, "type" }, { "url", TRField::String, "url" },
            { "album", TRField::ArchivedDictionary, "album" }, { "officialAlbum", TRField::ArchivedArray, "officialAlbum" },
            { "feeDescription", TRField::String, "feeDescription" } });
    if (auto details = json["details"].array()) {
        for (auto& old : activity->details())
            context->deleteObject(old);
        activity->setDetails({});
        for (auto& element : *details)
            if (auto detail = newActivityDetailWithJsonObject(element))
                activity->addDetailsObject(detail);
    }
    return activity;
}

std::shared_ptr<ActivityDetail> TRDataCenter::newActivityDetailWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto detail = TRInsert<ActivityDetail>(*managedObjectContext(), "ActivityDetail");
    TRCopyFields(*detail, json, { { "title", TRField::String, "title" }, { "content", TRField::String, "content" } });
    return detail;
}

TRPreparedArchives TRDataCenter::archiveActivityFields(const Value& records)
{
    return TRPreparedArchives(records,
        { { "followMembers", TRField::JSONArray }, { "invitees", TRField::JSONArray }, { "joinMembers", TRField::ArchivedDictionary },
            { "serviceInfo", TRField::ArchivedDictionary }, { "sponsorInfo2", TRField::ArchivedDictionary },
            { "diamondInfo", TRField::ArchivedDictionary }, { "album", TRField::ArchivedDictionary },
            { "officialAlbum", TRField::ArchivedArray } });
}

TRDataCenter::LookupBatch TRDataCenter::lookUpActivities(const Value& records)
{
    return lookUp("Activity", records, activityIdentifier);
}

std::shared_ptr<Activity> TRDataCenter::activityWithIdentifier(const std::string& identifier)
{
    if (auto answer = batchedLookup("Activity", identifier))
        return std::dynamic_pointer_cast<Activity>(*answer);
    return std::dynamic_pointer_cast<Activity>(objectWithIdentifier(
        "Activity", NSPredicate::equal("identifier", identifier), "There %@ activity for identifier: %@", identifier));
}

std::shared_ptr<Activity> TRDataCenter::newActivity()
{
    auto activity = TRInsert<Activity>(*managedObjectContext(), "Activity");
    activity->setIdentifier(TRUtility::GUIDString());
    return activity;
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allongoningActivitysController()
{
    return controller("Activity", NSPredicate::equal("isHistory", false), "beginDate", 0);
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allHistoryActivitysControllerWithTag(const std::string& tag, const Value& limit)
{
    auto predicate = tag.empty() ? nullptr : NSPredicate::predicateWithFormat("isHistory = %@ AND tag = %@", { true, tag });
    return controller("Activity", predicate, "beginDate", TRFetchLimit(limit));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allMyActivitysControllerWithLimit(const Value& limit)
{
    return controller("Activity", NSPredicate::equal("isMine", true), "beginDate", TRFetchLimit(limit));
}

std::optional<std::vector<std::shared_ptr<ActivityDetail>>> TRDataCenter::allActivityDetails()
{
    auto results = managedObjectContext()->executeFetchRequest(*NSFetchRequest::make("ActivityDetail"));
    if (!results)
        return std::nullopt;
    std::vector<std::shared_ptr<ActivityDetail>> details;
    for (auto& o : *results)
        if (auto detail = std::dynamic_pointer_cast<ActivityDetail>(o))
            details.push_back(std::move(detail));
    return details;
}
