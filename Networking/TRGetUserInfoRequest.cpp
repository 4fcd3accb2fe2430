/*
 * Fetches a member record from one of two URLs, depending on which make() built the object, and
 * passes the reply on without checking its kind.
 */
#include "Networking/TRGetUserInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetUserInfoRequest> TRGetUserInfoRequest::make()
{
    auto request = std::shared_ptr<TRGetUserInfoRequest>(new TRGetUserInfoRequest);
    request->setUp(Form::Argument);
    return request;
}

std::shared_ptr<TRGetUserInfoRequest> TRGetUserInfoRequest::make(std::optional<std::string> userID)
{
    auto request = std::shared_ptr<TRGetUserInfoRequest>(new TRGetUserInfoRequest);
    // Marks the request as one for another member even when userID is none.
    request->_other = true;
    request->_userID = std::move(userID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetUserInfoRequest::request()
{
    if (!_other)
        return build(0, url(kTRUserSelfPath), Value(), headersC());
    // Without this check a missing ID could not be sent; the empty request returned has no URL,
    // and the member's own record is not fetched in its place.
    if (!_userID)
        return NSURLRequest();
    return build(0, url(kTRUserPath), Value::makeDictionary({ { "userId", *_userID } }), headersC());
}

void TRGetUserInfoRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetUserInfoRequestDidReceiveJsonObject(*this, body);
}
