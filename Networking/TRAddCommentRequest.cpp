/*
 * Picks a comment URL from the type and posts the topic id and text to it. A type above 4, or a
 * missing topic or text, ends in an empty NSURLRequest instead.
 */
#include "Networking/TRAddCommentRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAddCommentRequest> TRAddCommentRequest::make()
{
    auto request = std::shared_ptr<TRAddCommentRequest>(new TRAddCommentRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAddCommentRequest::request()
{
    std::string path;
    switch (_type) {
    case 0:
        path = url(kTRNewsPath, "/comment");
        break;
    case 1:
        path = url(kTRActivityPath, "/comment");
        break;
    case 2:
        // Help posts and discussions share one path; isDiscuss in the query tells them apart,
        // false here and true for type 4.
        path = url(kTRHelpCommentPath, "/add?isDiscuss=false");
        break;
    case 3:
        path = url(kTRVotePath, "/comment");
        break;
    case 4:
        path = url(kTRHelpCommentPath, "/add?isDiscuss=true");
        break;
    default:
        return NSURLRequest();
    }
    // Tests presence, not length, so an empty string passes.
    if (!_topicID || !_content)
        return NSURLRequest();
    Value parameters = Value::makeDictionary({ { "topicId", *_topicID }, { "content", *_content } });
    if (hasText(_commentedUserID))
        parameters.set("commentedUserId", *_commentedUserID);
    return build(1, path, parameters, headersJC());
}

void TRAddCommentRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
    if (auto delegate = this->delegate())
        delegate->trAddCommentRequestSucceed(*this);
}
