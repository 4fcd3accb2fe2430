// Vote: a vote with its options, pictures and counts (archived dictionaries keyed by option).
#pragma once

#include "DataModel/TRManagedObject.h"

class Vote final : public NSManagedObject {
    TR_ENTITY(Vote)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(associationId, AssociationId)
    TR_ATTRIBUTE(deadLine, DeadLine)
    TR_ATTRIBUTE(force, Force)
    TR_ATTRIBUTE(hasVoted, HasVoted)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(multiple, Multiple)
    TR_ATTRIBUTE(optionPicsMap, OptionPicsMap)
    TR_ATTRIBUTE(options, Options)
    TR_ATTRIBUTE(optionVotes, OptionVotes)
    TR_ATTRIBUTE(participants, Participants)
    TR_ATTRIBUTE(picture, Picture)
    TR_ATTRIBUTE(title, Title)
    TR_ATTRIBUTE(totalVote, TotalVote)
    TR_ATTRIBUTE(userId, UserId)
    TR_ATTRIBUTE(voteDescription, VoteDescription)
    TR_ATTRIBUTE(userVoted, UserVoted)

    // YES unless the deadline lies after now; a vote without one counts as ended.
    bool isEnd() const;
    Value optionPicsMapInfo() const; // dictionary or null
    Value optionsInfo() const;
    Value optionVotesInfo() const;
};
