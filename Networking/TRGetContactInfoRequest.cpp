/*
 * Fetches the contact directory without parameters and delivers the body only if it is an array.
 */
#include "Networking/TRGetContactInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetContactInfoRequest> TRGetContactInfoRequest::make()
{
    auto request = std::shared_ptr<TRGetContactInfoRequest>(new TRGetContactInfoRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetContactInfoRequest::request()
{
    return build(0, url(kTRUserDirectoryPath), Value(), headersC());
}

void TRGetContactInfoRequest::didReceiveJSONObject(const Value& body)
{
    // Nil is not accepted as an empty directory: it falls through to the report below, and the
    // delegate's contacts callback is not called.
    if (body.isArray()) {
        if (auto delegate = this->delegate())
            delegate->trGetContactInfoRequestDidReceiveContacts(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY("Receive contact list: " + describe(body) + " is not kind of class NSArray", true);
}
