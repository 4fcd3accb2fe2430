/*
 * Fetches the message counts and broadcasts them as a notification, bypassing the delegate.
 */
#include "Networking/TRGetMessageCountRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetMessageCountRequest> TRGetMessageCountRequest::make()
{
    auto request = std::shared_ptr<TRGetMessageCountRequest>(new TRGetMessageCountRequest);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetMessageCountRequest::request()
{
    return build(0, url(kTRMessageCountPath), Value(), headersC());
}

void TRGetMessageCountRequest::didReceiveJSONObject(const Value& body)
{
    // The type test ensures that observers find a dictionary; the null argument means that no
    // sender object is named.
    if (body.isDictionary())
        NSNotificationCenter::defaultCenter()->postNotificationName(
            kTRMessageCountNotification, nullptr, body);
}
