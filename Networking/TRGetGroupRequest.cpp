/*
 * Fetches the groups without parameters, using the headers from headersJC(), and delivers array
 * bodies only.
 */
#include "Networking/TRGetGroupRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetGroupRequest> TRGetGroupRequest::make()
{
    auto request = std::shared_ptr<TRGetGroupRequest>(new TRGetGroupRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetGroupRequest::request()
{
    return build(0, url(kTRGroupPath), Value(), headersJC());
}

void TRGetGroupRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isArray()) {
        // The this-> is needed: a bare delegate() would name the variable being declared, not the
        // method.
        if (auto delegate = this->delegate())
            delegate->trGetGroupRequestDidReceiveGroups(*this, body);
        return;
    }
    TR_REPORT_WRONG_BODY("Receive group list: " + describe(body) + " is not kind of class NSArray", true);
}
