/*
 * Asks for one page of the member's own activities and gives the delegate the reply as
 * pageOfAtMost returns it for the requested count.
 */
#include "Networking/TRGetSelfActivityListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetSelfActivityListRequest> TRGetSelfActivityListRequest::make(int pageIndex, int count)
{
    auto request = std::shared_ptr<TRGetSelfActivityListRequest>(new TRGetSelfActivityListRequest);
    request->_pageIndex = pageIndex;
    request->_count = count;
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetSelfActivityListRequest::request()
{
    // Numbers go in as text because the GET builder leaves non-text values out of the query: page
    // 2 with count 20 becomes "2" and "20".
    return build(0, url(kTRActivityPath, "/self"),
        Value::makeDictionary(
            { { "page", std::to_string(_pageIndex) }, { "count", std::to_string(_count) } }),
        headersC());
}

void TRGetSelfActivityListRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetSelfActivityListRequestDidReceiveJsonObject(*this, pageOfAtMost(body, _count));
}
