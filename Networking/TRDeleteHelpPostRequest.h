// TRDeleteHelpPostRequest: deletes a help post (POST JSON [helpId]). A successful envelope reaches
// trDeleteHelpPostRequestDidReceiveJsonObject, so a caller removes its copy only once the service has.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRDeleteHelpPostRequest;

class TRDeleteHelpPostRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trDeleteHelpPostRequestDidReceiveJsonObject(TRDeleteHelpPostRequest&, const Value&) { }
};

class TRDeleteHelpPostRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRDeleteHelpPostRequest> make();

    std::shared_ptr<TRDeleteHelpPostRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRDeleteHelpPostRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& helpID() const { return _helpID; }
    void setHelpID(std::optional<std::string> value) { _helpID = std::move(value); }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRDeleteHelpPostRequest() = default;
    std::optional<std::string> _helpID;
    bool _isDiscuss { false };
};
