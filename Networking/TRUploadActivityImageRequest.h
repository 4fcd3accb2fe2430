// TRUploadActivityImageRequest: attaches an uploaded photo's URL to an activity's album
// (POST JSON [imageURL]); success carries no object.
#pragma once

#include "Networking/TRURLJSONRequest.h"

#include <memory>
#include <optional>
#include <string>

// Carries an activity id and an image URL from their setters to the moment request() turns them
// into a message, and reports back through a delegate interface of its own.
class TRUploadActivityImageRequest;

class TRUploadActivityImageRequestDelegate : public virtual TRURLJSONRequestDelegate {
public:
    virtual void trUploadActivityImageRequestDidReceiveJsonObject(
        TRUploadActivityImageRequest& request, const Value& jsonObject)
        = 0;
};

class TRUploadActivityImageRequest final : public TRURLJSONRequest {
public:
    // The constructor is private, so outside code gets its instances here, already set up and
    // owned by a shared_ptr.
    static std::shared_ptr<TRUploadActivityImageRequest> make();

    std::shared_ptr<TRUploadActivityImageRequestDelegate> delegate() const
    {
        // The cast gives null both when no delegate is set and when the one set does not implement
        // this request's interface, so callers must test the result.
        return std::dynamic_pointer_cast<TRUploadActivityImageRequestDelegate>(TRURLRequest::delegate());
    }
    const std::optional<std::string>& activityID() const { return _activityID; }
    void setActivityID(std::optional<std::string> value) { _activityID = std::move(value); }
    const std::optional<std::string>& imageURL() const { return _imageURL; }
    void setImageURL(std::optional<std::string> value) { _imageURL = std::move(value); }

    NSURLRequest request() override;
    void didReceiveJSONObject(const Value& body) override;

private:
    TRUploadActivityImageRequest() = default;
    std::optional<std::string> _activityID;
    std::optional<std::string> _imageURL;
};
