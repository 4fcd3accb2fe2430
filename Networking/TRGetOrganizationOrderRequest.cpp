/*
 * Requests the organisation order without parameters and passes on an array or nil body; a body of
 * another kind is reported and not delivered.
 */
#include "Networking/TRGetOrganizationOrderRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetOrganizationOrderRequest> TRGetOrganizationOrderRequest::make()
{
    // The constructor is private, so std::make_shared could not reach it.
    auto request = std::shared_ptr<TRGetOrganizationOrderRequest>(new TRGetOrganizationOrderRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetOrganizationOrderRequest::request()
{
    return build(0, url(kTROrganizationOrderPath), Value(), headersC());
}

void TRGetOrganizationOrderRequest::didReceiveJSONObject(const Value& body)
{
    // Nil counts as a valid reply without an order, so the delegate is called for it as well.
    if (body.isArray() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetOrganizationOrderRequestDidReceiveOrganizationInfo(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY(
        "Receive organization order: " + describe(body) + " is not kind of class NSArray", false);
}
