/*
 * Maps the numeric topic type to its name, builds the comment query from it, and passes the reply
 * on through pageOfAtMost.
 */
#include "Networking/TRGetCommentRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetCommentRequest> TRGetCommentRequest::make()
{
    auto request = std::shared_ptr<TRGetCommentRequest>(new TRGetCommentRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRGetCommentRequest::request()
{
    auto type = topicTypeString();
    std::optional<Value> discuss;
    // Stays empty for the other topic types, so a discuss flag left over from a help post has no
    // effect on them.
    if (_topicType == 2)
        discuss = Value(boolText(_isDiscuss));
    return build(0, url(kTRCommentPath, "/load"),
        keyByKey({ { "topicId", text(_topicID) }, { "topicType", text(type) },
            { "page", Value(std::to_string(_page)) }, { "count", Value(std::to_string(_count)) },
            { "isDiscuss", discuss } }),
        headersC());
}

void TRGetCommentRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trGetCommentRequestDidReceiveJsonObject(*this, pageOfAtMost(body, _count));
}

std::optional<std::string> TRGetCommentRequest::topicTypeString() const
{
    static const char* const names[] = { "news", "activity", "help", "vote" };
    // Guards the array index. The type is unsigned, so a -1 passed in becomes a huge number and is
    // caught here as well.
    if (_topicType > 3)
        return std::nullopt;
    return std::string(names[_topicType]);
}
