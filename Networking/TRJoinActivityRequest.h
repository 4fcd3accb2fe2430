// TRJoinActivityRequest: joins an activity ("/join", "activityId" and, when non-empty, "part").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRJoinActivityRequest;

class TRJoinActivityRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Called for each body that reaches the request, without a kind check, so the name alone does
    // not prove that jsonObject holds a particular structure.
    virtual void trJoinActivityRequestSucceedWithJsonObject(
        TRJoinActivityRequest& request, const Value& jsonObject)
        = 0;
};

class TRJoinActivityRequest final : public TRURLJSONRequest {
public:
    // Both arguments may be none; neither stops the request from being built.
    static std::shared_ptr<TRJoinActivityRequest> make(
        std::optional<std::string> activityID, std::optional<std::string> part);

    std::shared_ptr<TRJoinActivityRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRJoinActivityRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRJoinActivityRequest() = default;
    std::optional<std::string> _activityID;
    // Optional for the call: request() leaves the key out when there is no text to send.
    std::optional<std::string> _part;
};
