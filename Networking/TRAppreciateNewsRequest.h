// TRAppreciateNewsRequest: gives a news item a thumbs-up ("news_id"); success carries nothing.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Takes a news id through its setter, sends it when request() is called and tells the delegate
// once the reply has come in.
class TRAppreciateNewsRequest;

class TRAppreciateNewsRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // The request itself is the sole argument, so a delegate that needs to know which item was
    // meant reads newsId() from it.
    virtual void trAppreciateNewsRequestSucceed(TRAppreciateNewsRequest& request) = 0;
};

class TRAppreciateNewsRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAppreciateNewsRequest> make();

    std::shared_ptr<TRAppreciateNewsRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRAppreciateNewsRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& newsId() const { return _newsId; }
    void setNewsId(std::optional<std::string> value) { _newsId = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAppreciateNewsRequest() = default;
    std::optional<std::string> _newsId;
};
