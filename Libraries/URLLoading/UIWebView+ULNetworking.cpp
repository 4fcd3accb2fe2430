/*
 * Loading a page cancels the view's earlier operation, runs the request through the view's request
 * serializer and starts a new HTTP operation. On success the body, possibly changed by the
 * caller's block, goes to the view together with a type, an encoding and a base URL. The string
 * form is a layer over the data form that decodes the body before the caller's block and encodes
 * it again after. The operation and both serializers are kept on the view as associated objects.
 */
#include "Libraries/URLLoading/UIWebView+ULNetworking.h"

#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/UIKit/UIWebView.h"

namespace {
// Three separate variables because their addresses are the keys; the values are not used.
const char operationKey = 0;
const char requestSerializerKey = 0;
const char responseSerializerKey = 0;
} // namespace

std::shared_ptr<ULHTTPRequestSerializer> requestSerializer(const std::shared_ptr<UIWebView>& view)
{
    if (auto own = view->associatedObject<ULHTTPRequestSerializer>(&requestSerializerKey))
        return own;
    // Views with no serializer of their own share this one, so changes to its settings reach all
    // of them. It is made on first need and not freed.
    static auto* shared = new std::shared_ptr<ULHTTPRequestSerializer>(ULHTTPRequestSerializer::serializer());
    return *shared;
}

void setRequestSerializer(const std::shared_ptr<UIWebView>& view, std::shared_ptr<ULHTTPRequestSerializer> serializer)
{
    view->setAssociatedObject(&requestSerializerKey, std::move(serializer));
}

std::shared_ptr<ULHTTPResponseSerializer> responseSerializer(const std::shared_ptr<UIWebView>& view)
{
    if (auto own = view->associatedObject<ULHTTPResponseSerializer>(&responseSerializerKey))
        return own;
    // Shared in the same way among views without their own response serializer.
    static auto* shared = new std::shared_ptr<ULHTTPResponseSerializer>(ULHTTPResponseSerializer::serializer());
    return *shared;
}

void setResponseSerializer(const std::shared_ptr<UIWebView>& view, std::shared_ptr<ULHTTPResponseSerializer> serializer)
{
    view->setAssociatedObject(&responseSerializerKey, std::move(serializer));
}

std::shared_ptr<ULHTTPRequestOperation> ul_HTTPRequestOperation(const std::shared_ptr<UIWebView>& view)
{
    return view->associatedObject<ULHTTPRequestOperation>(&operationKey);
}

void loadRequest(const std::shared_ptr<UIWebView>& view, const NSURLRequest& request, const std::optional<std::string>& MIMEType,
    const std::optional<std::string>& textEncodingName, ULURLConnectionOperation::ProgressBlock progress, ULWebViewDataSuccess success,
    ULWebViewFailure failure)
{
    if (auto old = ul_HTTPRequestOperation(view))
        old->cancel();
    NSURLRequest serialized = requestSerializer(view)->requestBySerializingRequest(request, Value(), nullptr);
    auto operation = ULHTTPRequestOperation::make(serialized);
    // Set before the start, so the whole load uses the serializer the view has now.
    operation->setResponseSerializer(responseSerializer(view));
    operation->setDownloadProgressBlock(std::move(progress));
    view->setAssociatedObject(&operationKey, operation);
    // The view keeps the operation, which keeps this block, so the block must not hold the view
    // strongly.
    std::weak_ptr<UIWebView> weak = view;
    operation->setCompletionBlockWithSuccess(
        [weak, MIMEType, textEncodingName, success](const std::shared_ptr<ULHTTPRequestOperation>& finished, const ULResponseObject&) {
            auto view = weak.lock();
            if (!view)
                return;
            auto response = finished->response();
            // A missing body becomes empty data, so the success block and the view still get a
            // value.
            Data data = finished->responseData().value_or(Data());
            // What the block returns replaces the body; returning the data unchanged shows the
            // page as received.
            if (success)
                data = success(response, data);
            // The caller's value wins, then the response's, then an empty string. Given
            // "text/html", a response marked "text/plain" is still shown as HTML. The encoding
            // below is chosen in the same order.
            std::string type = MIMEType ? *MIMEType : response ? ULMIMEType(*response) : std::string();
            std::string encoding = textEncodingName ? *textEncodingName : response ? ULTextEncodingName(*response) : std::string();
            view->loadData(data, type, encoding, response ? response->URL() : std::string());
        },
        [failure](const std::shared_ptr<ULHTTPRequestOperation>&, const Error& error) {
            if (failure)
                failure(error);
        });
    operation->start();
}

void loadRequest(const std::shared_ptr<UIWebView>& view, const NSURLRequest& request, ULURLConnectionOperation::ProgressBlock progress,
    ULWebViewStringSuccess success, ULWebViewFailure failure)
{
    // Our strings are UTF-8: the page goes back out as UTF-8 whatever it came in, and is named so.
    loadRequest(view, request, std::nullopt, std::string("utf-8"), std::move(progress),
        [success](const std::optional<NSHTTPURLResponse>& response, const Data& data) {
            // UTF-8 holds when there is no response, when it names no encoding, and when the name
            // is not recognized.
            NSStringEncoding encoding = NSUTF8StringEncodingValue;
            if (response) {
                std::string name = ULTextEncodingName(*response);
                if (!name.empty())
                    encoding = encodingForIANACharsetName(name).value_or(NSUTF8StringEncodingValue);
            }
            // Bytes that cannot be decoded give an empty string, which the success block then
            // receives. In an ISO-8859-1 page, the byte E9 is read as "é" here and leaves below as
            // the UTF-8 bytes C3 A9, matching the "utf-8" name passed above.
            std::string text = stringFromDataWithEncoding(data, encoding).value_or(std::string());
            if (success)
                text = success(response, text);
            return Data::fromString(text);
        },
        std::move(failure));
}
