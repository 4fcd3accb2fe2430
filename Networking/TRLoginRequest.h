// TRLoginRequest: signs in with name, phone and the SMS passcode (POST JSON, no Cookie).
// A dictionary body gives its "sessionId" and "userId" (texts kept, numbers as decimal text,
// anything else none); any other body is logged and fails.
#pragma once

#include "Networking/TRURLJSONRequest.h"
#include <cstdio>

#include <memory>
#include <optional>
#include <string>

class TRLoginRequest;

class TRLoginRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trLoginRequestSucceedWithSessionIDUserID(TRLoginRequest& request,
        const std::optional<std::string>& sessionID, const std::optional<std::string>& userID)
        = 0;
};

class TRLoginRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRLoginRequest> make();

    std::shared_ptr<TRLoginRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRLoginRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& name() const { return _name; }
    void setName(std::optional<std::string> value) { _name = std::move(value); }
    const std::optional<std::string>& phone() const { return _phone; }
    void setPhone(std::optional<std::string> value) { _phone = std::move(value); }
    const std::optional<std::string>& password() const { return _password; }
    void setPassword(std::optional<std::string> value) { _password = std::move(value); }
    // An identifier from the reply: a text as it is, a number as decimal text, else none.
    static std::optional<std::string> identifierText(const Value& value);

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRLoginRequest() = default;
    std::optional<std::string> _name;
    std::optional<std::string> _phone;
    std::optional<std::string> _password;
};
