// TRFeedbackRequest: sends feedback text; the HTTP body is the text itself as UTF-8, not JSON.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Pairs a request, whose text is set after make() and before request() is called, with the
// callback that receives its reply.
class TRFeedbackRequest;

// Virtual inheritance lets one object implement several request callbacks while keeping a single
// shared base part.
class TRFeedbackRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trFeedbackRequestDidReceiveJsonObject(TRFeedbackRequest& request, const Value& jsonObject)
        = 0;
};

class TRFeedbackRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRFeedbackRequest> make();

    // Narrows the base class's delegate to this interface. The result is null when there is no
    // delegate or it does not implement the interface, so callers test it.
    std::shared_ptr<TRFeedbackRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRFeedbackRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& content() const { return _content; }
    void setContent(std::optional<std::string> value) { _content = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRFeedbackRequest() = default;
    std::optional<std::string> _content;
};
