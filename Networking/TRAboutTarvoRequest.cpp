/*
 * Sends an empty body value to the about-Tarvo path and gives the JSON answer to the delegate, or
 * drops it when there is none.
 */
#include "Networking/TRAboutTarvoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAboutTarvoRequest> TRAboutTarvoRequest::make()
{
    auto request = std::shared_ptr<TRAboutTarvoRequest>(new TRAboutTarvoRequest);
    // Runs before the pointer is handed out, so callers only get a set-up request.
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAboutTarvoRequest::request()
{
    return build(0, url(kTRAboutTarvoPath), Value(), headersC());
}

void TRAboutTarvoRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trAboutTarvoRequestDidReceiveJSONObject(*this, body);
}
