// TRTrend: one entry of a member's activity trail; not stored.
#pragma once

#include "Platform/Foundation/Object.h"

#include <optional>
#include <string>

class TRTrend final : public Object {
public:
    static std::shared_ptr<TRTrend> initWithTrendInfo(const Value& info);

    // The verb before the title: "参加了" / "关注了" for an activity or vote joined / followed,
    // "提供了" for a help post provided; otherwise "".
    std::string actionString() const;

    std::optional<std::string> activityID, voteID, helpID;
    unsigned type { 0 }; // 0 activity, 1 vote, 2 help post
    std::optional<std::string> actionType; // "JOIN", "SPONSER" or "FOLLOW"
    std::optional<std::string> action;
    std::optional<std::string> title;
    std::optional<Date> date;
    std::optional<Date> activityDate;

private:
    TRTrend() = default;
};
