/*
 * Builds an activity invitation from the id and user list set beforehand, then relays the JSON
 * answer to the delegate if there is one.
 */
#include "Networking/TRActivityInviteRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRActivityInviteRequest> TRActivityInviteRequest::make()
{
    auto request = std::shared_ptr<TRActivityInviteRequest>(new TRActivityInviteRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRActivityInviteRequest::request()
{
    // The activity id travels in the query and the user ids in the body; a list that is not an
    // array is replaced by an empty Value.
    return build(1, url(kTRActivityPath, "/invite?activityId=" + suffixValue(_activityID)),
        _inviteUserIDs.isArray() ? _inviteUserIDs : Value(), headersJC());
}

void TRActivityInviteRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trActivityInviteRequestDidReceiveJsonObject(*this, body);
}
