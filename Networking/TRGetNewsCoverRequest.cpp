/*
 * Builds its query in requestInfoDictionary(), which request() calls anew each time, and delivers
 * only array replies.
 */
#include "Networking/TRGetNewsCoverRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetNewsCoverRequest> TRGetNewsCoverRequest::make()
{
    auto request = std::shared_ptr<TRGetNewsCoverRequest>(new TRGetNewsCoverRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetNewsCoverRequest::request()
{
    return build(0, url(kTRNewsCoverPath), requestInfoDictionary(), headersC());
}

void TRGetNewsCoverRequest::didReceiveJSONObject(const Value& body)
{
    // Nil fails this test, so the cover callback is not called for it.
    if (body.isArray()) {
        if (auto delegate = this->delegate())
            delegate->trGetNewsCoverRequestDidReceiveCoverList(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY("Receive help list: " + describe(body) + " is not kind of class NSArray", false);
}

Value TRGetNewsCoverRequest::requestInfoDictionary() const
{
    Value parameters = Value::makeDictionary();
    // A type without text is omitted, while the count is always present: with neither set, the
    // result holds just "count" as "0".
    if (hasText(_type))
        parameters.set("type", *_type);
    parameters.set("count", std::to_string(_count));
    return parameters;
}
