// TRGetVoteDetailRequest: fetches one vote ("voteId"); a dictionary body, or none.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetVoteDetailRequest;

class TRGetVoteDetailRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // jsonObject is a dictionary or nil; nil is a valid reply without a vote, so test for it
    // before reading keys.
    virtual void trGetVoteDetailRequestDidReceiveJsonObject(
        TRGetVoteDetailRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetVoteDetailRequest final : public TRURLJSONRequest {
public:
    // Accepts none, but request() then returns an empty request.
    static std::shared_ptr<TRGetVoteDetailRequest> make(std::optional<std::string> voteID);

    std::shared_ptr<TRGetVoteDetailRequestDelegate> delegate() const
    {
        // Null for a missing delegate and for one that does not implement this interface, in which
        // case the reply is dropped.
        return std::dynamic_pointer_cast<TRGetVoteDetailRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetVoteDetailRequest() = default;
    std::optional<std::string> _voteID;
};
