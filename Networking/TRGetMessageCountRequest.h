// TRGetMessageCountRequest: fetches the unread counts. A dictionary body ("comment", "total") is posted
// as "MessageCountNotification" on the default centre, from the operation queue, with the
// dictionary as the notification's userInfo (a notification's object must be an Object here).
// Any other body is ignored.
#pragma once

#include "Networking/TRURLJSONRequest.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <memory>
#include <optional>
#include <string>

class TRGetMessageCountRequest;

class TRGetMessageCountRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetMessageCountRequest> make();

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetMessageCountRequest() = default;
};
