/*
 * Posts a news item once its five required texts are present; the reply body is discarded.
 */
#include "Networking/TRAddNewsRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAddNewsRequest> TRAddNewsRequest::make()
{
    auto request = std::shared_ptr<TRAddNewsRequest>(new TRAddNewsRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAddNewsRequest::request()
{
    // Missing any one gives an empty NSURLRequest; an empty string counts as present.
    if (!_associationID || !_type || !_title || !_overview || !_content)
        return NSURLRequest();
    return build(1, url(kTRNewsAddPath), newsInfoDictionary(), headersJS());
}

void TRAddNewsRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}

Value TRAddNewsRequest::newsInfoDictionary() const
{
    // addTime is taken at this call, so building the request again stamps a new time.
    return Value::makeDictionary(
        { { "associationId", _associationID.value_or("") }, { "type", _type.value_or("") },
            { "title", _title.value_or("") }, { "overview", _overview.value_or("") },
            { "content", _content.value_or("") }, { "addTime", Date::now().timeIntervalSince1970 } });
}
