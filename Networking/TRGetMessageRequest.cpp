/*
 * Fetches the messages without parameters and delivers the body only if it is an array.
 */
#include "Networking/TRGetMessageRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetMessageRequest> TRGetMessageRequest::make()
{
    auto request = std::shared_ptr<TRGetMessageRequest>(new TRGetMessageRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetMessageRequest::request()
{
    return build(0, url(kTRMessagePath), Value(), headersC());
}

void TRGetMessageRequest::didReceiveJSONObject(const Value& body)
{
    // An empty array passes and reaches the delegate, while nil does not and is reported as a
    // wrong body.
    if (body.isArray()) {
        if (auto delegate = this->delegate())
            delegate->trGetMessageRequestDidReceiveMessageList(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY("Receive message list: " + describe(body) + " is not kind of class NSArray", false);
}
