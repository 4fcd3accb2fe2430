// TRGetTrendListRequest: pages through one member's activities (type 0), votes (1) or help posts (2)
// ("userId", "page", "size"); another type has no URL.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetTrendListRequest;

class TRGetTrendListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // trendList comes from an array or nil body passed through pageOfAtMost, so it need not equal
    // the raw reply.
    virtual void trGetTrendListRequestDidReceiveJsonObject(
        TRGetTrendListRequest& request, const Value& trendList)
        = 0;
};

class TRGetTrendListRequest final : public TRURLJSONRequest {
public:
    // Gives an object with default values only. Set at least the user ID before request() is
    // called, or the request has no URL.
    static std::shared_ptr<TRGetTrendListRequest> make();

    std::shared_ptr<TRGetTrendListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetTrendListRequestDelegate>(TRURLRequest::delegate());
    }
    unsigned trendType() const { return _trendType; }
    // Takes any value; the range is checked in request(). Being unsigned, a -1 passed in turns
    // into a huge number and is refused there as well.
    void setTrendType(unsigned value) { _trendType = value; }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    int pageIndex() const { return _pageIndex; }
    void setPageIndex(int value) { _pageIndex = value; }
    int count() const { return _count; }
    void setCount(int value) { _count = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetTrendListRequest() = default;
    unsigned _trendType { 0 };
    std::optional<std::string> _userID;
    int _pageIndex { 0 };
    // Sent as "size" and applied again to the reply, so it stays 0 in both places until setCount
    // is called.
    int _count { 0 };
};
