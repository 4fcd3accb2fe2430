// TRUpdateAssociationInfoRequest: renames the association (POST JSON {"name"}, the registration token as
// Cookie).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Carries the association name from its setter to the request built at launch. Callers make it,
// set the name and delegate, then launch.
class TRUpdateAssociationInfoRequest;

class TRUpdateAssociationInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRUpdateAssociationInfoRequest> make();

    // Hides the base's non-virtual accessor with a narrower type. The result is null when the
    // delegate is gone or does not implement the JSON protocol.
    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& associationName() const { return _associationName; }
    // Call this before launch; a name set after the task is built does not change it.
    void setAssociationName(std::optional<std::string> value) { _associationName = std::move(value); }
    const Value& headers() const { return _headers; }
    void setHeaders(Value value) { _headers = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRUpdateAssociationInfoRequest() = default;
    std::optional<std::string> _associationName;
    Value _headers;
};
