/*
 * Deletes one help post or discussion and passes the reply body to the delegate.
 */
#include "Networking/TRDeleteHelpPostRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRDeleteHelpPostRequest> TRDeleteHelpPostRequest::make()
{
    auto request = std::shared_ptr<TRDeleteHelpPostRequest>(new TRDeleteHelpPostRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRDeleteHelpPostRequest::request()
{
    // The id is dereferenced below, so an unset one must stop here.
    if (!_helpID)
        return NSURLRequest();
    // The single id is wrapped in an array: h1 is sent as ["h1"].
    return build(1, url(kTRHelpPath, "/delete?isDiscuss=" + boolText(_isDiscuss)),
        Value::makeArray({ Value(*_helpID) }), headersJC());
}

void TRDeleteHelpPostRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = std::dynamic_pointer_cast<TRDeleteHelpPostRequestDelegate>(TRURLRequest::delegate()))
        delegate->trDeleteHelpPostRequestDidReceiveJsonObject(*this, body);
}
