// Web views that load their page through an HTTP operation (started at once, not queued), with
// their own request and response serializers. The page is shown with the response's (or the
// caller's) MIME type and encoding and the response's URL as base. Main thread only.
#pragma once

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"

class UIWebView;

using ULWebViewDataSuccess = std::function<Data(const std::optional<NSHTTPURLResponse>&, const Data&)>;
using ULWebViewStringSuccess = std::function<std::string(const std::optional<NSHTTPURLResponse>&, const std::string&)>;
using ULWebViewFailure = std::function<void(const Error&)>;

// The page decoded with the response's encoding (UTF-8 when none or unknown), given to the
// success block to change, and handed to the view as UTF-8 named "utf-8".
void loadRequest(const std::shared_ptr<UIWebView>& view, const NSURLRequest& request, ULURLConnectionOperation::ProgressBlock progress,
    ULWebViewStringSuccess success, ULWebViewFailure failure);
void loadRequest(const std::shared_ptr<UIWebView>& view, const NSURLRequest& request, const std::optional<std::string>& MIMEType,
    const std::optional<std::string>& textEncodingName, ULURLConnectionOperation::ProgressBlock progress, ULWebViewDataSuccess success,
    ULWebViewFailure failure);
std::shared_ptr<ULHTTPRequestSerializer> requestSerializer(const std::shared_ptr<UIWebView>& view);
void setRequestSerializer(const std::shared_ptr<UIWebView>& view, std::shared_ptr<ULHTTPRequestSerializer> serializer);
std::shared_ptr<ULHTTPResponseSerializer> responseSerializer(const std::shared_ptr<UIWebView>& view);
void setResponseSerializer(const std::shared_ptr<UIWebView>& view, std::shared_ptr<ULHTTPResponseSerializer> serializer);
std::shared_ptr<ULHTTPRequestOperation> ul_HTTPRequestOperation(const std::shared_ptr<UIWebView>& view);
