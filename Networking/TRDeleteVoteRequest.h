// TRDeleteVoteRequest: deletes a vote ("voteId").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Bound to one vote at creation: make() stores the id and no setter changes it.
class TRDeleteVoteRequest;

class TRDeleteVoteRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRDeleteVoteRequest> make(std::optional<std::string> voteID);

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        // Null if the delegate lacks the JSON interface, so test the result before use.
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRDeleteVoteRequest() = default;
    std::optional<std::string> _voteID;
};
