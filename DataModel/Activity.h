// Activity: an association activity. `followMembers` and `invitees` hold JSON text; the
// member, album and sponsor lists are keyed archives. Used on its context's queue only.
#pragma once

#include "DataModel/ActivityDetail.h"

#include <optional>
#include <string>
#include <vector>

class Activity final : public NSManagedObject {
    TR_ENTITY(Activity)
    TR_ATTRIBUTE(actDate, ActDate)
    TR_ATTRIBUTE(activityDescription, ActivityDescription)
    TR_ATTRIBUTE(addTime, AddTime)
    TR_ATTRIBUTE(album, Album)
    TR_ATTRIBUTE(arrangement, Arrangement)
    TR_ATTRIBUTE(associationID, AssociationID)
    TR_ATTRIBUTE(beginDate, BeginDate)
    TR_ATTRIBUTE(diamondInfo, DiamondInfo)
    TR_ATTRIBUTE(fee, Fee)
    TR_ATTRIBUTE(followMembers, FollowMembers)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(invitees, Invitees)
    TR_ATTRIBUTE(isHistory, IsHistory)
    TR_ATTRIBUTE(joinMembers, JoinMembers)
    TR_ATTRIBUTE(location, Location)
    TR_ATTRIBUTE(maxMembers, MaxMembers)
    TR_ATTRIBUTE(serviceInfo, ServiceInfo)
    TR_ATTRIBUTE(sponsorInfo, SponsorInfo)
    TR_ATTRIBUTE(sponsorInfo2, SponsorInfo2)
    TR_ATTRIBUTE(sponsorUserID, SponsorUserID)
    TR_ATTRIBUTE(tag, Tag)
    TR_ATTRIBUTE(title, Title)
    TR_ATTRIBUTE(type, Type)
    TR_ATTRIBUTE(url, Url)
    TR_ATTRIBUTE(officialAlbum, OfficialAlbum)
    TR_ATTRIBUTE(isMine, IsMine)
    TR_ATTRIBUTE(feeDescription, FeeDescription)

    std::vector<std::shared_ptr<ActivityDetail>> details() const;
    void setDetails(const std::vector<std::shared_ptr<ActivityDetail>>& details);
    void addDetailsObject(const std::shared_ptr<ActivityDetail>& detail);

    // 1 "OFFICIAL", 2 "RECOMMEND", 3 "PRIVATE"; nullopt otherwise.
    static std::optional<std::string> tagStringForType(unsigned type);
    // JSON text of the titles of the ActivityDetail objects among `details`, in order.
    static std::string jsonStringForDetails(const std::vector<std::shared_ptr<NSManagedObject>>& details);
    std::optional<std::string> tagForDisplay() const;

    // Archived attributes. Null for no data or an unreadable archive.
    Value joinMembersInfo() const; // a dictionary (empty when the archive holds another kind)
    Value serviceInfoDict() const;
    Value sponsorInfo2Dict() const;
    Value diamondInfoDict() const;
    Value albumInfo() const; // dictionary or null
    Value officialAlbumArray() const; // array or null

    // The JSON lists: null without text, else an array (empty when the text is no array).
    Value followMembersArray() const;
    Value inviteesArray() const;
    bool followMembersContainsUserID(const std::string& userID) const;
    bool joinMembersContainsUserID(const std::string& userID) const;
    void addFollowMemberWithUserID(const std::string& userID);
    void removeFollowMemberWithUserID(const std::string& userID);
    void addJoinMemberWithUserID(const std::string& userID);
    void removeJoinMemberWithUserID(const std::string& userID);
    void addImageURL(const std::string& url, const std::string& userID);

    void removeFromStorage();
};
