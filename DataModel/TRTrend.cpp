/*
 * Builds a trend from a service record, whose id keys set the type that, with the action, later
 * selects the display text.
 */
#include "DataModel/TRTrend.h"

#include "DataModel/TRJSONValues.h"

std::shared_ptr<TRTrend> TRTrend::initWithTrendInfo(const Value& info)
{
    auto trend = std::shared_ptr<TRTrend>(new TRTrend());
    if (!info.isDictionary())
        return trend;
    // The ids are tested in turn and the last one found sets the type: with both activityId and
    // voteId, both are kept and the type is 1.
    if (auto id = TRStringValue(info["activityId"])) {
        trend->activityID = id;
        trend->type = 0;
    }
    if (auto id = TRStringValue(info["voteId"])) {
        trend->voteID = id;
        trend->type = 1;
    }
    if (auto id = TRStringValue(info["helpId"])) {
        trend->helpID = id;
        trend->type = 2;
    }
    trend->date = TRDateFromMilliseconds(info["time"]);
    trend->actionType = TRStringValue(info["type"]);
    trend->title = TRStringValue(info["title"]);
    trend->activityDate = TRDateFromMilliseconds(info["activityDate"]);
    return trend;
}

std::string TRTrend::actionString() const
{
    std::string action = actionType.value_or("");
    if ((type == 0 || type == 1) && action == "JOIN")
        return "参加了";
    if ((type == 0 || type == 1) && action == "FOLLOW")
        return "关注了";
    if (type == 2 && action == "SPONSER")
        return "提供了";
    // Other pairs, such as type 2 with JOIN, give an empty text.
    return "";
}
