/*
 * Sends a join for one activity with only the parameters that are present, then passes the reply
 * on whatever its kind.
 */
#include "Networking/TRJoinActivityRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRJoinActivityRequest> TRJoinActivityRequest::make(
    std::optional<std::string> activityID, std::optional<std::string> part)
{
    auto request = std::shared_ptr<TRJoinActivityRequest>(new TRJoinActivityRequest);
    request->_activityID = std::move(activityID);
    request->_part = std::move(part);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRJoinActivityRequest::request()
{
    Value parameters = Value::makeDictionary();
    // A missing ID leaves the key out but the request is still built. Activity "7" without a part
    // sends just "activityId" as "7".
    if (_activityID)
        parameters.set("activityId", *_activityID);
    // Stricter than the test above: an empty part is left out as well.
    if (hasText(_part))
        parameters.set("part", *_part);
    return build(0, url(kTRActivityPath, "/join"), parameters, headersC());
}

void TRJoinActivityRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trJoinActivityRequestSucceedWithJsonObject(*this, body);
}
