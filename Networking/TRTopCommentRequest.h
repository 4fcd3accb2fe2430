// TRTopCommentRequest: pins (or unpins) a comment at the top of a help post.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRTopCommentRequest;

// Receives the reply of a pin call. The virtual base lets one object implement several such
// delegates and still have a single TRURLJSONRequestDelegate part.
class TRTopCommentRequsetDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trTopCommentRequestDidReceiveJsonObject(
        TRTopCommentRequest& request, const Value& jsonObject)
        = 0;
};

class TRTopCommentRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRTopCommentRequest> make();

    // Hides the base accessor and narrows its result with a checked cast, which gives null for a
    // delegate of another kind, so callers must test it.
    std::shared_ptr<TRTopCommentRequsetDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRTopCommentRequsetDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& helpID() const { return _helpID; }
    void setHelpID(std::optional<std::string> value) { _helpID = std::move(value); }
    const std::optional<std::string>& commentID() const { return _commentID; }
    void setCommentID(std::optional<std::string> value) { _commentID = std::move(value); }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    // Private, so that requests come from make(), which also runs setUp().
    TRTopCommentRequest() = default;
    // request() reads these fields when it runs; values set afterwards do not change a URL already
    // built.
    std::optional<std::string> _helpID;
    std::optional<std::string> _commentID;
    bool _isDiscuss { false };
};
