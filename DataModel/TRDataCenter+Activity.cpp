/*
 * Turns activity records from JSON into stored objects and provides the fetches that read them.
 * newActivityWithJsonObject finds an activity by identifier or inserts it, copies the fields and
 * then fits the schedule details to the record. For a list of records, lookUpActivities gathers
 * the lookups, whose answers activityWithIdentifier prefers to a fetch of its own. The work runs
 * on managedObjectContext(), and no method here calls a save.
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"
#include "Shell/TRUtility.h"

namespace {

// "_id" wins; "activityId" counts only when "_id" is missing, empty or no text.
// newActivityWithJsonObject and lookUpActivities share this function, so a batch is keyed by the
// same identifier that is later asked for.
std::optional<std::string> activityIdentifier(const Value& json)
{
    auto identifier = TRNonEmptyString(json["_id"]);
    return identifier ? identifier : TRNonEmptyString(json["activityId"]);
}

// A detail's fields as a fresh one takes them from its record: a field that is no text is empty.
void fillActivityDetail(ActivityDetail& detail, const Value& json)
{
    for (const char* key : { "title", "content" }) {
        const Value& value = json[key];
        // Null is written over an old text too, so a detail that is reused keeps nothing of its
        // former section.
        TRSetIfChanged(detail, key, value.isString() ? value : Value::null());
    }
}

} // namespace

std::shared_ptr<Activity> TRDataCenter::newActivityWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    // Without an identifier a later record could not be matched to this activity, so nothing is
    // inserted.
    auto identifier = activityIdentifier(json);
    if (!identifier)
        return nullptr;
    // Opened before the lookup and held to the end of the method, so that finding, inserting and
    // filling this activity fall within one turn.
    TurnScope turn(*this, "Activity", *identifier);
    auto context = managedObjectContext();
    auto activity = activityWithIdentifier(*identifier);
    if (!activity) {
        activity = TRInsert<Activity>(*context, "Activity");
        // The batch was looked up before this object existed. Telling it lets a second record with
        // the same identifier find this activity instead of inserting another.
        batchInserted("Activity", *identifier, activity);
    }
    TRSetIfChanged(*activity, "identifier", *identifier);
    // Each entry gives the record key, the kind and the attribute. The names differ in places:
    // "associationId" goes to associationID and "description" to activityDescription.
    TRCopyFields(*activity, json,
        { { "arrangement", TRField::String, "arrangement" },
            { "associationId", TRField::String, "associationID" },
            // Only a number moves the start date: a missing or null one must not date it 1970.
            { "beginDate", TRField::Date, "beginDate" },
            { "description", TRField::String, "activityDescription" },
            { "actDate", TRField::Date, "actDate" }, { "addTime", TRField::Date, "addTime" } },
        appliedBefore("Activity", *identifier));
    // "fee" and "maxMembers": a number is stored, a missing key or null clears, anything else
    // would fail the save and is left alone.
    for (auto [key, attribute] : { std::pair { "fee", "fee" }, { "maxMembers", "maxMembers" } }) {
        // For example 30 is stored, while the text "30" meets neither branch and the old value
        // stays.
        const Value& value = json[key];
        if (value.isNumber())
            TRSetIfChanged(*activity, attribute, value);
        else if (value.isNil())
            TRSetIfChanged(*activity, attribute, Value::null());
    }
    // The two member lists stay JSON text while the other containers are archived, which is the
    // form that Activity's reading methods expect.
    TRCopyFields(*activity, json,
        { { "followMembers", TRField::JSONArray, "followMembers" },
            { "invitees", TRField::JSONArray, "invitees" },
            { "joinMembers", TRField::ArchivedDictionary, "joinMembers" },
            { "location", TRField::String, "location" },
            { "serviceInfo", TRField::ArchivedDictionary, "serviceInfo" },
            { "sponsorInfo2", TRField::ArchivedDictionary, "sponsorInfo2" },
            { "diamondInfo", TRField::ArchivedDictionary, "diamondInfo" },
            { "sponsorInfo", TRField::String, "sponsorInfo" },
            { "sponsorUserId", TRField::String, "sponsorUserID" }, { "tag", TRField::String, "tag" },
            { "title", TRField::String, "title" }, { "type", TRField::String, "type" },
            { "url", TRField::String, "url" }, { "album", TRField::ArchivedDictionary, "album" },
            { "officialAlbum", TRField::ArchivedArray, "officialAlbum" },
            { "feeDescription", TRField::String, "feeDescription" } },
        appliedBefore("Activity", *identifier));
    // Comes after both copies, because they ask appliedBefore about the same identifier; noted
    // earlier, this record would stand as its own predecessor.
    applied("Activity", *identifier, json);
    // A record without a "details" array leaves the stored schedule alone. An empty array clears
    // it: with three stored details, all three are deleted and setDetails gets an empty list.
    if (auto details = json["details"].array()) {
        // The list replaces the stored one. Stored details are taken again in place, in order, so
        // a schedule given again unchanged changes nothing; the surplus ones go, new ones are added.
        auto stored = activity->details();
        std::vector<std::shared_ptr<ActivityDetail>> kept;
        for (auto& element : *details) {
            if (!element.isDictionary())
                continue;
            // kept.size() is the next stored slot to reuse, as it grows only with accepted
            // elements. With A and B stored and the elements x, 5, y, the 5 is skipped, x fills A
            // and y fills B.
            if (kept.size() < stored.size()) {
                fillActivityDetail(*stored[kept.size()], element);
                kept.push_back(stored[kept.size()]);
            } else if (auto detail = newActivityDetailWithJsonObject(element)) {
                kept.push_back(detail);
            }
        }
        // Equal counts mean that every stored detail was reused in place, so the relationship
        // needs no change. With 3 stored and 2 kept, index 2 is deleted; with 2 stored and 3 kept,
        // the loop does nothing and setDetails links the new one.
        if (kept.size() != stored.size()) {
            for (size_t i = kept.size(); i < stored.size(); ++i)
                context->deleteObject(stored[i]);
            activity->setDetails(kept);
        }
    }
    return activity;
}

// Inserts a new detail on each call, since a detail has no identifier to find an old one by.
// Linking it to an activity is left to the caller.
std::shared_ptr<ActivityDetail> TRDataCenter::newActivityDetailWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto detail = TRInsert<ActivityDetail>(*managedObjectContext(), "ActivityDetail");
    fillActivityDetail(*detail, json);
    return detail;
}

// Names the fields that need turning into JSON text or an archive, with the same kinds as in
// newActivityWithJsonObject. Keep the two lists alike when a kind changes.
TRPreparedArchives TRDataCenter::archiveActivityFields(const Value& records)
{
    return TRPreparedArchives(records,
        { { "followMembers", TRField::JSONArray }, { "invitees", TRField::JSONArray },
            { "joinMembers", TRField::ArchivedDictionary }, { "serviceInfo", TRField::ArchivedDictionary },
            { "sponsorInfo2", TRField::ArchivedDictionary }, { "diamondInfo", TRField::ArchivedDictionary },
            { "album", TRField::ArchivedDictionary }, { "officialAlbum", TRField::ArchivedArray } });
}

TRDataCenter::LookupBatch TRDataCenter::lookUpActivities(const Value& records)
{
    return lookUp("Activity", records, activityIdentifier);
}

std::shared_ptr<Activity> TRDataCenter::activityWithIdentifier(const std::string& identifier)
{
    // An answer can itself hold null, meaning that the batch found no such activity; that null is
    // returned without a fetch.
    if (auto answer = batchedLookup("Activity", identifier))
        return std::dynamic_pointer_cast<Activity>(*answer);
    return std::dynamic_pointer_cast<Activity>(objectWithIdentifier("Activity",
        NSPredicate::equal("identifier", identifier), "There %@ activity for identifier: %@", identifier));
}

std::shared_ptr<Activity> TRDataCenter::newActivity()
{
    auto activity = TRInsert<Activity>(*managedObjectContext(), "Activity");
    // No record supplies an identifier here, so a new GUID keeps the activity distinct from the
    // others.
    activity->setIdentifier(TRUtility::GUIDString());
    return activity;
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allongoningActivitysController()
{
    // The 0 stands in the limit's place and sets no bound, as in a fetch request.
    return controller("Activity", NSPredicate::equal("isHistory", false), "beginDate", 0);
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allHistoryActivitysControllerWithTag(
    const std::string& tag, const Value& limit)
{
    auto predicate = tag.empty()
        ? nullptr
        : NSPredicate::predicateWithFormat("isHistory = %@ AND tag = %@", { true, tag });
    return controller("Activity", predicate, "beginDate", TRFetchLimit(limit));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allMyActivitysControllerWithLimit(
    const Value& limit)
{
    return controller("Activity", NSPredicate::equal("isMine", true), "beginDate", TRFetchLimit(limit));
}

std::optional<std::vector<std::shared_ptr<ActivityDetail>>> TRDataCenter::allActivityDetails()
{
    // A failed fetch gives nullopt, which differs from the empty list of a store without details.
    // The request has no sort, so the result does not follow any activity's schedule order.
    auto results = managedObjectContext()->executeFetchRequest(*NSFetchRequest::make("ActivityDetail"));
    if (!results)
        return std::nullopt;
    std::vector<std::shared_ptr<ActivityDetail>> details;
    for (auto& o : *results)
        if (auto detail = std::dynamic_pointer_cast<ActivityDetail>(o))
            details.push_back(std::move(detail));
    return details;
}
