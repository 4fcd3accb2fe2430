/*
 * Fetches one member's entries from one of several services, chosen by type, and delivers an array
 * or nil reply through pageOfAtMost.
 */
#include "Networking/TRGetTrendListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetTrendListRequest> TRGetTrendListRequest::make()
{
    auto request = std::shared_ptr<TRGetTrendListRequest>(new TRGetTrendListRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetTrendListRequest::request()
{
    static const char* const paths[] = { kTRActivityPath, kTRVotePath, kTRHelpPath };
    // This must come before the array lookup, as paths has entries for 0 to 2 only. Type 3 or a
    // missing user ID gives an empty request without a URL.
    if (_trendType > 2 || !_userID)
        return NSURLRequest();
    // Type 1, for example, combines kTRVotePath with "/user".
    return build(0, url(paths[_trendType], "/user"),
        Value::makeDictionary({ { "userId", *_userID }, { "page", std::to_string(_pageIndex) },
            { "size", std::to_string(_count) } }),
        headersC());
}

void TRGetTrendListRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isArray() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetTrendListRequestDidReceiveJsonObject(*this, pageOfAtMost(body, _count));
        return;
    }
    TR_REPORT_WRONG_BODY("Receive trend list: " + describe(body) + " is not kind of class NSArray", false);
}
