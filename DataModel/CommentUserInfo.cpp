/*
 * Leads from a card back to its comment, as author card or answered member's card.
 */
#include "DataModel/CommentUserInfo.h"

#include "DataModel/Comment.h"

std::shared_ptr<Comment> CommentUserInfo::comment() const { return relatedObjectAs<Comment>("comment"); }
std::shared_ptr<Comment> CommentUserInfo::commentedComment() const { return relatedObjectAs<Comment>("commentedComment"); }
