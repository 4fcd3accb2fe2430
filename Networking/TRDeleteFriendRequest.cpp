/*
 * Asks the service to remove one contact by id and drops the reply body.
 */
#include "Networking/TRDeleteFriendRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRDeleteFriendRequest> TRDeleteFriendRequest::make(std::optional<std::string> deleteUserID)
{
    auto request = std::shared_ptr<TRDeleteFriendRequest>(new TRDeleteFriendRequest);
    // The parameter was taken by value, so it can be moved rather than copied again.
    request->_userID = std::move(deleteUserID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRDeleteFriendRequest::request()
{
    return build(0, url(kTRUserDirectoryDeletePath), keyByKey({ { "friendId", text(_userID) } }), headersC());
}

void TRDeleteFriendRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
