// TRCommitVoteRequest: casts a vote (JSON "userId" when set, "voteIndex" when an array).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Holds a vote id, a user id and a list of indexes until request() reads them, and hands the reply
// body to the delegate.
class TRCommitVoteRequest;

class TRCommitVoteRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trCommitVoteRequestDidReceiveJsonObject(
        TRCommitVoteRequest& request, const Value& jsonObject)
        = 0;
};

class TRCommitVoteRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRCommitVoteRequest> make();

    std::shared_ptr<TRCommitVoteRequestDelegate> delegate() const
    {
        // The returned pointer keeps the delegate alive for the length of the callback that uses
        // it.
        return std::dynamic_pointer_cast<TRCommitVoteRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& voteID() const { return _voteID; }
    void setVoteID(std::optional<std::string> value) { _voteID = std::move(value); }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    const Value& voteIndexList() const { return _voteIndexList; }
    void setVoteIndexList(Value value) { _voteIndexList = std::move(value); }
    // Leaves out the vote id, which request() puts in the URL; with nothing set the result is an
    // empty dictionary, not a missing value.
    Value voteInfoDictionary() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRCommitVoteRequest() = default;
    std::optional<std::string> _voteID;
    std::optional<std::string> _userID;
    // Starts without a value, so voteIndex is absent until an array is set.
    Value _voteIndexList;
};
