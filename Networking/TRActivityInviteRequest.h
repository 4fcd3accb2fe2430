// TRActivityInviteRequest: invites members to an activity (POST JSON: the invited ids).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRActivityInviteRequest;

class TRActivityInviteRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trActivityInviteRequestDidReceiveJsonObject(
        TRActivityInviteRequest& request, const Value& jsonObject)
        = 0;
};

// Set the activity id and the invited users before request() is called, since it reads both at
// that moment; later changes do not reach a request already built.
class TRActivityInviteRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRActivityInviteRequest> make();

    std::shared_ptr<TRActivityInviteRequestDelegate> delegate() const
    {
        // Null when the delegate does not implement the invite interface, in which case the answer
        // is dropped silently.
        return std::dynamic_pointer_cast<TRActivityInviteRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& activityID() const { return _activityID; }
    void setActivityID(std::optional<std::string> value) { _activityID = std::move(value); }
    const Value& inviteUserIDs() const { return _inviteUserIDs; }
    // Takes any Value without checking it; request() later sends it only if it is an array.
    void setInviteUserIDs(Value value) { _inviteUserIDs = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRActivityInviteRequest() = default;
    // Empty until set, and request() does not check for that before passing it to suffixValue.
    std::optional<std::string> _activityID;
    Value _inviteUserIDs;
};
