// TRGetMessageRequest: fetches the member's messages (an array of message records).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Needs no settings after make(). Only array replies get through to the callback.
class TRGetMessageRequest;

class TRGetMessageRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    // The request is passed along so that a delegate serving several requests can tell which one
    // was answered.
    virtual void trGetMessageRequestDidReceiveMessageList(
        TRGetMessageRequest& request, const Value& messageList)
        = 0;
};

class TRGetMessageRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetMessageRequest> make();

    // Null unless the delegate implements the message list callback, so the result must be tested
    // before use.
    std::shared_ptr<TRGetMessageRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetMessageRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetMessageRequest() = default;
};
