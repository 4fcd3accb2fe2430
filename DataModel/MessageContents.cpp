/*
 * Turns the unpacked content of a notice into one of four typed bodies. Each builder creates its
 * object first and fills it key by key, so the caller gets an object even when values are missing.
 * The comment and matching bodies also nest a second record, an author card and a MatchLocal.
 */
#include "DataModel/MessageContents.h"

#include "DataModel/TRJSONValues.h"

std::shared_ptr<CommentMessageContent> CommentMessageContent::initWithJsonObject(const Value& json)
{
    auto content = std::shared_ptr<CommentMessageContent>(new CommentMessageContent());
    // This early return leaves commentUserInfo null, so readers of the body must check the
    // pointer.
    if (!json.isDictionary())
        return content;
    content->msg = TRStringValue(json["msg"]);
    // Only a number replaces the default commentType of 0.
    if (json["commentType"].isNumber())
        content->commentType = json["commentType"].intValue();
    content->topicId = TRStringValue(json["topicId"]);
    content->topicType = TRStringValue(json["topicType"]);
    content->commentId = TRStringValue(json["commentId"]);
    content->commentContent = TRStringValue(json["commentContent"]);
    content->commentTime = TRDateFromMilliseconds(json["commentTime"]);
    // Made whether or not the record has a "commentUser"; the card's own comment pointer is not
    // filled here.
    content->commentUserInfo = CommentUserInfoLocal::make();
    auto& user = json["commentUser"];
    content->commentUserInfo->userFace = TRStringValue(user["userFace"]);
    content->commentUserInfo->name = TRStringValue(user["name"]);
    content->commentUserInfo->userID = TRStringValue(user["userId"]);
    return content;
}

std::shared_ptr<InviteMessageContent> InviteMessageContent::initWithJsonObject(const Value& json)
{
    auto content = std::shared_ptr<InviteMessageContent>(new InviteMessageContent());
    content->msg = TRStringValue(json["msg"]);
    content->activityId = TRStringValue(json["activityId"]);
    return content;
}

std::shared_ptr<MatchMessageContent> MatchMessageContent::initWithJsonObject(const Value& json)
{
    auto content = std::shared_ptr<MatchMessageContent>(new MatchMessageContent());
    if (!json.isDictionary())
        return content;
    content->msg = TRStringValue(json["msg"]);
    // MatchLocal answers with an empty record for anything but a dictionary, so display is null
    // only when json itself was no dictionary.
    content->display = MatchLocal::initWithJsonObject(json["display"]);
    return content;
}

std::shared_ptr<FriendMessageContent> FriendMessageContent::initWithJsonObject(const Value& json)
{
    auto content = std::shared_ptr<FriendMessageContent>(new FriendMessageContent());
    content->msg = TRStringValue(json["msg"]);
    content->topicType = TRStringValue(json["topicType"]);
    content->topicId = TRStringValue(json["topicId"]);
    return content;
}
