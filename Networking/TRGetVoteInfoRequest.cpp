/*
 * Asks for one page of votes and delivers an array or nil reply through pageOfAtMost; a body of
 * another kind is reported.
 */
#include "Networking/TRGetVoteInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetVoteInfoRequest> TRGetVoteInfoRequest::make()
{
    auto request = std::shared_ptr<TRGetVoteInfoRequest>(new TRGetVoteInfoRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetVoteInfoRequest::request()
{
    // Unlike the trend list, this has no required field, so a request is built even with the
    // defaults, as page "0" and size "0".
    return build(0, url(kTRVotePath),
        Value::makeDictionary({ { "page", std::to_string(_pageIndex) }, { "size", std::to_string(_count) } }),
        headersC());
}

void TRGetVoteInfoRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isArray() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetVoteInfoRequestDidReceiveVoteList(*this, pageOfAtMost(body, _count));
        return;
    }
    TR_REPORT_WRONG_BODY("Receive vote list: " + describe(body) + " is not kind of class NSArray", false);
}
