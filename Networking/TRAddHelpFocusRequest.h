// TRAddHelpFocusRequest: follows a help post.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Holds the help id and discussion flag that request() reads when it builds the URL, so both
// setters belong before that call; the reply comes back through the typed delegate.
class TRAddHelpFocusRequest;

class TRAddHelpFocusRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Receives the body just as didReceiveJSONObject() got it, with no look at its content on the
    // way.
    virtual void trAddHelpFocusRequestDidReceiveJsonObject(
        TRAddHelpFocusRequest& request, const Value& jsonObject)
        = 0;
};

class TRAddHelpFocusRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddHelpFocusRequest> make();

    // Hides the base accessor and narrows its result; null if the object lacks this interface.
    std::shared_ptr<TRAddHelpFocusRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRAddHelpFocusRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& helpID() const { return _helpID; }
    void setHelpID(std::optional<std::string> value) { _helpID = std::move(value); }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAddHelpFocusRequest() = default;
    std::optional<std::string> _helpID;
    bool _isDiscuss { false };
};
