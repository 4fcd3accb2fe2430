// TRGetMatchListRequest: runs a member match: among candidates (POST JSON: the ids), or with one
// member or the best ones (GET "count" and, when set, "userId"). The reply list may be one
// match (a dictionary, handed on as a one-element array).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetMatchListRequest;

class TRGetMatchListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetMatchListRequestDidReceiveMatchList(
        TRGetMatchListRequest& request, const Value& matchList)
        = 0;
};

class TRGetMatchListRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetMatchListRequest> make();

    std::shared_ptr<TRGetMatchListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetMatchListRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    int count() const { return _count; }
    void setCount(int value) { _count = value; }
    bool shouldUseCandidate() const { return _shouldUseCandidate; }
    void setShouldUseCandidate(bool value) { _shouldUseCandidate = value; }
    const Value& candiateUserIDs() const { return _candiateUserIDs; }
    void setCandiateUserIDs(Value value) { _candiateUserIDs = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetMatchListRequest() = default;
    std::optional<std::string> _userID;
    int _count { 0 };
    bool _shouldUseCandidate { false };
    Value _candiateUserIDs;
};
