// The type-specific bodies of message-centre notices ("COMMENT", "INVITE", "MATCHING",
// "FRIEND"), made from the notice's content dictionary; not stored. A value of the wrong kind
// counts as missing.
#pragma once

#include "DataModel/CommentUserInfoLocal.h"
#include "DataModel/MatchLocal.h"

class CommentMessageContent final : public Object {
public:
    static std::shared_ptr<CommentMessageContent> initWithJsonObject(const Value& json);
    std::optional<std::string> msg, topicId, topicType, commentId, commentContent;
    int64_t commentType { 0 };
    std::optional<Date> commentTime;
    std::shared_ptr<CommentUserInfoLocal> commentUserInfo;

private:
    CommentMessageContent() = default;
};

class InviteMessageContent final : public Object {
public:
    static std::shared_ptr<InviteMessageContent> initWithJsonObject(const Value& json);
    std::optional<std::string> msg, activityId;

private:
    InviteMessageContent() = default;
};

class MatchMessageContent final : public Object {
public:
    static std::shared_ptr<MatchMessageContent> initWithJsonObject(const Value& json);
    std::optional<std::string> msg;
    std::shared_ptr<MatchLocal> display;

private:
    MatchMessageContent() = default;
};

class FriendMessageContent final : public Object {
public:
    static std::shared_ptr<FriendMessageContent> initWithJsonObject(const Value& json);
    std::optional<std::string> msg, topicType, topicId;

private:
    FriendMessageContent() = default;
};
