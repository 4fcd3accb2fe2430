// CommentUserInfo: the card of a comment's author or of the member it answers; owned by
// that one comment.
#pragma once

#include "DataModel/TRManagedObject.h"

class Comment;

class CommentUserInfo final : public NSManagedObject {
    TR_ENTITY(CommentUserInfo)
    TR_ATTRIBUTE(name, Name)
    TR_ATTRIBUTE(userFace, UserFace)
    TR_ATTRIBUTE(userID, UserID)
    TR_ATTRIBUTE(phone, Phone)
    std::shared_ptr<Comment> comment() const;
    std::shared_ptr<Comment> commentedComment() const;
};
