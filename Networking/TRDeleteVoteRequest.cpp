/*
 * Deletes the vote whose id make() was given; the reply body is not used.
 */
#include "Networking/TRDeleteVoteRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRDeleteVoteRequest> TRDeleteVoteRequest::make(std::optional<std::string> voteID)
{
    auto request = std::shared_ptr<TRDeleteVoteRequest>(new TRDeleteVoteRequest);
    request->_voteID = std::move(voteID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRDeleteVoteRequest::request()
{
    // Guards the dereference below and gives an empty NSURLRequest for an unset id; an empty
    // string passes.
    if (!_voteID)
        return NSURLRequest();
    return build(
        0, url(kTRVotePath, "/deletevote"), Value::makeDictionary({ { "voteId", *_voteID } }), headersC());
}

void TRDeleteVoteRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
