/*
 * Fetches one vote by its ID and delivers a dictionary or nil body; a body of another kind is
 * reported and not delivered.
 */
#include "Networking/TRGetVoteDetailRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetVoteDetailRequest> TRGetVoteDetailRequest::make(std::optional<std::string> voteID)
{
    auto request = std::shared_ptr<TRGetVoteDetailRequest>(new TRGetVoteDetailRequest);
    request->_voteID = std::move(voteID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetVoteDetailRequest::request()
{
    // Tests only whether an ID is present. None gives an empty request without a URL, while an
    // empty text is still sent as "voteId".
    if (!_voteID)
        return NSURLRequest();
    return build(
        0, url(kTRVotePath, "/detail"), Value::makeDictionary({ { "voteId", *_voteID } }), headersC());
}

void TRGetVoteDetailRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isDictionary() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetVoteDetailRequestDidReceiveJsonObject(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY(std::string(), false);
}
