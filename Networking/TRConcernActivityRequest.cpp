/*
 * Follows the activity whose id was given to make(), and passes the reply body to the delegate.
 */
#include "Networking/TRConcernActivityRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRConcernActivityRequest> TRConcernActivityRequest::make(
    std::optional<std::string> activityID)
{
    auto request = std::shared_ptr<TRConcernActivityRequest>(new TRConcernActivityRequest);
    // Stored before setUp(), so the id is in place when that runs.
    request->_activityID = std::move(activityID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRConcernActivityRequest::request()
{
    // The optional goes to text() whole, so an unset id is not dereferenced here.
    return build(
        0, url(kTRActivityPath, "/concern"), keyByKey({ { "activityId", text(_activityID) } }), headersC());
}

void TRConcernActivityRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trConcernActivityRequestSucceedWithJsonObject(*this, body);
}
