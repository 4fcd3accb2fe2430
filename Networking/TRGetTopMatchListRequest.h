// TRGetTopMatchListRequest: fetches the member's top matches ("count").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetTopMatchListRequest;

class TRGetTopMatchListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // matchList is an array or nil, and it may hold more entries than were asked for, since the
    // reply is passed on uncut.
    virtual void trGetTopMatchListRequestDidReceiveMatchList(
        TRGetTopMatchListRequest& request, const Value& matchList)
        = 0;
};

class TRGetTopMatchListRequest final : public TRURLJSONRequest {
public:
    // The count can only be given here; there is no setter and no range check, so a zero or
    // negative value is sent as it is.
    static std::shared_ptr<TRGetTopMatchListRequest> make(int count);

    std::shared_ptr<TRGetTopMatchListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetTopMatchListRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetTopMatchListRequest() = default;
    int _count { 0 };
};
