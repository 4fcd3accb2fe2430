/*
 * Builds a match record from a JSON dictionary field by field, so one value of the wrong kind
 * leaves the other fields usable.
 */
#include "DataModel/MatchLocal.h"

#include "DataModel/TRJSONValues.h"

std::shared_ptr<MatchLocal> MatchLocal::initWithJsonObject(const Value& json)
{
    auto match = std::shared_ptr<MatchLocal>(new MatchLocal());
    // Gives an empty record, not null, so MatchMessageContent can store the result without
    // checking it.
    if (!json.isDictionary())
        return match;
    match->name1 = TRStringValue(json["name1"]);
    match->name2 = TRStringValue(json["name2"]);
    // Anything but a number leaves the default score of 0.
    if (json["score"].isNumber())
        match->score = json["score"].intValue();
    match->userFace1 = TRStringValue(json["userFace1"]);
    match->userFace2 = TRStringValue(json["userFace2"]);
    match->userId1 = TRStringValue(json["userId1"]);
    match->userId2 = TRStringValue(json["userId2"]);
    if (json["infos"].isArray())
        match->infos = json["infos"];
    match->phone1 = TRStringValue(json["phone1"]);
    match->phone2 = TRStringValue(json["phone2"]);
    return match;
}
