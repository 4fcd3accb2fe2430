// TRRegisterRequest: registers a user name (POST JSON, the registration token as Cookie).
// No result operation: the delegate reads the envelope in trJSONRequestDidReceiveJSONObject.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRRegisterRequest;

class TRRegisterRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRRegisterRequest> make(std::optional<std::string> username);

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;

private:
    TRRegisterRequest() = default;
    std::optional<std::string> _username;
};
