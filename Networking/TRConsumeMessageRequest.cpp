/*
 * Posts a list of message ids and ignores the reply body.
 */
#include "Networking/TRConsumeMessageRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRConsumeMessageRequest> TRConsumeMessageRequest::make(Value messageIDs)
{
    auto request = std::shared_ptr<TRConsumeMessageRequest>(new TRConsumeMessageRequest);
    request->_messageIDs = std::move(messageIDs);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRConsumeMessageRequest::request()
{
    // Any other kind of value, or none, becomes an empty array, so the body is an array in every
    // case.
    return build(
        1, url(kTRMessagePath), _messageIDs.isArray() ? _messageIDs : Value::makeArray(), headersJC());
}

void TRConsumeMessageRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
