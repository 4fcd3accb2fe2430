// TRGetHelpDetailInfoRequest: fetches one help post ("helpId", "isDiscuss"); a dictionary body only.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// The id must be set between make() and request(), otherwise an empty request results; the discuss
// flag is optional and is false by default.
class TRGetHelpDetailInfoRequest;

class TRGetHelpDetailInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Receives a dictionary in every case; arrays, nil and other bodies do not reach it.
    virtual void trGetHelpDetailInfoRequestDidReceiveHelpInfo(
        TRGetHelpDetailInfoRequest& request, const Value& helpInfo)
        = 0;
};

class TRGetHelpDetailInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetHelpDetailInfoRequest> make();

    // The returned pointer shares ownership, so the delegate stays alive while a caller holds it.
    std::shared_ptr<TRGetHelpDetailInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetHelpDetailInfoRequestDelegate>(TRURLRequest::delegate());
    }
    // Refers to the member itself, so it changes with setHelpID() and must not outlive the
    // request.
    const std::optional<std::string>& helpID() const { return _helpID; }
    void setHelpID(std::optional<std::string> value) { _helpID = std::move(value); }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetHelpDetailInfoRequest() = default;
    std::optional<std::string> _helpID;
    bool _isDiscuss { false };
};
