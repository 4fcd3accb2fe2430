// TRGetContactInfoRequest: fetches the member's contact directory (an array of member records).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// The request carries no settings of its own, so it is ready once make() returns; its callback can
// rely on getting an array.
class TRGetContactInfoRequest;

class TRGetContactInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Called only for an array body, which may have no elements.
    virtual void trGetContactInfoRequestDidReceiveContacts(
        TRGetContactInfoRequest& request, const Value& contacts)
        = 0;
};

class TRGetContactInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetContactInfoRequest> make();

    // Null when the delegate is missing or does not take contacts.
    std::shared_ptr<TRGetContactInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetContactInfoRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetContactInfoRequest() = default;
};
