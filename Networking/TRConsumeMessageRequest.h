// TRConsumeMessageRequest: marks messages consumed (POST JSON: the array of message ids).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Takes the ids as one value in make() and keeps them fixed, as there is no setter; the class
// declares no callback for the reply.
class TRConsumeMessageRequest;

class TRConsumeMessageRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRConsumeMessageRequest> make(Value messageIDs);

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRConsumeMessageRequest() = default;
    // May hold something other than an array; request() then sends an empty one in its place.
    Value _messageIDs;
};
