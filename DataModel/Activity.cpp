/*
 * Gives an activity record its working views of stored fields: some fields hold JSON text, others
 * archived data, and the getters here turn both into Value arrays and dictionaries. The member and
 * album edits follow one path: decode the whole field, replace a value of the wrong kind with an
 * empty container, change it, then encode it and store it through the field's setter. Nothing
 * decoded is cached, so each call starts again from the stored field, and a change to a returned
 * Value reaches the record only through a setter.
 */
#include "DataModel/Activity.h"

#include "Platform/Foundation/NSBundle.h"
#include "Shell/NSString+Utility.h"

#include <algorithm>

std::vector<std::shared_ptr<ActivityDetail>> Activity::details() const { return relatedObjectsAs<ActivityDetail>("details"); }

void Activity::setDetails(const std::vector<std::shared_ptr<ActivityDetail>>& details)
{
    setRelatedObjects("details", std::vector<std::shared_ptr<NSManagedObject>>(details.begin(), details.end()));
}

void Activity::addDetailsObject(const std::shared_ptr<ActivityDetail>& detail)
{
    // The will/did pair must enclose the change, so that observers of "details" are told of it.
    willChangeValueForKey("details");
    addRelatedObject("details", detail);
    didChangeValueForKey("details");
}

// Types 1 to 3 have a tag; any other number, such as 0 or 4, gives nullopt. tagForDisplay matches
// these exact strings, so the two must change together.
std::optional<std::string> Activity::tagStringForType(unsigned type)
{
    switch (type) {
    case 1:
        return "OFFICIAL";
    case 2:
        return "RECOMMEND";
    case 3:
        return "PRIVATE";
    default:
        return std::nullopt;
    }
}

// Objects that are not ActivityDetail, and details whose title is not a string, are skipped, so
// the array can be shorter than the input and its positions need not match. No titles gives "[]".
std::string Activity::jsonStringForDetails(const std::vector<std::shared_ptr<NSManagedObject>>& details)
{
    Value titles = Value::makeArray();
    for (auto& object : details)
        if (auto detail = std::dynamic_pointer_cast<ActivityDetail>(object))
            if (auto title = detail->title(); title.isString())
                titles.append(title);
    return JSONString(titles).value_or("[]");
}

std::optional<std::string> Activity::tagForDisplay() const
{
    auto t = tag();
    auto s = t.string();
    if (!s)
        return std::nullopt;
    const char* text = *s == "OFFICIAL" ? "官方活动" : *s == "RECOMMEND" ? "推荐活动" : *s == "PRIVATE" ? "窜局" : nullptr;
    if (!text)
        return std::nullopt;
    // The Chinese text itself is the lookup key for the localized string.
    return NSBundle::mainBundle()->localizedStringForKey(text, "");
}

Value Activity::joinMembersInfo() const
{
    auto value = TRUnarchivedValue(joinMembers());
    if (value.isNull() || value.isDictionary())
        return value;
    return Value::makeDictionary(); // another kind: no members rather than a crash
}

Value Activity::serviceInfoDict() const { return TRUnarchivedValue(serviceInfo()); }
Value Activity::sponsorInfo2Dict() const { return TRUnarchivedValue(sponsorInfo2()); }
Value Activity::diamondInfoDict() const { return TRUnarchivedValue(diamondInfo()); }
Value Activity::albumInfo() const { return TRUnarchivedDictionary(album()); }
Value Activity::officialAlbumArray() const { return TRUnarchivedArray(officialAlbum()); }

// Null means the field holds no string, while a string that does not yield an array gives an empty
// one. Callers that edit the list therefore check isArray() first.
static Value jsonArray(const Value& text)
{
    auto s = text.string();
    if (!s)
        return Value::null();
    auto value = JSONValue(*s);
    return value.isArray() ? value : Value::makeArray();
}

Value Activity::followMembersArray() const { return jsonArray(followMembers()); }
Value Activity::inviteesArray() const { return jsonArray(invitees()); }

bool Activity::followMembersContainsUserID(const std::string& userID) const
{
    auto members = followMembersArray();
    for (size_t i = 0; i < members.count(); ++i)
        if (members[i] == Value(userID))
            return true;
    return false;
}

bool Activity::joinMembersContainsUserID(const std::string& userID) const
{
    auto members = joinMembersInfo();
    // Only the key counts; the value stored under it is not looked at.
    return members.isDictionary() && members.find(userID);
}

void Activity::addFollowMemberWithUserID(const std::string& userID)
{
    auto members = followMembersArray();
    if (!members.isArray())
        members = Value::makeArray();
    // Keep the list's order; add the id at the end when it is new.
    for (size_t i = 0; i < members.count(); ++i)
        if (members[i] == Value(userID))
            return setFollowMembers(JSONString(members).value_or("[]"));
    members.append(userID);
    setFollowMembers(JSONString(members).value_or("[]"));
}

void Activity::removeFollowMemberWithUserID(const std::string& userID)
{
    auto members = followMembersArray();
    if (!members.isArray())
        members = Value::makeArray();
    // The list is a reference into members, so the erase shows in the JSON written below. Only the
    // first match goes.
    auto& list = *members.array();
    auto it = std::find(list.begin(), list.end(), Value(userID));
    if (it != list.end())
        list.erase(it);
    setFollowMembers(JSONString(members).value_or("[]"));
}

void Activity::addJoinMemberWithUserID(const std::string& userID)
{
    auto members = joinMembersInfo();
    if (!members.isDictionary())
        members = Value::makeDictionary();
    // The dictionary is keyed by user ID, so joining twice leaves one entry, with its value set to
    // "all" again.
    members.set(userID, "all");
    setJoinMembers(TRArchivedData(members));
}

void Activity::removeJoinMemberWithUserID(const std::string& userID)
{
    auto members = joinMembersInfo();
    if (!members.isDictionary())
        members = Value::makeDictionary();
    members.remove(userID);
    setJoinMembers(TRArchivedData(members));
}

void Activity::addImageURL(const std::string& url, const std::string& userID)
{
    auto albums = albumInfo();
    if (!albums.isDictionary())
        albums = Value::makeDictionary();
    Value photos = albums[userID];
    if (!photos.isArray())
        photos = Value::makeArray();
    photos.append(url);
    // Putting the list back under the user's key also creates the entry for a first photo: no
    // entry becomes a list of one URL.
    albums.set(userID, std::move(photos));
    setAlbum(TRArchivedData(albums));
}

void Activity::removeFromStorage()
{
    // A record without a context is left as it is.
    if (auto context = managedObjectContext())
        context->deleteObject(std::static_pointer_cast<NSManagedObject>(shared_from_this()));
}
