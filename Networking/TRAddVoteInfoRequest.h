// TRAddVoteInfoRequest: posts a new vote (JSON with "participants" 0).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Collects the fields of a new vote and turns them into a POST. make() comes first, then the
// setters, then request(), which returns an empty NSURLRequest if the user, association, title or
// content is unset.
class TRAddVoteInfoRequest;

class TRAddVoteInfoRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddVoteInfoRequest> make();

    // Typed as the general JSON delegate, because this request declares no callback of its own.
    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    const std::optional<std::string>& associationID() const { return _associationID; }
    void setAssociationID(std::optional<std::string> value) { _associationID = std::move(value); }
    const std::optional<std::string>& title() const { return _title; }
    void setTitle(std::optional<std::string> value) { _title = std::move(value); }
    const std::optional<std::string>& content() const { return _content; }
    void setContent(std::optional<std::string> value) { _content = std::move(value); }
    const std::optional<Date>& deadLine() const { return _deadLine; }
    void setDeadLine(std::optional<Date> value) { _deadLine = std::move(value); }
    const std::optional<Date>& addTime() const { return _addTime; }
    void setAddTime(std::optional<Date> value) { _addTime = std::move(value); }
    // Fills unset texts with empty strings, so it returns its five keys even where request() would
    // refuse; a filled dictionary does not prove that the fields were set.
    Value voteInfoDictionary() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    // Private, so that callers go through make() and setUp() is not skipped.
    TRAddVoteInfoRequest() = default;
    std::optional<std::string> _userID;
    std::optional<std::string> _associationID;
    std::optional<std::string> _title;
    std::optional<std::string> _content;
    std::optional<Date> _deadLine;
    std::optional<Date> _addTime;
};
