/*
 * Builds the request that adds one image URL to an activity and answers its delegate when the
 * service replies; both strings must be set before request() is called.
 */
#include "Networking/TRUploadActivityImageRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRUploadActivityImageRequest> TRUploadActivityImageRequest::make()
{
    auto request = std::shared_ptr<TRUploadActivityImageRequest>(new TRUploadActivityImageRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRUploadActivityImageRequest::request()
{
    // Without an image URL there is nothing to send, so an empty request is returned before the
    // activity id is used.
    if (!_imageURL)
        return NSURLRequest();
    return build(1, url(kTRActivityPath, "/upload?activityId=" + suffixValue(_activityID)),
        Value::makeArray({ Value(*_imageURL) }), headersJC());
}

void TRUploadActivityImageRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
    // The reply's body is dropped, and the delegate gets an empty Value in its place.
    if (auto delegate = this->delegate())
        delegate->trUploadActivityImageRequestDidReceiveJsonObject(*this, Value());
}
