// TRGetNewsListRequest: pages through news of one type ("type", "page", "count").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Type, page and count are fixed at creation, so each further page takes a new request object.
class TRGetNewsListRequest;

class TrGetNewsListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Gets the body as received, nil included, and not cut to the requested count.
    virtual void trGetNewsListRequestDidReceiveJsonObject(
        TRGetNewsListRequest& request, const Value& jsonObject)
        = 0;
};

class TRGetNewsListRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetNewsListRequest> make(
        std::optional<std::string> type, int pageIndex, int count);

    // Null when the delegate lacks this interface; the reply is then discarded.
    std::shared_ptr<TrGetNewsListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TrGetNewsListRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetNewsListRequest() = default;
    std::optional<std::string> _type;
    int _pageIndex { 0 };
    int _count { 0 };
};
