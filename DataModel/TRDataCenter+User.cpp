/*
 * Stores User records, finds a user by identifier and lists the friends. The upsert claims the
 * identifier, finds or inserts the user and copies the fields, leaving the save to the caller.
 * Friends are the users whose inContact is true; the upsert does not copy that attribute, so
 * storing a record makes nobody a friend and removes nobody from the list.
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"

#include <algorithm>
#include <typeinfo>

std::shared_ptr<User> TRDataCenter::newUserWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    // The "_id" wins and "userId" only stands in for it: a record with _id a1 and userId u7 is
    // stored under a1, one with only userId u7 under u7.
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier)
        identifier = TRNonEmptyString(json["userId"]);
    if (!identifier)
        return nullptr;
    TurnScope turn(*this, "User", *identifier);
    auto user = userWithIdentifier(*identifier);
    if (!user)
        user = TRInsert<User>(*managedObjectContext(), "User");
    TRSetIfChanged(*user, "identifier", *identifier);
    // Some keys change their name on the way in: "interests" is stored as interestTags and
    // "special" as isSpecial.
    TRCopyFields(*user, json,
        { { "associationId", TRField::String, "associationID" }, { "birthday", TRField::Date, "birthday" },
            { "constellation", TRField::String, "constellation" }, { "degree", TRField::Number, "degree" },
            { "eduPlace", TRField::Number, "eduPlace" },
            { "enterpriseDescription", TRField::String, "enterpriseDescription" },
            { "enterpriseFoundDate", TRField::Date, "enterpriseFoundDate" },
            { "enterpriseIndustry", TRField::String, "enterpriseIndustry" },
            { "enterpriseWebsite", TRField::String, "enterpriseWebsite" },
            { "enterpriseName", TRField::String, "enterpriseName" },
            { "identity", TRField::String, "identity" },
            { "interests", TRField::ArchivedArray, "interestTags" }, { "mail", TRField::String, "mail" },
            { "name", TRField::String, "name" }, { "phone", TRField::String, "phone" },
            { "profession", TRField::String, "profession" }, { "school", TRField::String, "school" },
            { "score", TRField::Number, "score" }, { "sex", TRField::Number, "sex" },
            { "userFace", TRField::String, "userFace" }, { "changliao", TRField::String, "changliao" },
            { "weibo", TRField::String, "weibo" }, { "special", TRField::Number, "isSpecial" },
            { "group", TRField::String, "group" }, { "job", TRField::String, "job" } },
        appliedBefore("User", *identifier));
    // Kept for the next record of this user in the same run, and only after the copy, which needs
    // the entry as it was before this record. saveContext() clears it.
    applied("User", *identifier, json);
    return user;
}

std::shared_ptr<User> TRDataCenter::userWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<User>(objectWithIdentifier("User",
        NSPredicate::equal("identifier", identifier), "There %@ user for identifier: %@", identifier));
}

// Returns nullopt when the fetch fails, so that a caller can tell this from having no friends.
std::optional<std::vector<std::shared_ptr<User>>> TRDataCenter::allFriends()
{
    auto request = NSFetchRequest::make("User");
    request->setPredicate(NSPredicate::equal("inContact", true));
    // Ascending by identifier, which gives a steady order but not one by name.
    request->setSortDescriptors({ NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
    auto results = managedObjectContext()->executeFetchRequest(*request);
    if (!results) {
        TRLogError("Fetch all friends error: %@", results.error().description());
        return std::nullopt;
    }
    std::vector<std::shared_ptr<User>> users;
    users.reserve(results->size());
    for (auto& o : *results) {
        // The model makes every "User" a User: the exact type is told without a cast's search.
        const auto* raw = o.get();
        // The null test comes first because typeid on a null pointer's target throws. Subclasses
        // fail the exact match and go through the dynamic cast below, which also drops nulls and
        // other types. The pointers are moved out, so the results must not be read after this
        // loop.
        if (raw && typeid(*raw) == typeid(User))
            users.push_back(std::static_pointer_cast<User>(std::move(o)));
        else if (auto user = std::dynamic_pointer_cast<User>(std::move(o)))
            users.push_back(std::move(user));
    }
    return users;
}
