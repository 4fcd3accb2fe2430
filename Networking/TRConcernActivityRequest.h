// TRConcernActivityRequest: follows an activity ("/concern", "activityId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Ties a request to one activity for its whole life: make() takes the id and there is no setter,
// so following another activity needs a new request.
class TRConcernActivityRequest;

// One object may implement several of these interfaces; the virtual base keeps a single
// TRURLJSONRequestDelegate inside it.
class TRConcernActivityRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trConcernActivityRequestSucceedWithJsonObject(
        TRConcernActivityRequest& request, const Value& jsonObject)
        = 0;
};

class TRConcernActivityRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRConcernActivityRequest> make(std::optional<std::string> activityID);

    std::shared_ptr<TRConcernActivityRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRConcernActivityRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRConcernActivityRequest() = default;
    std::optional<std::string> _activityID;
};
