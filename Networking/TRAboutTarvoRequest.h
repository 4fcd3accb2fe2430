// TRAboutTarvoRequest: fetches the association's introduction text.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRAboutTarvoRequest;

// The base is virtual, so a class implementing this and other request delegates still holds one
// TRURLJSONRequestDelegate.
class TRAboutTarvoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trAboutTarvoRequestDidReceiveJSONObject(
        TRAboutTarvoRequest& request, const Value& jsonObject)
        = 0;
};

class TRAboutTarvoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAboutTarvoRequest> make();

    std::shared_ptr<TRAboutTarvoRequestDelegate> delegate() const
    {
        // Downcasting from a virtual base needs a dynamic cast. It gives null when no delegate is
        // set or the one set does not implement this interface.
        return std::dynamic_pointer_cast<TRAboutTarvoRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAboutTarvoRequest() = default;
};
