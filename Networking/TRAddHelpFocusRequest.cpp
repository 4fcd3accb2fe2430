/*
 * Sends a follow whose help id and discussion flag both travel in the query string, then passes
 * the reply body to the delegate.
 */
#include "Networking/TRAddHelpFocusRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAddHelpFocusRequest> TRAddHelpFocusRequest::make()
{
    auto request = std::shared_ptr<TRAddHelpFocusRequest>(new TRAddHelpFocusRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAddHelpFocusRequest::request()
{
    // No value is given as the body, since the URL already holds both parameters.
    return build(1,
        url(kTRHelpCommentPath,
            "/focus?helpId=" + suffixValue(_helpID) + "&isDiscuss=" + boolText(_isDiscuss)),
        Value(), headersC());
}

void TRAddHelpFocusRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trAddHelpFocusRequestDidReceiveJsonObject(*this, body);
}
