/*
 * Turns numeric type codes into Chinese labels, maintains the list of pinned comments and unpacks
 * the archived focus list. typeString feeds the stored pair of codes into typeStringWithType,
 * while discussTypeStringWithType has a numbering of its own.
 */
#include "DataModel/Help.h"

void Help::setTopCommentList(const std::vector<std::shared_ptr<Comment>>& comments)
{
    setRelatedObjects("topCommentList", std::vector<std::shared_ptr<NSManagedObject>>(comments.begin(), comments.end()));
}

void Help::addTopCommentListObject(const std::shared_ptr<Comment>& comment)
{
    // The will/did pair brackets the change so that observers of topCommentList hear of it.
    willChangeValueForKey("topCommentList");
    addRelatedObject("topCommentList", comment);
    didChangeValueForKey("topCommentList");
}

std::optional<std::string> Help::typeStringWithType(unsigned type, unsigned typeDetail)
{
    // The row is type and the column typeDetail: type 1 with detail 2 gives "供场地".
    static const char* names[2][3] = { { "找人", "找物", "找场地" }, { "供人", "供物", "供场地" } };
    if (type > 1 || typeDetail > 2)
        return std::nullopt;
    return names[type][typeDetail];
}

std::optional<std::string> Help::typeString() const
{
    auto t = type(), d = typeDetail();
    // Both codes must be non-negative numbers before the cast to unsigned; a post lacking either
    // has no label.
    if (!t.isNumber() || !d.isNumber() || t.intValue() < 0 || d.intValue() < 0)
        return std::nullopt;
    return typeStringWithType(unsigned(t.intValue()), unsigned(d.intValue()));
}

std::string Help::discussTypeStringWithType(unsigned type)
{
    switch (type) {
    case 2:
        return "活动";
    case 3:
        return "读书";
    case 5:
        return "健康";
    case 6:
        return "新闻";
    default:
        return "生活";
    }
}

Value Help::focusListArray() const { return TRUnarchivedArray(focusList()); }

void Help::removeFromStorage()
{
    if (auto context = managedObjectContext())
        context->deleteObject(std::static_pointer_cast<NSManagedObject>(shared_from_this()));
}
