// TRGetActivityInfoRequest: fetches one activity record ("activityId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// The id is fixed at creation and has no setter, so one request object stands for one activity;
// the reply comes back through the delegate interface.
class TRGetActivityInfoRequest;

class TRGetActivityInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetActivityInfoRequestDidReceiveJsonObject(
        TRGetActivityInfoRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetActivityInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetActivityInfoRequest> make(std::optional<std::string> activityID);

    // Hides the base accessor of the same name, whose pointer is less specific. Null means that no
    // reply callback of this kind can be made.
    std::shared_ptr<TRGetActivityInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetActivityInfoRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetActivityInfoRequest() = default;
    std::optional<std::string> _activityID;
};
