/*
 * Turns the about-system path into a request with an empty body value, and passes the JSON answer
 * on to the delegate, skipping it when there is none.
 */
#include "Networking/TRAboutSystemRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAboutSystemRequest> TRAboutSystemRequest::make()
{
    // The constructor is private, so std::make_shared could not reach it.
    auto request = std::shared_ptr<TRAboutSystemRequest>(new TRAboutSystemRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAboutSystemRequest::request()
{
    return build(0, url(kTRAboutSystemPath), Value(), headersC());
}

void TRAboutSystemRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trAboutSystemRequestDidReceiveJSONObject(*this, body);
}
