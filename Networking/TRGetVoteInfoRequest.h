// TRGetVoteInfoRequest: pages through votes ("page", "size").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetVoteInfoRequest;

class TRGetVoteInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // voteList is what pageOfAtMost returns for an array or nil body.
    virtual void trGetVoteInfoRequestDidReceiveVoteList(TRGetVoteInfoRequest& request, const Value& voteList)
        = 0;
};

class TRGetVoteInfoRequest final : public TRURLJSONRequest {
public:
    // Takes no values; set the page and the count before request() is called.
    static std::shared_ptr<TRGetVoteInfoRequest> make();

    std::shared_ptr<TRGetVoteInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetVoteInfoRequestDelegate>(TRURLRequest::delegate());
    }
    int pageIndex() const { return _pageIndex; }
    void setPageIndex(int value) { _pageIndex = value; }
    int count() const { return _count; }
    // The value is read when the request is built and again when the reply arrives, so changing it
    // in between would apply a different limit to the reply than was asked for.
    void setCount(int value) { _count = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetVoteInfoRequest() = default;
    int _pageIndex { 0 };
    int _count { 0 };
};
