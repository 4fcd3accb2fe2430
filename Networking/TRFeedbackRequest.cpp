/*
 * Builds a feedback request whose raw body is the stored text, and hands the reply to the delegate
 * without checking its type.
 */
#include "Networking/TRFeedbackRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRFeedbackRequest> TRFeedbackRequest::make()
{
    auto request = std::shared_ptr<TRFeedbackRequest>(new TRFeedbackRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRFeedbackRequest::request()
{
    auto request = build(1, url(kTRFeedbackPath), Value(), headersC());
    // An unset content leaves the request with no body at all, whereas an empty string is still
    // converted and set.
    request.setHTTPBody(_content ? std::optional<Data>(Data::fromString(*_content)) : std::nullopt);
    return request;
}

void TRFeedbackRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trFeedbackRequestDidReceiveJsonObject(*this, body);
}
