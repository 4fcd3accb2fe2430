// TRGetNewsRequest: fetches one news item ("news_id"); a dictionary body, nothing else.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRGetNewsRequest;

class TRGetNewsRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // Called for a dictionary body only, so newsInfo can be read by key without a kind check.
    virtual void trGetNewsRequestDidReceiveNewsInfo(TRGetNewsRequest& request, const Value& newsInfo) = 0;
};

class TRGetNewsRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetNewsRequest> make(std::optional<std::string> newsID);

    std::shared_ptr<TRGetNewsRequestDelegate> delegate() const
    {
        // Null when no delegate is set or it does not implement this interface. The cast has to be
        // dynamic because the interface inherits its base virtually, which rules out a static
        // downcast.
        return std::dynamic_pointer_cast<TRGetNewsRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetNewsRequest() = default;
    // May be none; request() has no early return for that case.
    std::optional<std::string> _newsID;
};
