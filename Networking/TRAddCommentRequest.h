// TRAddCommentRequest: posts a comment on a news item (0), activity (1), help post (2), vote (3)
// or discussion (4); another type has no URL. Success carries nothing.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Carries the fields of a comment from caller to service: make() creates the request, the setters
// fill it, request() reads them when the URL is built, and the delegate hears of success through a
// single callback.
class TRAddCommentRequest;

// Inherits virtually so that one object can serve several request classes and still hold one
// shared base delegate.
class TRAddCommentRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trAddCommentRequestSucceed(TRAddCommentRequest& request) = 0;
};

class TRAddCommentRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddCommentRequest> make();

    std::shared_ptr<TRAddCommentRequestDelegate> delegate() const
    {
        // A delegate that does not implement this interface comes back null, and
        // didReceiveJSONObject() then skips the callback.
        return std::dynamic_pointer_cast<TRAddCommentRequestDelegate>(TRURLRequest::delegate());
    }
    unsigned type() const { return _type; }
    void setType(unsigned value) { _type = value; }
    const std::optional<std::string>& topicID() const { return _topicID; }
    void setTopicID(std::optional<std::string> value) { _topicID = std::move(value); }
    const std::optional<std::string>& content() const { return _content; }
    void setContent(std::optional<std::string> value) { _content = std::move(value); }
    const std::optional<std::string>& commentedUserID() const { return _commentedUserID; }
    void setCommentedUserID(std::optional<std::string> value) { _commentedUserID = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAddCommentRequest() = default;
    // Left at 0, the comment goes to a news item.
    unsigned _type { 0 };
    std::optional<std::string> _topicID;
    std::optional<std::string> _content;
    std::optional<std::string> _commentedUserID;
};
