// TRGetAssociationInfoRequest: fetches an association ("id" then "name", the registration token as Cookie).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Both search values are fixed by make(). There is no delegate interface of its own here, because
// the reply body is not delivered anywhere by this class.
class TRGetAssociationInfoRequest;

class TRGetAssociationInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetAssociationInfoRequest> make(
        std::optional<std::string> associationID, std::optional<std::string> name);

    // Returns the general JSON delegate, since there is no narrower interface to look for.
    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetAssociationInfoRequest() = default;
    std::optional<std::string> _associationID;
    std::optional<std::string> _associationName;
};
