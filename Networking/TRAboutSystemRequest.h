// TRAboutSystemRequest: fetches the text about the software.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

class TRAboutSystemRequest;

// Virtual inheritance lets one object implement several request delegates while sharing a single
// TRURLJSONRequestDelegate base.
class TRAboutSystemRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trAboutSystemRequestDidReceiveJSONObject(
        TRAboutSystemRequest& request, const Value& jsonObject)
        = 0;
};

class TRAboutSystemRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAboutSystemRequest> make();

    std::shared_ptr<TRAboutSystemRequestDelegate> delegate() const
    {
        // The qualified call reaches the base getter, which this one hides; unqualified it would
        // recurse. A delegate of another type casts to null, so callers must test the result.
        return std::dynamic_pointer_cast<TRAboutSystemRequestDelegate>(TRURLRequest::delegate());
    }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAboutSystemRequest() = default;
};
