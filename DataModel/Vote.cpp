/*
 * Unpacks a vote's archived dictionaries and tells whether it has ended; a deadline equal to now
 * counts as ended.
 */
#include "DataModel/Vote.h"

bool Vote::isEnd() const
{
    auto deadline = deadLine().date();
    return !deadline || !(*deadline > Date::now());
}

Value Vote::optionPicsMapInfo() const { return TRUnarchivedDictionary(optionPicsMap()); }
Value Vote::optionsInfo() const { return TRUnarchivedDictionary(options()); }
Value Vote::optionVotesInfo() const { return TRUnarchivedDictionary(optionVotes()); }
