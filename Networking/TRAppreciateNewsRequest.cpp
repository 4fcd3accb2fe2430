/*
 * Sends the id of one news item and reports success to the delegate without the reply body.
 */
#include "Networking/TRAppreciateNewsRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAppreciateNewsRequest> TRAppreciateNewsRequest::make()
{
    auto request = std::shared_ptr<TRAppreciateNewsRequest>(new TRAppreciateNewsRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAppreciateNewsRequest::request()
{
    // An unset id gives an empty NSURLRequest; an empty string gets past this test.
    if (!_newsId)
        return NSURLRequest();
    // The key is news_id with an underscore, unlike voteId or friendId in the other requests.
    return build(
        0, url(kTRNewsAppreciatePath), Value::makeDictionary({ { "news_id", *_newsId } }), headersJC());
}

void TRAppreciateNewsRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
    if (auto delegate = this->delegate())
        delegate->trAppreciateNewsRequestSucceed(*this);
}
