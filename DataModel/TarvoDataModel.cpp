/*
 * Describes the local store's entities in code and hands out one shared model. `build` makes a
 * description for each entity, adds its attributes, relationships and indexes, and finally passes
 * the descriptions together to the model. Each description carries a factory that creates the
 * matching C++ class. Relationships refer to entities and inverses by name, so a misspelt string
 * is not caught by the compiler, and both sides of a pair must be kept in step by hand.
 */
#include "DataModel/TarvoDataModel.h"

#include "DataModel/Activity.h"
#include "DataModel/ActivityDetail.h"
#include "DataModel/Comment.h"
#include "DataModel/CommentUserInfo.h"
#include "DataModel/Contacts.h"
#include "DataModel/GoodPoint.h"
#include "DataModel/Help.h"
#include "DataModel/Information.h"
#include "DataModel/Match.h"
#include "DataModel/Message.h"
#include "DataModel/Tag.h"
#include "DataModel/User.h"
#include "DataModel/Vote.h"

#include <mutex>

// The entity classes' constructors are private: only the model makes their instances.
class TarvoDataModelBuilder {
public:
    // The `new` has to be written inside this class because of the private constructors;
    // `std::make_shared` would construct the object from library code and not compile.
    template <typename Class>
    static std::shared_ptr<NSEntityDescription> entity(const char* name)
    {
        // Passes a factory rather than an instance. The lambda captures nothing, and the class is
        // fixed by the template argument, so each entity name is tied to its class at the call in
        // `build`.
        return NSEntityDescription::make(name, [] { return std::shared_ptr<NSManagedObject>(new Class()); });
    }
};

