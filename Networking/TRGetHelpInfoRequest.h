// TRGetHelpInfoRequest: pages through help posts or discussions ("type", "page", "size", "isDiscuss").
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// One class covers both help posts and discussions, told apart by a flag in the query. Fields are
// set after make(); the count is used again on the reply, so keep it fixed until then.
class TRGetHelpInfoRequest;

class TRGetHelpInfoRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetHelpInfoRequestDidReceiveHelpList(TRGetHelpInfoRequest& request, const Value& helpList)
        = 0;
};

class TRGetHelpInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetHelpInfoRequest> make();

    // Null for a delegate without the help list callback, which then simply is not called.
    std::shared_ptr<TRGetHelpInfoRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetHelpInfoRequestDelegate>(TRURLRequest::delegate());
    }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }
    unsigned helpType() const { return _helpType; }
    // Not checked against any list of known types; the number goes out as decimal text.
    void setHelpType(unsigned value) { _helpType = value; }
    int pageIndex() const { return _pageIndex; }
    void setPageIndex(int value) { _pageIndex = value; }
    int count() const { return _count; }
    void setCount(int value) { _count = value; }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetHelpInfoRequest() = default;
    bool _isDiscuss { false };
    unsigned _helpType { 0 };
    int _pageIndex { 0 };
    // Must be set for a useful page, as the default asks for a size of "0".
    int _count { 0 };
};
