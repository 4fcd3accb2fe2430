// TRGetGroupRequest: fetches the association's groups (an array).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Nothing has to be set between make() and request(), and the callback is reached only with an
// array.
class TRGetGroupRequest;

class TRGetGroupRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetGroupRequestDidReceiveGroups(TRGetGroupRequest& request, const Value& groups) = 0;
};

class TRGetGroupRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetGroupRequest> make();

    // Looks for the group interface on the stored delegate at run time; without it an array reply
    // goes unreported and undelivered.
    std::shared_ptr<TRGetGroupRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetGroupRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetGroupRequest() = default;
};
