// TRGetInviteCodeRequest: asks the service to send the sign-in passcode by SMS (GET "name", "phone").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Both the name and the phone number have to be set between make() and request(); leaving out
// either one yields an empty request. The reply goes to the delegate whatever its type.
class TRGetInviteCodeRequest;

class TRGetInviteCodeRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // The body may be of any JSON type or nil, so implementers must check it before use.
    virtual void trGetInviteRequestDidReceiveJsonObject(
        TRGetInviteCodeRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetInviteCodeRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetInviteCodeRequest> make();

    // Gives null if the stored delegate does not handle this reply, and the body is then dropped.
    std::shared_ptr<TRGetInviteCodeRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetInviteCodeRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& userName() const { return _userName; }
    void setUserName(std::optional<std::string> value) { _userName = std::move(value); }
    const std::optional<std::string>& phoneNumber() const { return _phoneNumber; }
    void setPhoneNumber(std::optional<std::string> value) { _phoneNumber = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetInviteCodeRequest() = default;
    std::optional<std::string> _userName;
    // Held as text and sent unchanged, so no format is enforced here.
    std::optional<std::string> _phoneNumber;
};
