// TRGetActivityListRequest: pages through activities: one member's ("/user"), past ("/history")
// or ongoing ("/ongoing"), with "page", "size" and, when set, "tag" and "userId".
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Callers make the request, set its flags, page and filters, and then let request() read them. The
// count is read again when the reply arrives, so it should stay unchanged in between.
class TRGetActivityListRequest;

class TRGetActivityListRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trGetActivityListRequestDidReciveActivityList(
        TRGetActivityListRequest& request, const Value& activityList)
        = 0;
};

class TRGetActivityListRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRGetActivityListRequest> make();

    // A static cast cannot go down through a virtual base, so the narrowing is done at run time
    // and yields null on a mismatch.
    std::shared_ptr<TRGetActivityListRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRGetActivityListRequestDelegate>(TRURLRequest::delegate());
    }
    bool isPersonal() const { return _isPersonal; }
    // Takes precedence over the history flag when the path is chosen.
    void setIsPersonal(bool value) { _isPersonal = value; }
    bool isHistory() const { return _isHistory; }
    // Has no effect on the path while the personal flag is set.
    void setIsHistory(bool value) { _isHistory = value; }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    int pageIndex() const { return _pageIndex; }
    void setPageIndex(int value) { _pageIndex = value; }
    int count() const { return _count; }
    // Sent as "size" and also passed to pageOfAtMost with the reply.
    void setCount(int value) { _count = value; }
    const std::optional<std::string>& tag() const { return _tag; }
    void setTag(std::optional<std::string> value) { _tag = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRGetActivityListRequest() = default;
    bool _isPersonal { false };
    bool _isHistory { false };
    std::optional<std::string> _userID;
    // Sent as it stands, with no range check, so an untouched request asks for page "0".
    int _pageIndex { 0 };
    int _count { 0 };
    std::optional<std::string> _tag;
};
