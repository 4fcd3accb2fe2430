/*
 * Chooses between two forms of match request by one flag, and brings the different reply shapes to
 * a list, or nil, for a single callback.
 */
#include "Networking/TRGetMatchListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetMatchListRequest> TRGetMatchListRequest::make()
{
    auto request = std::shared_ptr<TRGetMatchListRequest>(new TRGetMatchListRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetMatchListRequest::request()
{
    // In candidate mode the id array is the whole payload; the count and user id are ignored.
    if (_shouldUseCandidate) {
        // No candidates still asks the service (for an empty match) with the session Cookie.
        return build(1, url(kTRMatchPath), _candiateUserIDs.isArray() ? _candiateUserIDs : Value::makeArray(),
            headersJC());
    }
    Value parameters = Value::makeDictionary({ { "count", std::to_string(_count) } });
    // Without a user id the query holds only the count.
    if (hasText(_userID))
        parameters.set("userId", *_userID);
    return build(0, url(kTRMatchPath), parameters, headersC());
}

void TRGetMatchListRequest::didReceiveJSONObject(const Value& body)
{
    // Nil is handed on as nil, not turned into an empty array, so the delegate must cope with
    // both.
    if (body.isNil() || body.isArray()) {
        if (auto delegate = this->delegate())
            delegate->trGetMatchListRequestDidReceiveMatchList(*this, body);
        return;
    }
    // A single match is wrapped so that the delegate handles it like a list of length one.
    if (body.isDictionary()) {
        if (auto delegate = this->delegate())
            delegate->trGetMatchListRequestDidReceiveMatchList(*this, Value::makeArray({ body }));
        return;
    }
    TR_REPORT_WRONG_BODY("Receive Match list: " + describe(body) + " is not kind of class NSArray", false);
}
