/*
 * Builds the call that registers a user name, kept from creation and put into the URL request only
 * when request() runs.
 */
#include "Networking/TRRegisterRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRRegisterRequest> TRRegisterRequest::make(std::optional<std::string> username)
{
    auto request = std::shared_ptr<TRRegisterRequest>(new TRRegisterRequest);
    request->_username = std::move(username);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRRegisterRequest::request()
{
    return build(1, url(kTRAccountRegisterPath), keyByKey({ { "name", text(_username) } }), headersJS());
}
