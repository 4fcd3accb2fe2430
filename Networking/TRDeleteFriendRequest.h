// TRDeleteFriendRequest: removes a contact (GET "friendId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Names the contact to remove once, in make(); without a setter, each removal takes a request of
// its own.
class TRDeleteFriendRequest;

class TRDeleteFriendRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRDeleteFriendRequest> make(std::optional<std::string> deleteUserID);

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRDeleteFriendRequest() = default;
    // The user to be removed, not the one asking; it is sent as friendId.
    std::optional<std::string> _userID;
};