namespace {

using T = NSAttributeType;

// Forwards to the builder so that `build` can name just the class and the entity; the class and
// the string must be chosen to match.
template <typename Class>
std::shared_ptr<NSEntityDescription> entity(const char* name)
{
    return TarvoDataModelBuilder::entity<Class>(name);
}

// Adds attributes to the caller's description in place, without default values. An attribute that
// needs a default goes through the three-argument `addAttribute` instead, as "isSticky",
// "isDiscuss" and "read" do.
void add(NSEntityDescription& e, std::initializer_list<std::pair<const char*, T>> attributes)
{
    for (auto& [name, type] : attributes)
        e.addAttribute(name, type);
}

// Builds a fresh set of descriptions on each call; `TarvoDataModel` is what limits it to one.
std::shared_ptr<NSManagedObjectModel> build()
{
    auto activity = entity<Activity>("Activity");
    add(*activity,
        { { "actDate", T::Date }, { "activityDescription", T::String }, { "addTime", T::Date }, { "album", T::Binary },
            { "arrangement", T::String }, { "associationID", T::String }, { "beginDate", T::Date },
            { "diamondInfo", T::Binary }, { "fee", T::Integer64 }, { "followMembers", T::String },
            { "identifier", T::String }, { "invitees", T::String }, { "isHistory", T::Boolean },
            { "joinMembers", T::Binary }, { "location", T::String }, { "maxMembers", T::Integer64 },
            { "serviceInfo", T::Binary }, { "sponsorInfo", T::String }, { "sponsorInfo2", T::Binary },
            { "sponsorUserID", T::String }, { "tag", T::String }, { "title", T::String }, { "type", T::String },
            { "url", T::String }, { "officialAlbum", T::Binary }, { "isMine", T::Boolean },
            { "feeDescription", T::String } });
    // Deleting an activity deletes its details too. The target is named before its description
    // exists, which works because only the string is passed here.
    activity->addRelationship({ "details", "ActivityDetail", "activity", true, true, NSDeleteRule::Cascade });
    activity->setIndexed("identifier").setIndexed("beginDate");

    auto detail = entity<ActivityDetail>("ActivityDetail");
    add(*detail, { { "title", T::String }, { "content", T::String } });
    // The other side of "details": a detail has one activity. No cascade is given, so the deletion
    // runs from activity to detail and not back.
    detail->addRelationship({ "activity", "Activity", "details", false, false });

    auto user = entity<User>("User");
    // The names match the accessors declared in User.h, so a rename has to be made in both places.
    // "interestTags" is Binary because `User` stores the array as archived data.
    add(*user,
        { { "associationID", T::String }, { "birthday", T::Date }, { "constellation", T::String },
            { "degree", T::Integer64 }, { "enterpriseName", T::String }, { "group", T::String },
            { "identifier", T::String }, { "identity", T::String }, { "inContact", T::Boolean },
            { "interestTags", T::Binary }, { "isSpecial", T::Boolean }, { "job", T::String }, { "mail", T::String },
            { "name", T::String }, { "phone", T::String }, { "profession", T::String }, { "school", T::String },
            { "score", T::Integer64 }, { "sex", T::Integer64 }, { "userFace", T::String }, { "changliao", T::String },
            { "weibo", T::String }, { "eduPlace", T::Integer64 }, { "enterpriseDescription", T::String },
            { "enterpriseFoundDate", T::Date }, { "enterpriseIndustry", T::String },
            { "enterpriseWebsite", T::String } });
    // Both ends of this pair are on User itself. "friends" is to-many and "host" to-one, so a user
    // record can be in the friend list of one host at a time.
    user->addRelationship({ "friends", "User", "host", true, false });
    user->addRelationship({ "host", "User", "friends", false, false });
    user->setIndexed("identifier");

    auto comment = entity<Comment>("Comment");
    add(*comment,
        { { "addTime", T::Date }, { "commentedUserID", T::String }, { "commentUserID", T::String },
            { "content", T::String }, { "identifier", T::String }, { "isCommentDeleted", T::Boolean },
            { "topicID", T::String }, { "topicType", T::String } });
    comment->addAttribute("isSticky", T::Boolean, Value(false));
    // A comment owns its author cards: replacing or deleting the comment removes them.
    comment->addRelationship({ "commentUserInfo", "CommentUserInfo", "comment", false, false, NSDeleteRule::Cascade });
    // A second link to the same entity needs an inverse of its own; sharing "comment" would mix up
    // the two cards.
    comment->addRelationship(
        { "commentedUserInfo", "CommentUserInfo", "commentedComment", false, false, NSDeleteRule::Cascade });
    comment->setIndexed("identifier").setIndexed("topicID");

    auto cardInfo = entity<CommentUserInfo>("CommentUserInfo");
    add(*cardInfo, { { "name", T::String }, { "userFace", T::String }, { "userID", T::String }, { "phone", T::String } });
    // A card reached through "commentUserInfo" points back by "comment", one reached through
    // "commentedUserInfo" by "commentedComment".
    cardInfo->addRelationship({ "comment", "Comment", "commentUserInfo", false, false });
    cardInfo->addRelationship({ "commentedComment", "Comment", "commentedUserInfo", false, false });

    auto information = entity<Information>("Information");
    add(*information,
        { { "addTime", T::Date }, { "appreciateCount", T::Integer64 }, { "appreciateUserIDs", T::Binary },
            { "associationID", T::String }, { "commentCount", T::Integer64 }, { "content", T::String },
            { "identifier", T::String }, { "overview", T::String }, { "title", T::String }, { "type", T::String },
            { "images", T::Binary }, { "imagesCount", T::Integer64 }, { "interestTags", T::Binary },
            { "professionTag", T::String } });
    information->setIndexed("identifier").setIndexed("addTime");

    auto help = entity<Help>("Help");
    add(*help,
        { { "addTime", T::Date }, { "associationId", T::String }, { "attentionNum", T::Integer64 },
            { "commentCount", T::Integer64 }, { "content", T::String }, { "focusList", T::Binary },
            { "helpId", T::String }, { "identifier", T::String }, { "isEmergency", T::Boolean }, { "tips", T::String },
            { "title", T::String }, { "type", T::Integer64 }, { "typeDetail", T::Integer64 }, { "userFace", T::String },
            { "userId", T::String }, { "userName", T::String }, { "status", T::Integer64 } });
    // A post is a help post until a screen marks it a discussion, so that look-ups by kind find it.
    help->addAttribute("isDiscuss", T::Boolean, Value(false));
    // Comment declares no relationship that leads back to Help. No delete rule is passed either,
    // unlike the cascading links of Activity and Comment.
    help->addRelationship({ "topCommentList", "Comment", "", true, true });
    help->setIndexed("identifier").setIndexed("addTime");

    auto message = entity<Message>("Message");
    add(*message,
        { { "userId", T::String }, { "messageType", T::String }, { "identifier", T::String },
            { "content", T::Binary }, { "addTime", T::Date } });
    // A stored notice that never said otherwise is unread.
    message->addAttribute("read", T::Boolean, Value(false));
    add(*message, { { "importance", T::Integer64 }, { "force", T::Integer64 } });
    message->setIndexed("identifier");

    auto vote = entity<Vote>("Vote");
    // The three Binary attributes hold archived dictionaries, which `Vote` unpacks in its "Info"
    // methods. "deadLine" has no default, and `Vote::isEnd` treats its absence as ended.
    add(*vote,
        { { "addTime", T::Date }, { "associationId", T::String }, { "deadLine", T::Date }, { "force", T::Integer64 },
            { "hasVoted", T::Boolean }, { "identifier", T::String }, { "multiple", T::Boolean },
            { "optionPicsMap", T::Binary }, { "options", T::Binary }, { "optionVotes", T::Binary },
            { "participants", T::Integer64 }, { "picture", T::String }, { "title", T::String },
            { "totalVote", T::Integer64 }, { "userId", T::String }, { "voteDescription", T::String },
            { "userVoted", T::Boolean } });
    vote->setIndexed("identifier").setIndexed("addTime");

    auto match = entity<Match>("Match");
    add(*match,
        { { "infos", T::Binary }, { "name1", T::String }, { "name2", T::String }, { "score", T::Integer64 },
            { "userFace1", T::String }, { "userFace2", T::String }, { "userId1", T::String },
            { "userId2", T::String } });

    auto tag = entity<Tag>("Tag");
    tag->addAttribute("identifier", T::String);
    auto goodPoint = entity<GoodPoint>("GoodPoint");
    goodPoint->addAttribute("identifier", T::String);
    auto contacts = entity<Contacts>("Contacts");
    contacts->addAttribute("identifier", T::String);

    // An entity has to be in this list to belong to the model, and so does the target of each
    // relationship; add a new description here as well as building it above.
    auto model = NSManagedObjectModel::make("TarvoDataModel",
        { activity, detail, user, comment, cardInfo, information, help, message, vote, match, tag, goodPoint, contacts });
    return model.value();
}

} // namespace

std::shared_ptr<NSManagedObjectModel> TarvoDataModel()
{
    // A function-local static is initialized once even when several threads arrive together, so
    // later calls return the same model without building it again.
    static std::shared_ptr<NSManagedObjectModel> model = build();
    return model;
}
