// Message: a notice of the message centre; `content` archives its type-specific body.
#pragma once

#include "DataModel/TRManagedObject.h"

class Message final : public NSManagedObject {
    TR_ENTITY(Message)
    TR_ATTRIBUTE(userId, UserId)
    TR_ATTRIBUTE(messageType, MessageType)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(content, Content)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(read, Read)
    TR_ATTRIBUTE(importance, Importance)
    TR_ATTRIBUTE(force, Force)

    Value contentInfo() const; // dictionary or null
    // A CommentMessageContent, InviteMessageContent, MatchMessageContent or FriendMessageContent
    // by `messageType`; null for any other type.
    std::shared_ptr<Object> messageContent() const;
};
