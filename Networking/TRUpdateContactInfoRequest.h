// TRUpdateContactInfoRequest: follows a member as a special contact (POST JSON "userId", "special",
// "group") or stops following (GET "/delete" with "friendId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRUpdateContactInfoRequest;

class TRUpdateContactInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRUpdateContactInfoRequest> make(
        std::optional<std::string> userID, bool special, std::optional<std::string> group);

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRUpdateContactInfoRequest() = default;
    std::optional<std::string> _userID;
    bool _special { false };
    std::optional<std::string> _group;
};
