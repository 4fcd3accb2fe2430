// TRGetNewsCoverRequest: fetches the cover pictures of the news ("type" when set, "count").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// The type and count are set after make() and are read afresh whenever the query is built, so
// later changes affect only later calls of request().
class TRGetNewsCoverRequest;

class TRGetNewsCoverRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetNewsCoverRequestDidReceiveCoverList(
        TRGetNewsCoverRequest& request, const Value& coverList)
        = 0;
};

class TRGetNewsCoverRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetNewsCoverRequest> make();

    // The narrowed pointer is null for a delegate that does not take cover lists.
    std::shared_ptr<TRGetNewsCoverRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetNewsCoverRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& type() const { return _type; }
    // Passing std::nullopt removes the type from the query again.
    void setType(std::optional<std::string> value) { _type = std::move(value); }
    int count() const { return _count; }
    void setCount(int value) { _count = value; }
    // Returns a new dictionary, so changing the result does not alter this request.
    Value requestInfoDictionary() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetNewsCoverRequest() = default;
    std::optional<std::string> _type;
    int _count { 0 };
};
