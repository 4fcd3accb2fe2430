/*
 * Casts a vote with its parts split: the vote id goes in the query, the user and the list of
 * indexes in the body.
 */
#include "Networking/TRCommitVoteRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRCommitVoteRequest> TRCommitVoteRequest::make()
{
    auto request = std::shared_ptr<TRCommitVoteRequest>(new TRCommitVoteRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRCommitVoteRequest::request()
{
    return build(
        1, url(kTRVotePath, "/commitvote?voteId=" + suffixValue(_voteID)), voteInfoDictionary(), headersJC());
}

void TRCommitVoteRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trCommitVoteRequestDidReceiveJsonObject(*this, body);
}

Value TRCommitVoteRequest::voteInfoDictionary() const
{
    Value parameters = Value::makeDictionary();
    if (hasText(_userID))
        parameters.set("userId", *_userID);
    // An empty array still counts as an array and is sent; a value of another kind is dropped
    // along with its key.
    if (_voteIndexList.isArray())
        parameters.set("voteIndex", _voteIndexList);
    return parameters;
}
