/*
 * Builds the call that pins a comment, with all its values in the query string, and passes the
 * reply's body on.
 */
#include "Networking/TRTopCommentRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRTopCommentRequest> TRTopCommentRequest::make()
{
    auto request = std::shared_ptr<TRTopCommentRequest>(new TRTopCommentRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRTopCommentRequest::request()
{
    return build(1,
        url(kTRHelpCommentPath,
            "/top?helpId=" + suffixValue(_helpID) + "&commentId=" + suffixValue(_commentID)
                + "&isDiscuss=" + boolText(_isDiscuss)),
        Value(), headersJC());
}

void TRTopCommentRequest::didReceiveJSONObject(const Value& body)
{
    // Null when no delegate is set or it is of another kind; the body is then dropped.
    if (auto delegate = this->delegate())
        delegate->trTopCommentRequestDidReceiveJsonObject(*this, body);
}
