// TRGetOrganizationOrderRequest: fetches the order of the organisation chart (an array, or none).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Named ahead of its definition because the delegate interface takes it by reference.
class TRGetOrganizationOrderRequest;

class TRGetOrganizationOrderRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // organizationInfo is an array or nil, and implementers must handle both.
    virtual void trGetOrganizationOrderRequestDidReceiveOrganizationInfo(
        TRGetOrganizationOrderRequest& request, const Value& organizationInfo)
        = 0;
};

class TRGetOrganizationOrderRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetOrganizationOrderRequest> make();

    std::shared_ptr<TRGetOrganizationOrderRequestDelegate> delegate() const
    {
        // Qualified with the base class, since this delegate() hides the inherited one and a plain
        // call would recurse. A delegate of another type gives null.
        return std::dynamic_pointer_cast<TRGetOrganizationOrderRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetOrganizationOrderRequest() = default;
};
