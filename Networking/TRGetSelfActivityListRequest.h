// TRGetSelfActivityListRequest: pages through the member's own activities ("page", "count").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetSelfActivityListRequest;

class TRGetSelfActivityListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // jsonObject is the result of pageOfAtMost, not the raw body, and the request makes no kind
    // check of its own, so implementers should test what they receive.
    virtual void trGetSelfActivityListRequestDidReceiveJsonObject(
        TRGetSelfActivityListRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetSelfActivityListRequest final : public TRURLJSONRequest {
public:
    // Both values are fixed here, as the class has no setters; another page needs a new request.
    static std::shared_ptr<TRGetSelfActivityListRequest> make(int pageIndex, int count);

    std::shared_ptr<TRGetSelfActivityListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetSelfActivityListRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetSelfActivityListRequest() = default;
    int _pageIndex { 0 };
    // Used twice: sent as "count" and applied again to the reply through pageOfAtMost.
    int _count { 0 };
};
