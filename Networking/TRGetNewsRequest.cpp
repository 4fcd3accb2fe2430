/*
 * Asks for one news item by ID and hands the reply to the delegate only when it is a dictionary.
 */
#include "Networking/TRGetNewsRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetNewsRequest> TRGetNewsRequest::make(std::optional<std::string> newsID)
{
    auto request = std::shared_ptr<TRGetNewsRequest>(new TRGetNewsRequest);
    // Stored before setUp, so the set-up already finds the ID in place.
    request->_newsID = std::move(newsID);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetNewsRequest::request()
{
    return build(0, url(kTRNewsLoadPath), keyByKey({ { "news_id", text(_newsID) } }), headersC());
}

void TRGetNewsRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isDictionary()) {
        if (auto delegate = this->delegate())
            delegate->trGetNewsRequestDidReceiveNewsInfo(*this, body);
        return;
    }
    // A nil body ends here too, unlike in the organisation requests, which deliver nil.
    TR_REPORT_WRONG_BODY(std::string(), false);
}
