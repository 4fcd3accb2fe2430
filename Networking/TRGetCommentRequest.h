// TRGetCommentRequest: pages through the comments of a news item (0), activity (1), help post (2)
// or vote (3); "isDiscuss" only for help posts.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// The topic, its type and the page are set after make() and read when request() runs. The count
// serves twice, once in the query and once when the reply is handed over, so it should not change
// between the two.
class TRGetCommentRequest;

class TRGetCommentRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetCommentRequestDidReceiveJsonObject(
        TRGetCommentRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetCommentRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetCommentRequest> make();

    // Gives null for a delegate of another kind, in which case the reply is dropped silently.
    std::shared_ptr<TRGetCommentRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetCommentRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& topicID() const { return _topicID; }
    void setTopicID(std::optional<std::string> value) { _topicID = std::move(value); }
    unsigned topicType() const { return _topicType; }
    // Accepts any number; values above 3 only show up later, when topicTypeString() returns no
    // name.
    void setTopicType(unsigned value) { _topicType = value; }
    int page() const { return _page; }
    void setPage(int value) { _page = value; }
    int count() const { return _count; }
    void setCount(int value) { _count = value; }
    bool isDiscuss() const { return _isDiscuss; }
    // Read only while the topic type is 2.
    void setIsDiscuss(bool value) { _isDiscuss = value; }
    // "news", "activity", "help", "vote" for the topic types 0 to 3; none otherwise.
    std::optional<std::string> topicTypeString() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetCommentRequest() = default;
    std::optional<std::string> _topicID;
    // Starts as 0, so a request whose type was never set asks for "news" comments.
    unsigned _topicType { 0 };
    int _page { 0 };
    int _count { 0 };
    bool _isDiscuss { false };
};
