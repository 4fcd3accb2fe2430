/*
 * Unpacks a notice's archived content and hands the dictionary to the body class that messageType
 * selects.
 */
#include "DataModel/Message.h"

#include "DataModel/MessageContents.h"

Value Message::contentInfo() const { return TRUnarchivedDictionary(content()); }

std::shared_ptr<Object> Message::messageContent() const
{
    auto type = messageType().stringValue();
    // This may be null, but the builders return an object even then, so a null body means an
    // unlisted type.
    auto info = contentInfo();
    if (type == "COMMENT")
        return CommentMessageContent::initWithJsonObject(info);
    if (type == "INVITE")
        return InviteMessageContent::initWithJsonObject(info);
    if (type == "MATCHING")
        return MatchMessageContent::initWithJsonObject(info);
    if (type == "FRIEND")
        return FriendMessageContent::initWithJsonObject(info);
    return nullptr;
}
