// TRAddNewsRequest: posts a news item (JSON with "addTime" in seconds, the registration token).
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Gathers the texts of a news item through setters and builds the POST from them. No callback of
// its own is declared: delegate() gives the general JSON delegate, and didReceiveJSONObject()
// drops the body.
class TRAddNewsRequest;

class TRAddNewsRequest final : public TRURLJSONRequest {
public:
    static std::shared_ptr<TRAddNewsRequest> make();

    std::shared_ptr<TRURLJSONRequestDelegate> delegate() const
    {
        // Yields null when the delegate does not implement the JSON interface.
        return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& associationID() const { return _associationID; }
    void setAssociationID(std::optional<std::string> value) { _associationID = std::move(value); }
    // Text here, unlike the numeric type of a comment or help post, so an unset type can be told
    // from an empty one.
    const std::optional<std::string>& type() const { return _type; }
    void setType(std::optional<std::string> value) { _type = std::move(value); }
    const std::optional<std::string>& title() const { return _title; }
    void setTitle(std::optional<std::string> value) { _title = std::move(value); }
    const std::optional<std::string>& overview() const { return _overview; }
    void setOverview(std::optional<std::string> value) { _overview = std::move(value); }
    const std::optional<std::string>& content() const { return _content; }
    void setContent(std::optional<std::string> value) { _content = std::move(value); }
    const Value& images() const { return _images; }
    void setImages(Value value) { _images = std::move(value); }
    // Can be called before the fields are set: missing ones appear as empty strings, where
    // request() would give an empty NSURLRequest.
    Value newsInfoDictionary() const;

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRAddNewsRequest() = default;
    std::optional<std::string> _associationID;
    std::optional<std::string> _type;
    std::optional<std::string> _title;
    std::optional<std::string> _overview;
    std::optional<std::string> _content;
    Value _images;
};
