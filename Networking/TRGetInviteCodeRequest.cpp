/*
 * Sends a name and phone number to the SMS path once both are set, and forwards the reply
 * unchecked.
 */
#include "Networking/TRGetInviteCodeRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetInviteCodeRequest> TRGetInviteCodeRequest::make()
{
    auto request = std::shared_ptr<TRGetInviteCodeRequest>(new TRGetInviteCodeRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetInviteCodeRequest::request()
{
    // Tests only whether the values are set, so empty strings pass. The test also has to precede
    // the dereferences below.
    if (!_userName || !_phoneNumber)
        return NSURLRequest(); // both are required: no URL, so the call fails in transport
    return build(0, url(kTRSystemSMSPath),
        Value::makeDictionary({ { "name", *_userName }, { "phone", *_phoneNumber } }), headersC());
}

void TRGetInviteCodeRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetInviteRequestDidReceiveJsonObject(*this, body);
}
