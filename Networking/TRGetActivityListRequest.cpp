/*
 * Turns the paging and filter fields into a query, then accepts an array or nil as the reply list.
 */
#include "Networking/TRGetActivityListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetActivityListRequest> TRGetActivityListRequest::make()
{
    auto request = std::shared_ptr<TRGetActivityListRequest>(new TRGetActivityListRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetActivityListRequest::request()
{
    // Personal wins over history: with both flags set the path ends in "/user", with neither in
    // "/ongoing".
    const char* suffix = _isPersonal ? "/user" : _isHistory ? "/history" : "/ongoing";
    Value parameters = Value::makeDictionary(
        { { "page", std::to_string(_pageIndex) }, { "size", std::to_string(_count) } });
    // Filters without text are left out of the query instead of being sent blank.
    if (hasText(_tag))
        parameters.set("tag", *_tag);
    if (hasText(_userID))
        parameters.set("userId", *_userID);
    return build(0, url(kTRActivityPath, suffix), parameters, headersC());
}

void TRGetActivityListRequest::didReceiveJSONObject(const Value& body)
{
    // Nil is treated as a list reply too, so the delegate is still called for it.
    if (body.isArray() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetActivityListRequestDidReciveActivityList(*this, pageOfAtMost(body, _count));
        return;
    }
    TR_REPORT_WRONG_BODY("Receive activity list: " + describe(body) + " is not kind of class NSArray", true);
}
