// TRAddHelpPostRequest: posts a new help post or discussion ("/add"), or edits one ("/update"
// with "helpId") when `helpID` is set.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Describes a help post through setters, then turns it into a request. Setting the help id
// switches the same object from adding to editing, while the body is made the same way in either
// case. The setters must run before request(), which reads the fields afresh at each call.
class TRAddHelpPostRequest;

// Virtual inheritance lets one delegate class implement this next to other request delegates
// without a second copy of the base.
class TRAddHelpPostRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trAddHelpPostRequestDidReceiveJsonObject(
        TRAddHelpPostRequest& request, const Value& jsonObject)
        = 0;
};

class TRAddHelpPostRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddHelpPostRequest> make();

    std::shared_ptr<TRAddHelpPostRequestDelegate> delegate() const
    {
        // The cast has to be dynamic: C++ allows no static downcast from a virtual base.
        return std::dynamic_pointer_cast<TRAddHelpPostRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& userID() const { return _userID; }
    void setUserID(std::optional<std::string> value) { _userID = std::move(value); }
    const std::optional<std::string>& associationID() const { return _associationID; }
    void setAssociationID(std::optional<std::string> value) { _associationID = std::move(value); }
    const std::optional<std::string>& title() const { return _title; }
    void setTitle(std::optional<std::string> value) { _title = std::move(value); }
    const std::optional<std::string>& content() const { return _content; }
    void setContent(std::optional<std::string> value) { _content = std::move(value); }
    unsigned helpType() const { return _helpType; }
    void setHelpType(unsigned value) { _helpType = value; }
    unsigned helpTypeDetail() const { return _helpTypeDetail; }
    void setHelpTypeDetail(unsigned value) { _helpTypeDetail = value; }
    bool isEmergency() const { return _isEmergency; }
    void setIsEmergency(bool value) { _isEmergency = value; }
    const std::optional<std::string>& helpID() const { return _helpID; }
    void setHelpID(std::optional<std::string> value) { _helpID = std::move(value); }
    bool isDiscuss() const { return _isDiscuss; }
    void setIsDiscuss(bool value) { _isDiscuss = value; }
    // Works from the current field values and does not need request(), so a caller can look at the
    // body alone; the help id and discussion flag are not in it.
    Value helpInfoDictionary() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAddHelpPostRequest() = default;
    std::optional<std::string> _userID;
    std::optional<std::string> _associationID;
    std::optional<std::string> _title;
    std::optional<std::string> _content;
    unsigned _helpType { 0 };
    unsigned _helpTypeDetail { 0 };
    bool _isEmergency { false };
    // Clearing this turns an edit back into an add.
    std::optional<std::string> _helpID;
    bool _isDiscuss { false };
};
