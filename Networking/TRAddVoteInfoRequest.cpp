/*
 * Creates a vote from its user, association, title and content, and ignores the body of the reply.
 */
#include "Networking/TRAddVoteInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAddVoteInfoRequest> TRAddVoteInfoRequest::make()
{
    auto request = std::shared_ptr<TRAddVoteInfoRequest>(new TRAddVoteInfoRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAddVoteInfoRequest::request()
{
    // All four must be set, though an empty string is enough; otherwise the result is an empty
    // NSURLRequest.
    if (!_userID || !_associationID || !_title || !_content)
        return NSURLRequest();
    return build(1, url(kTRVotePath, "/addvote"), voteInfoDictionary(), headersJC());
}

void TRAddVoteInfoRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}

Value TRAddVoteInfoRequest::voteInfoDictionary() const
{
    // A new vote starts with participants at 0, whatever the other fields hold.
    return Value::makeDictionary(
        { { "userId", _userID.value_or("") }, { "associationId", _associationID.value_or("") },
            { "title", _title.value_or("") }, { "content", _content.value_or("") }, { "participants", 0 } });
}
