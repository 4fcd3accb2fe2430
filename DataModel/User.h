// User: a member profile; `friends` / `host` link a member's friends.
#pragma once

#include "DataModel/TRManagedObject.h"

#include <optional>
#include <string>
#include <vector>

// A member profile whose typed accessors sit on top of the stored attributes; the model declares
// the same names for the entity.
class User final : public NSManagedObject {
    TR_ENTITY(User)
    TR_ATTRIBUTE(associationID, AssociationID)
    TR_ATTRIBUTE(birthday, Birthday)
    TR_ATTRIBUTE(constellation, Constellation)
    TR_ATTRIBUTE(degree, Degree)
    TR_ATTRIBUTE(enterpriseName, EnterpriseName)
    TR_ATTRIBUTE(group, Group)
    TR_ATTRIBUTE(identifier, Identifier)
    TR_ATTRIBUTE(identity, Identity)
    TR_ATTRIBUTE(inContact, InContact)
    TR_ATTRIBUTE(interestTags, InterestTags)
    TR_ATTRIBUTE(isSpecial, IsSpecial)
    TR_ATTRIBUTE(job, Job)
    TR_ATTRIBUTE(mail, Mail)
    TR_ATTRIBUTE(name, Name)
    TR_ATTRIBUTE(phone, Phone)
    TR_ATTRIBUTE(profession, Profession)
    TR_ATTRIBUTE(school, School)
    TR_ATTRIBUTE(score, Score)
    TR_ATTRIBUTE(sex, Sex)
    TR_ATTRIBUTE(userFace, UserFace)
    TR_ATTRIBUTE(changliao, Changliao)
    TR_ATTRIBUTE(weibo, Weibo)
    TR_ATTRIBUTE(eduPlace, EduPlace)
    TR_ATTRIBUTE(enterpriseDescription, EnterpriseDescription)
    TR_ATTRIBUTE(enterpriseFoundDate, EnterpriseFoundDate)
    TR_ATTRIBUTE(enterpriseIndustry, EnterpriseIndustry)
    TR_ATTRIBUTE(enterpriseWebsite, EnterpriseWebsite)

    std::vector<std::shared_ptr<User>> friends() const { return relatedObjectsAs<User>("friends"); }
    // The inverse of `friends`: the one user whose friend list holds this record, if there is one.
    std::shared_ptr<User> host() const { return relatedObjectAs<User>("host"); }

    // Unpacks the `interestTags` archive on each call, so keep the result when using it
    // repeatedly.
    Value interestTagsArray() const; // array or null
    // Replaces the whole archive; to add one tag, read the array, change it and set it again.
    void setInterestTagsArray(const Value& tags);
    // nullopt when the value is not a number or has no name, so callers need their own fallback
    // text.
    std::optional<std::string> eduPlaceString() const;
    std::optional<std::string> degreeString() const;
    void removeFromStoarge();
};
