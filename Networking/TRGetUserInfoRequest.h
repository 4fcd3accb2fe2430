// TRGetUserInfoRequest: fetches the signed-in member's own record (make()) or another
// member's (make(userID), query "userId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetUserInfoRequest;

class TRGetUserInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Serves both forms of the request, and jsonObject can be of any kind, so implementers check
    // it before reading keys.
    virtual void trGetUserInfoRequestDidReceiveJsonObject(
        TRGetUserInfoRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetUserInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetUserInfoRequest> make();
    // Passing std::nullopt is not the same as calling make() without arguments: it yields a
    // request without a URL.
    static std::shared_ptr<TRGetUserInfoRequest> make(std::optional<std::string> userID);

    std::shared_ptr<TRGetUserInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetUserInfoRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetUserInfoRequest() = default;
    std::optional<std::string> _userID;
    // Kept apart from _userID so that "own record" and "other member, ID missing" stay distinct.
    bool _other { false };
};
