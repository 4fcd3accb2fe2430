/*
 * Asks for one activity by the id given to make(), and passes whatever body arrives to the
 * delegate unchecked.
 */
#include "Networking/TRGetActivityInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetActivityInfoRequest> TRGetActivityInfoRequest::make(
    std::optional<std::string> activityID)
{
    // The constructor is private, so std::make_shared could not create the object; new works
    // because this is a member.
    auto request = std::shared_ptr<TRGetActivityInfoRequest>(new TRGetActivityInfoRequest);
    request->_activityID = std::move(activityID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetActivityInfoRequest::request()
{
    return build(0, url(kTRActivityPath), keyByKey({ { "activityId", text(_activityID) } }), headersC());
}

void TRGetActivityInfoRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetActivityInfoRequestDidReceiveJsonObject(*this, body);
}
