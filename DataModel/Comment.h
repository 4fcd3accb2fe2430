// Comment: a comment on a news item, activity, help post, vote or discussion.
#pragma once

#include "DataModel/CommentUserInfo.h"

#include <string>

// Keeps a comment's text, topic and user ids as stored attributes and links it to up to two cards,
// one for its author and one for the member it answers. topicType is compared as text, so a
// numeric type has to go through topicStringForTopicType first.
class Comment final : public NSManagedObject {
    TR_ENTITY(Comment)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(commentedUserID, CommentedUserID)
    TR_ATTRIBUTE(commentUserID, CommentUserID)
    TR_ATTRIBUTE(content, Content)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(isCommentDeleted, IsCommentDeleted)
    TR_ATTRIBUTE(topicID, TopicID)
    TR_ATTRIBUTE(topicType, TopicType)
    TR_ATTRIBUTE(isSticky, IsSticky)

    std::shared_ptr<CommentUserInfo> commentUserInfo() const { return relatedObjectAs<CommentUserInfo>("commentUserInfo"); }
    // Code that replaces a card takes the old one first and deletes it afterwards, as
    // TRDataCenter::newCommentWithJsonObject does.
    void setCommentUserInfo(const std::shared_ptr<CommentUserInfo>& info) { setRelatedObject("commentUserInfo", info); }
    std::shared_ptr<CommentUserInfo> commentedUserInfo() const { return relatedObjectAs<CommentUserInfo>("commentedUserInfo"); }
    void setCommentedUserInfo(const std::shared_ptr<CommentUserInfo>& info) { setRelatedObject("commentedUserInfo", info); }

    // 0 "news", 1 "activity", 2 "help", 3 "vote", 4 "discussion", otherwise "".
    static std::string topicStringForTopicType(unsigned topicType);
    void removeFromStorage();
};
