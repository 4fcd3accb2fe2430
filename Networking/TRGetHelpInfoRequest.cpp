/*
 * Sends the type, paging and discuss fields as text, then passes an array or nil reply through
 * pageOfAtMost to the delegate.
 */
#include "Networking/TRGetHelpInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetHelpInfoRequest> TRGetHelpInfoRequest::make()
{
    auto request = std::shared_ptr<TRGetHelpInfoRequest>(new TRGetHelpInfoRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetHelpInfoRequest::request()
{
    // All four keys are sent each time, defaults included: page 2 with count 20 and nothing else
    // set gives type "0", page "2", size "20".
    return build(0, url(kTRHelpPath),
        Value::makeDictionary({ { "type", std::to_string(_helpType) }, { "page", std::to_string(_pageIndex) },
            { "size", std::to_string(_count) }, { "isDiscuss", boolText(_isDiscuss) } }),
        headersC());
}

void TRGetHelpInfoRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isArray() || body.isNil()) {
        if (auto delegate = this->delegate())
            delegate->trGetHelpInfoRequestDidReceiveHelpList(*this, pageOfAtMost(body, _count));
        return;
    }
    TR_REPORT_WRONG_BODY("Receive help list: " + describe(body) + " is not kind of class NSArray", false);
}
