// Help: a help post, or a discussion when `isDiscuss` is set, with its pinned comments in order.
#pragma once

#include "DataModel/Comment.h"

#include <optional>
#include <string>
#include <vector>

// Holds the stored attributes of a help post or discussion and its related Comment objects. Its
// two static label functions number their types differently, so a code must go to the matching
// one: 2 is "活动" for discussTypeStringWithType but has no label in typeStringWithType.
class Help final : public NSManagedObject {
    TR_ENTITY(Help)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(associationId, AssociationId)
    TR_ATTRIBUTE(attentionNum, AttentionNum)
    TR_ATTRIBUTE(commentCount, CommentCount)
    TR_ATTRIBUTE(content, Content)
    TR_ATTRIBUTE(focusList, FocusList)
    TR_ATTRIBUTE(helpId, HelpId)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(isEmergency, IsEmergency)
    TR_ATTRIBUTE(tips, Tips)
    TR_ATTRIBUTE(title, Title)
    TR_ATTRIBUTE(type, Type)
    TR_ATTRIBUTE(typeDetail, TypeDetail)
    TR_ATTRIBUTE(userFace, UserFace)
    TR_ATTRIBUTE(userId, UserId)
    TR_ATTRIBUTE(userName, UserName)
    TR_ATTRIBUTE(isDiscuss, IsDiscuss)
    TR_ATTRIBUTE(status, Status)

    std::vector<std::shared_ptr<Comment>> topCommentList() const { return relatedObjectsAs<Comment>("topCommentList"); }
    void setTopCommentList(const std::vector<std::shared_ptr<Comment>>& comments);
    // Adds a single comment and announces the change to observers of the list.
    void addTopCommentListObject(const std::shared_ptr<Comment>& comment);

    // Labels exist for type 0 to 1 with typeDetail 0 to 2, nullopt otherwise; 0 and 1 give "找物".
    static std::optional<std::string> typeStringWithType(unsigned type, unsigned typeDetail);
    std::optional<std::string> typeString() const;
    // 2 "活动", 3 "读书", 5 "健康", 6 "新闻", otherwise "生活".
    static std::string discussTypeStringWithType(unsigned type);
    Value focusListArray() const; // array or null
    void removeFromStorage();
};
