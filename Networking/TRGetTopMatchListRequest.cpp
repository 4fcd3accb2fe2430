/*
 * Asks for a number of top matches and delivers an array or nil body as it came; a body of another
 * kind is reported.
 */
#include "Networking/TRGetTopMatchListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetTopMatchListRequest> TRGetTopMatchListRequest::make(int count)
{
    auto request = std::shared_ptr<TRGetTopMatchListRequest>(new TRGetTopMatchListRequest);
    request->_count = count;
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetTopMatchListRequest::request()
{
    // The count must be text to appear in a GET query, so 5 is sent as "5".
    return build(
        0, url(kTRTopMatchPath), Value::makeDictionary({ { "count", std::to_string(_count) } }), headersC());
}

void TRGetTopMatchListRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isArray() || body.isNil()) {
        // The list is not cut to _count here, unlike in the paged list requests.
        if (auto delegate = this->delegate())
            delegate->trGetTopMatchListRequestDidReceiveMatchList(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY("Receive Match list: " + describe(body) + " is not kind of class NSArray", false);
}
