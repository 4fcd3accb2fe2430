/*
 * Builds the query for one help post, provided an id was set, and delivers the reply only when it
 * is a dictionary.
 */
#include "Networking/TRGetHelpDetailInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetHelpDetailInfoRequest> TRGetHelpDetailInfoRequest::make()
{
    auto request = std::shared_ptr<TRGetHelpDetailInfoRequest>(new TRGetHelpDetailInfoRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetHelpDetailInfoRequest::request()
{
    // Returns a request without a URL instead of asking for no post in particular. Only an unset
    // id stops here; an empty string is sent on.
    if (!_helpID)
        return NSURLRequest();
    return build(0, url(kTRHelpPath, "/detail"),
        Value::makeDictionary({ { "helpId", *_helpID }, { "isDiscuss", boolText(_isDiscuss) } }), headersC());
}

void TRGetHelpDetailInfoRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isDictionary()) {
        if (auto delegate = this->delegate())
            delegate->trGetHelpDetailInfoRequestDidReceiveHelpInfo(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY(std::string(), false);
}
