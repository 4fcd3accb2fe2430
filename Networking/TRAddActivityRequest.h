// TRAddActivityRequest: posts an activity (POST JSON to "/app/activity"). The body is made at
// launch from the Activity record `activityID` names in the main store (or from `activity`
// when no id is set), read on the main queue. "beginDate" goes in milliseconds since 1970, as
// every date the service exchanges.
#pragma once

#include "DataModel/Activity.h"
#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRAddActivityRequest;

class TRAddActivityRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trAddActivityRequestDidReceiveJsonObject(
        TRAddActivityRequest& request, const Value& jsonObject)
        = 0;
};

class TRAddActivityRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddActivityRequest> make();

    std::shared_ptr<TRAddActivityRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRAddActivityRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& activityID() const { return _activityID; }
    void setActivityID(std::optional<std::string> value) { _activityID = std::move(value); }
    const std::shared_ptr<Activity>& activity() const { return _activity; }
    void setActivity(std::shared_ptr<Activity> value) { _activity = std::move(value); }

    // The activity body of a record's attributes ("albumInfo" holding the album dictionary);
    // no value for no record.
    static Value activityInfoDictionary(const Value& record);

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAddActivityRequest() = default;
    Value storedActivityRecord() const;
    std::optional<std::string> _activityID;
    std::shared_ptr<Activity> _activity;
};
