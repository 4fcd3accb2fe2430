// TRUpdateUserInfoRequest: saves a member's profile (POST JSON to "/app/user/self", with
// "?first=true" for the first completion after the first sign-in). The body is made at launch
// from the User record of `userID` in the main store, read on the main queue so that the values
// sent are the record's at launch. Success carries no object.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRUpdateUserInfoRequest;

class TRUpdateUserInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trUpdateUserInfoRequestDidReceiveJsonObject(
        TRUpdateUserInfoRequest& request, const Value& jsonObject)
        = 0;
};

class TRUpdateUserInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRUpdateUserInfoRequest> make();

    std::shared_ptr<TRUpdateUserInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRUpdateUserInfoRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    bool isFirst() const { return _isFirst; }
    void setIsFirst(bool value) { _isFirst = value; }

    // The profile body of a record's attributes (a dictionary keyed by the User attribute
    // names, "interestTagsArray" holding the tag list); empty for no record. The texts the member
    // edits go out even when empty (an emptied field must empty the service's copy); the others
    // only when non-empty.
    static Value userInfoDictionary(const Value& record);
    // The attributes of the stored User, read on the main queue; no value without a record.
    static Value storedUserRecord(const std::string& userID);

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRUpdateUserInfoRequest() = default;
    std::optional<std::string> _userID;
    bool _isFirst { false };
};
