/*
 * Turns help, discussion and vote records into stored objects, finds and deletes them by
 * identifier, and builds fetched-results controllers over them. Helps and discussions share the
 * "Help" entity and are told apart by isDiscuss. An upsert checks the record's _id, takes its
 * claims, looks for the stored object, inserts one when there is none and copies the fields. The
 * claims come before the lookup because an answer of "none" holds only while no other store can
 * insert that identifier. The caller ends a run of upserts with saveContext(); a background centre
 * keeps its claims until then or until it pushes a piece.
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"
#include "Shell/TRUtility.h"

#include <algorithm>

namespace {
std::function<void(const std::vector<std::string>&)>& beforePinnedCommentsClaimed()
{
    static std::function<void(const std::vector<std::string>&)> hook;
    return hook;
}
} // namespace

// An empty function turns the hook off: the upsert tests it before each use.
void TRDataCenter::setBeforePinnedCommentsClaimedForTesting(
    std::function<void(const std::vector<std::string>&)> hook)
{
    beforePinnedCommentsClaimed() = std::move(hook);
}

// Updates the stored help or discussion with this _id, or inserts one. Null means the record is no
// dictionary or has no usable _id, and nothing was changed.
std::shared_ptr<Help> TRDataCenter::newHelpWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier) {
        TRLogError("Help record without a usable _id: %@", json);
        return nullptr;
    }
    // The pinned comments' upserts nest in this one, and the comments it pinned before are
    // unpinned: all are claimed with the discussion, at once. Those pinned before are known once
    // it is found; when one of them was not claimed, the claims are taken again with it.
    std::vector<std::string> claims { claimKey("Help", *identifier) };
    auto pinned = json["topCommentList"].array();
    if (pinned)
        for (auto& element : *pinned)
            if (element.isDictionary())
                if (auto comment = TRNonEmptyString(element["_id"]))
                    claims.push_back(claimKey("Comment", *comment));
    // Each round either returns or adds at least one key before it goes round again. For example,
    // a record for H1 pins C2 while the store has C1 pinned: round one claims H1 and C2 and finds
    // C1 unclaimed, round two claims all three and stores.
    for (;;) {
        TurnScope turn(*this, claims);
        // The record does not say which kind it is, so both are tried; a discussion is updated in
        // place instead of getting a plain help beside it.
        auto help = helpWithIdentifier(*identifier);
        if (!help)
            help = discussionWithIdentifier(*identifier);
        if (help && pinned) {
            std::vector<std::shared_ptr<Comment>> readUnclaimed;
            for (auto& comment : help->topCommentList())
                if (Value stored = comment->identifier(); stored.isString())
                    if (auto key = claimKey("Comment", *stored.string());
                        std::find(claims.begin(), claims.end(), key) == claims.end()) {
                        // Added at once, so a comment met twice in the list is collected only
                        // once.
                        claims.push_back(std::move(key));
                        readUnclaimed.push_back(comment);
                    }
            if (!readUnclaimed.empty()) {
                // Read before their claims: a main-thread store may change them before the claims
                // are taken (its claims go at its upsert's end). A background store's copies are
                // read again under the claims, or its change would go on the old copy and its save
                // meet a conflict. The main context's own objects are the ones such a store changes.
                auto& hook = beforePinnedCommentsClaimed();
                // Gathered before the refresh below: reading an identifier after it would load the
                // object again ahead of the claims.
                std::vector<std::string> identifiers;
                if (hook)
                    for (auto& comment : readUnclaimed)
                        identifiers.push_back(comment->identifier().stringValue());
                if (auto context = managedObjectContext();
                    context->concurrencyType() != NSMainQueueConcurrencyType)
                    for (auto& comment : readUnclaimed)
                        context->refreshUnchangedObject(*comment);
                if (hook)
                    hook(identifiers);
                // Leaving the round ends its turn before the next one begins, so a main-queue
                // store lets its claims go and never waits for the longer set while holding the
                // shorter one.
                continue;
            }
        }
        // The turn lasts until storeHelp() has returned, so the comment upserts inside it run
        // under these claims.
        return storeHelp(help, *identifier, json);
    }
}

// Needs the claims on the help, on the comments the record pins and on those pinned before. A null
// help means none was found, and one is inserted.
std::shared_ptr<Help> TRDataCenter::storeHelp(
    std::shared_ptr<Help> help, const std::string& identifier, const Value& json)
{
    if (!help)
        help = TRInsert<Help>(*managedObjectContext(), "Help");
    TRSetIfChanged(*help, "identifier", identifier);
    // Each entry names the record's key, its kind and the stored attribute. The record's "id" goes
    // to helpId and is not the "_id" used for lookups.
    TRCopyFields(*help, json,
        { { "addTime", TRField::Date, "addTime" }, { "associationId", TRField::String, "associationId" },
            { "attentionNum", TRField::Number, "attentionNum" },
            { "commentCount", TRField::Number, "commentCount" }, { "content", TRField::String, "content" },
            { "id", TRField::String, "helpId" }, { "tips", TRField::String, "tips" },
            { "title", TRField::String, "title" }, { "type", TRField::Number, "type" },
            { "typeDetail", TRField::Number, "typeDetail" },
            { "isEmergency", TRField::Number, "isEmergency" }, { "userFace", TRField::String, "userFace" },
            { "userId", TRField::String, "userId" }, { "userName", TRField::String, "userName" },
            { "status", TRField::Number, "status" } },
        appliedBefore("Help", identifier));
    // Must follow the copy: applied() merges this record into the entry that appliedBefore()
    // points at. With a commentCount of 3 and then 5, the second copy has to be given the 3, not
    // its own 5.
    applied("Help", identifier, json);
    // A record without the list leaves the pins alone; an empty list removes them all.
    if (auto pinned = json["topCommentList"].array()) {
        // Unpinning comes first so that a comment in both lists ends up sticky: with C1 and C2
        // pinned and a record listing C2 and C3, only C1 stays unpinned.
        for (auto& comment : help->topCommentList())
            comment->setIsSticky(false);
        help->setTopCommentList({});
        bool discussion = help->isDiscuss().boolValue();
        // Elements that are no usable comment record are skipped; the rest keep their order.
        for (auto& element : *pinned) {
            auto comment = newCommentWithJsonObject(element);
            if (!comment)
                continue;
            // Set after the nested upsert, so it replaces the topic type that upsert left.
            if (discussion)
                comment->setTopicType(Comment::topicStringForTopicType(4));
            comment->setIsSticky(true);
            help->addTopCommentListObject(comment);
        }
    }
    return help;
}

std::shared_ptr<Help> TRDataCenter::helpWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<Help>(objectWithIdentifier("Help",
        NSPredicate::predicateWithFormat("identifier = %@ AND isDiscuss = %@", { identifier, false }),
        "There %@ helps for identifier: %@", identifier));
}

std::shared_ptr<Help> TRDataCenter::discussionWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<Help>(objectWithIdentifier("Help",
        NSPredicate::predicateWithFormat("identifier = %@ AND isDiscuss = %@", { identifier, true }),
        "There %@ helps for identifier: %@", identifier));
}

// Leaves a discussion with the same identifier alone, and does nothing when no help is found.
void TRDataCenter::deleteHelpWithIdentifier(const std::string& identifier)
{
    if (auto help = helpWithIdentifier(identifier))
        managedObjectContext()->deleteObject(help);
}

void TRDataCenter::deleteDiscussionWithIdentifier(const std::string& identifier)
{
    if (auto discussion = discussionWithIdentifier(identifier))
        managedObjectContext()->deleteObject(discussion);
}

// Helps with status 2 are listed for everyone, others only for their owner: with u7 signed in, a
// status 1 help of u7 is listed and one of u8 is not. The user ID is read once, when the
// controller is made. Newest come first.
std::shared_ptr<NSFetchedResultsController> TRDataCenter::allHelpsControllerWithType(
    unsigned type, const Value& limit)
{
    return controller("Help",
        NSPredicate::predicateWithFormat(
            "type = %@ AND isDiscuss = %@ AND (status = %@ OR (status != %@ AND userId = %@))",
            { type, false, 2, 2, TRUtility::loggedinUserID() }),
        "addTime", TRFetchLimit(limit));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allDiscussionControllerWithLimit(const Value& limit)
{
    return controller("Help", NSPredicate::equal("isDiscuss", true), "addTime", TRFetchLimit(limit));
}

// Claims only the vote itself, since no other upsert nests in this one. No earlier record is kept
// for votes, so the copy gets none to compare with.
std::shared_ptr<Vote> TRDataCenter::newVoteWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier) {
        TRLogError("Vote record without a usable _id: %@", json);
        return nullptr;
    }
    TurnScope turn(*this, "Vote", *identifier);
    auto vote = voteWithIdentifier(*identifier);
    if (!vote)
        vote = TRInsert<Vote>(*managedObjectContext(), "Vote");
    TRSetIfChanged(*vote, "identifier", *identifier);
    TRCopyFields(*vote, json,
        { { "addTime", TRField::Date, "addTime" }, { "associationId", TRField::String, "associationId" },
            { "deadLine", TRField::Date, "deadLine" }, { "description", TRField::String, "voteDescription" },
            { "multiple", TRField::Number, "multiple" }, { "participants", TRField::Number, "participants" },
            { "title", TRField::String, "title" }, { "userId", TRField::String, "userId" },
            { "force", TRField::Number, "force" },
            { "optionPicsMap", TRField::ArchivedDictionary, "optionPicsMap" },
            { "options", TRField::ArchivedDictionary, "options" }, { "picture", TRField::String, "picture" },
            { "optionVotes", TRField::ArchivedDictionary, "optionVotes" },
            { "totalVote", TRField::Number, "totalVote" }, { "userVoted", TRField::Number, "userVoted" } });
    return vote;
}

std::shared_ptr<Vote> TRDataCenter::voteWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<Vote>(objectWithIdentifier("Vote",
        NSPredicate::equal("identifier", identifier), "There %@ votes for identifier: %@", identifier));
}

// A null predicate selects every vote.
std::shared_ptr<NSFetchedResultsController> TRDataCenter::allVotesControllerWithLimit(const Value& limit)
{
    return controller("Vote", nullptr, "addTime", TRFetchLimit(limit));
}
