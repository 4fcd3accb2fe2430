/*
 * Builds a news page query from the three values given to make(), and forwards the reply body
 * without checking it.
 */
#include "Networking/TRGetNewsListRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetNewsListRequest> TRGetNewsListRequest::make(
    std::optional<std::string> type, int pageIndex, int count)
{
    auto request = std::shared_ptr<TRGetNewsListRequest>(new TRGetNewsListRequest);
    // The fields are filled before setUp() runs, so the object is complete by then.
    request->_type = std::move(type);
    request->_pageIndex = pageIndex;
    request->_count = count;
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetNewsListRequest::request()
{
    // The numbers are always sent, even when zero or negative; the type goes through text()
    // because it may be unset.
    return build(0, url(kTRNewsPaginatePath),
        keyByKey({ { "type", text(_type) }, { "page", Value(std::to_string(_pageIndex)) },
            { "count", Value(std::to_string(_count)) } }),
        headersC());
}

void TRGetNewsListRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetNewsListRequestDidReceiveJsonObject(*this, body);
}
