/*
 * Requests the organisation chart without parameters and passes on a dictionary or nil body; a
 * body of another kind is reported and not delivered.
 */
#include "Networking/TRGetOrganizationRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetOrganizationRequest> TRGetOrganizationRequest::make()
{
    auto request = std::shared_ptr<TRGetOrganizationRequest>(new TRGetOrganizationRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetOrganizationRequest::request()
{
    return build(0, url(kTROrganizationPath), Value(), headersC());
}

void TRGetOrganizationRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isDictionary() || body.isNil()) {
        // The local pointer shares ownership, so the delegate stays alive for the whole callback.
        // Without a delegate the body is dropped and nothing is reported.
        if (auto delegate = this->delegate())
            delegate->trGetOrganizationRequestDidReceiveOrganizationInfo(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY(
        "Receive organization info: " + describe(body) + " is not kind of class NSDictionary", false);
}
