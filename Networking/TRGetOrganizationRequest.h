// TRGetOrganizationRequest: fetches the organisation chart (a dictionary, or none).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetOrganizationRequest;

class TRGetOrganizationRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // organizationInfo is a dictionary or nil; the order request's callback has a similar name but
    // delivers an array.
    virtual void trGetOrganizationRequestDidReceiveOrganizationInfo(
        TRGetOrganizationRequest& request, const Value& organizationInfo)
        = 0;
};

class TRGetOrganizationRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetOrganizationRequest> make();

    // Narrows the inherited delegate to this request's interface on each call. The result can be
    // null even though a delegate is set, so callers test it first.
    std::shared_ptr<TRGetOrganizationRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetOrganizationRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetOrganizationRequest() = default;
};
