/*
 * Turns comment records from JSON into stored comments with their user cards, and builds the
 * controllers that list a topic's comments. A record updates the comment that has its "_id" or
 * inserts a new one, while cards are made anew from each record that carries them. The controllers
 * match topicType by name, so they convert the numeric type first.
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"

std::shared_ptr<Comment> TRDataCenter::newCommentWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    // A record without a text id would collapse onto one id-less object (or fail the save).
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier) {
        TRLogError("Comment record without a usable _id: %@", json);
        return nullptr;
    }
    // Opened before the lookup so that finding and inserting under this id fall within one turn.
    TurnScope turn(*this, "Comment", *identifier);
    auto context = managedObjectContext();
    auto comment = commentWithIdentifier(*identifier);
    if (!comment) {
        comment = TRInsert<Comment>(*context, "Comment");
        // Set on insertion only. The copy below leaves isSticky out, so a later record for the
        // same comment does not undo a pin.
        comment->setIsSticky(false);
    }
    TRSetIfChanged(*comment, "identifier", *identifier);
    // "isDeleted" goes to isCommentDeleted because NSManagedObject has an isDeleted property of
    // its own.
    TRCopyFields(*comment, json,
        { { "addTime", TRField::Date, "addTime" }, { "commentUserId", TRField::String, "commentUserID" },
            { "commentedUserId", TRField::String, "commentedUserID" }, { "content", TRField::String, "content" },
            { "isDeleted", TRField::Number, "isCommentDeleted" }, { "topicId", TRField::String, "topicID" },
            { "topicType", TRField::String, "topicType" } });
    // A card belongs to its one comment: the one replaced is deleted, not left behind.
    if (json["commentUserInfo"].isDictionary()) {
        // Taken before the setter runs, as the comment no longer leads to the old card afterwards.
        // A record without this dictionary leaves the present card in place.
        auto old = comment->commentUserInfo();
        comment->setCommentUserInfo(newCommentUserInfoWithJsonObject(json["commentUserInfo"]));
        if (old)
            context->deleteObject(old);
    }
    if (json["commentedUserInfo"].isDictionary()) {
        auto old = comment->commentedUserInfo();
        comment->setCommentedUserInfo(newCommentUserInfoWithJsonObject(json["commentedUserInfo"]));
        if (old)
            context->deleteObject(old);
    }
    return comment;
}

std::shared_ptr<CommentUserInfo> TRDataCenter::newCommentUserInfoWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    // There is no lookup by user: two comments of one member get a card each, so deleting one card
    // leaves the other comment's intact.
    auto info = TRInsert<CommentUserInfo>(*managedObjectContext(), "CommentUserInfo");
    TRCopyFields(*info, json,
        { { "name", TRField::String, "name" }, { "userFace", TRField::String, "userFace" },
            { "userId", TRField::String, "userID" }, { "phone", TRField::String, "phone" } });
    return info;
}

std::shared_ptr<Comment> TRDataCenter::commentWithIdentifier(const std::string& identifier)
{
    return std::dynamic_pointer_cast<Comment>(objectWithIdentifier(
        "Comment", NSPredicate::equal("identifier", identifier), "There %@ comment for identifier: %@", identifier));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allCommentsControllerWithTopicID(
    const std::string& topicID, unsigned topicType, const Value& limit)
{
    // Type 3, for example, is matched as the stored text "vote".
    return controller("Comment",
        NSPredicate::predicateWithFormat("topicID = %@ AND topicType = %@", { topicID, Comment::topicStringForTopicType(topicType) }),
        "addTime", TRFetchLimit(limit));
}

std::shared_ptr<NSFetchedResultsController> TRDataCenter::allCommentsControllerWithTopicIDTopicTypeLimitSticky(
    const std::string& topicID, unsigned topicType, const Value& limit, bool sticky)
{
    // With sticky false only unpinned comments match; a newly inserted comment is among them, as
    // its isSticky starts out false.
    return controller("Comment",
        NSPredicate::predicateWithFormat("topicID = %@ AND topicType = %@ AND isSticky = %@",
            { topicID, Comment::topicStringForTopicType(topicType), sticky }),
        "addTime", TRFetchLimit(limit));
}
